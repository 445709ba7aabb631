#include "matteprocessor.h"

#include "editor/sources/imagesource.h"
#include "mattefill.h"
#include "paintcontroller.h"
#include "processthread.h"
#include "resultdeferral.h"
#include "solvers/boundarysamplelist.h"
#include "solvers/fgcolorsolver.h"
#include "solvers/mattesolver.h"
#include "solvers/neighborcost.h"
#include "solvers/regionsolver.h"
#include "spanfill.h"
#include "trimap.h"
#include "undohandler.h"

#include "imaging/raster.h"
#include "services/memorymanager.h"
#include "services/rastermgr.h"
#include "services/workeremit.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// What may wait for the worker and the journal writer when a stroke starts: the codes of the
// queued requests (one byte a pixel) and the tiles on their way to the journal. Past these the
// start of the next stroke waits until the worker takes a request or the writer a record; the
// pointer moves within a stroke never wait.
constexpr uint64_t queuedCodesLimit = uint64_t(64) << 20;
constexpr uint64_t journalQueueLimit = uint64_t(32) << 20;
// The boundary sample lists keep coordinates in 16 bits.
constexpr int largestSide = 32767;

void zero(kv::Raster &raster)
{
    if (raster.buffer)
        std::memset(raster.buffer, 0, raster.byteCount());
}

// The region fill for the result's depth; returns the bounding box of the pixels filled.
QRect fillRegion(MatteFill &regions, const kv::Raster &result, QPoint seed, unsigned char code)
{
    return result.bytesPerChannel == 1 ? regions.fill8(seed, code) : regions.fill16(seed, code);
}

uint64_t areaOf(const kv::Rect &r) { return r.isEmpty() ? 0 : uint64_t(r.width()) * uint64_t(r.height()); }

void purgeReleases()
{
    if (RasterMgr *releases = RasterMgr::instance())
        releases->purge();
}

// Whether the worker may rewrite pixels of `tile` for a request over `rect` whose grown area is
// `grown`, with `codes` the trimap as queued: the pixels of a painted code it rewrites are set
// from the code alone and hold that value already, unless they changed since they were last
// solved, which only the request's own rectangle holds; unknown pixels get a new alpha.
// A failed request leaves its area unsolved, which a later request over it then solves: `unsettled`
// covers all such areas.
bool mayRewrite(const kv::Raster &codes, const kv::Rect &grown, const QRect &rect, const QRect &unsettled,
                const kv::Rect &tile)
{
    const kv::Rect area = tile.intersected(grown);
    if (area.isEmpty())
        return false;
    if (!area.intersected(kv::Rect::fromQRect(rect)).isEmpty() || area.toQRect().intersects(unsettled))
        return true;
    const size_t bytes = size_t(area.width());
    for (int32_t y = area.top; y < area.bottom; ++y)
        if (std::memchr(codes.pixel(area.left, y), kTrimap_Unknown, bytes))
            return true;
    return false;
}

} // namespace

MatteProcessor::MatteProcessor(Trimap *windowTrimap, QObject *parent, int solverThreads)
    : QObject(parent), trimapModel(windowTrimap)
{
    paintControl = std::make_unique<PaintController>(this);
    processThread = new ProcessThread(this, solverThreads);
    connect(processThread, &ProcessThread::update, this, &MatteProcessor::rectProcessed);
    connect(processThread, &ProcessThread::started, this, &MatteProcessor::processingStarted);
    connect(processThread, &ProcessThread::stopped, this, &MatteProcessor::processingStopped);
    connect(processThread, &ProcessThread::stopped, this, [] {
        // A burst of painting leaves the heap holding the peak of what waited: give it back.
        purgeReleases();
        MemoryManager::releaseFreeMemory();
    });
    connect(processThread, &ProcessThread::solveRejected, this, &MatteProcessor::solveRejected);
    connect(processThread, &ProcessThread::failed, this, [this](const QRect &rect, const QString &message) {
        if (sourceRaster)
            unsettled |= grownArea(rect).toQRect();
        // The solve may have written part of the grown area before it failed.
        if (imageSource)
            emit changed(wholeImage());
        emit processingFailed(rect, message);
    });
    solverSettings = std::make_unique<MatteSolverSettings>();
    processThread->start(QThread::InheritPriority);
}

MatteProcessor::~MatteProcessor()
{
    setSource(nullptr);
    solverSettings.reset();
    paintControl.reset();
    // Joined here rather than by the base destructor, while every member it might touch exists.
    delete processThread;
    processThread = nullptr;
    finishDeferrals();
}

QRect MatteProcessor::wholeImage() const
{
    const QSize size = imageSource ? imageSource->size() : QSize();
    return QRect(0, 0, size.width(), size.height());
}

QSize MatteProcessor::imageSize() const { return imageSource ? imageSource->size() : QSize(); }

bool MatteProcessor::isBusy() const { return processThread->isBusy(); }

uint64_t MatteProcessor::workLeft() const { return processThread->workLeft(); }

void MatteProcessor::releaseWorkingState()
{
    foregroundSamples.reset();
    backgroundSamples.reset();
    neighborCost.reset();
    halfNeighborCost.reset();
    regionSolver.reset();
    matteSolver.reset();
    fgColorSolver.reset();
    sourceRaster = nullptr;
    resultPixels = nullptr;
    snapshot = nullptr;
    previousSnapshot = nullptr;
    {
        QMutexLocker lock(&paintMutex);
        paintRaster = nullptr;
    }
    solveMask = nullptr;
    halfMask = nullptr;
}

void MatteProcessor::setSource(ImageSource *source)
{
    processThread->cancel();
    finishDeferrals();
    releaseWorkingState();
    imageSource = nullptr;
    unsettled = QRect();
    if (!source)
        return;
    try {
        buildWorkingState(source);
    } catch (...) {
        // All working state exists together or not at all.
        releaseWorkingState();
        imageSource = nullptr;
        throw;
    }
    emit progress(QString(), 0, 0);
}

void MatteProcessor::buildWorkingState(ImageSource *source)
{
    const QSize size = source->size();
    const int32_t w = size.width();
    const int32_t h = size.height();
    if (w > largestSide || h > largestSide)
        throw std::invalid_argument("MatteProcessor: images wider or higher than 32767 pixels cannot be matted");
    imageSource = source;
    MemoryManager *memory = MemoryManager::instance();
    const QRect whole(0, 0, w, h);

    foregroundSamples = std::make_unique<BoundarySampleList>(size, kTrimap_Foreground);
    backgroundSamples = std::make_unique<BoundarySampleList>(size, kTrimap_Background);
    matteSolver = std::make_unique<MatteSolver>(memory);
    regionSolver = std::make_unique<RegionSolver>(memory);
    fgColorSolver = std::make_unique<FgColorSolver>(memory);

    const int32_t bytesPerChannel = source->depth() == 64 ? 2 : 1;
    sourceRaster = new kv::Raster(w, h, 4, bytesPerChannel);
    source->read(*sourceRaster, whole, 1.0f);
    resultPixels = sourceRaster->clone();
    clearResultAlpha();

    neighborCost = std::make_unique<NeighborCost>(memory);
    neighborCost->setImage(sourceRaster);

    snapshot = new kv::Raster(w, h, 1, 1);
    zero(*snapshot);
    previousSnapshot = new kv::Raster(w, h, 1, 1);
    zero(*previousSnapshot);
    {
        kv::RasterRef paint = new kv::Raster(w, h, 1, 1);
        zero(*paint);
        QMutexLocker lock(&paintMutex);
        paintRaster = std::move(paint);
    }
    solveMask = new kv::Raster(w, h, 1, 1);
    zero(*solveMask);
    halfMask = new kv::Raster(w / 2, h / 2, 1, 1);
    zero(*halfMask);
    processThread->forgetMasks();

    halfNeighborCost = std::make_unique<NeighborCost>(memory);
    // An image of width or height 1 has no half-resolution image; the worker solves it without
    // the region step.
    if (!halfMask->isEmpty()) {
        kv::RasterRef half = new kv::Raster(w / 2, h / 2, 4, 1);
        source->read(*half, whole, 0.5f);
        halfNeighborCost->setImage(half);
    }
    regionSolver->setData(halfMask->data, halfNeighborCost.get());

    matteSolver->setImages(solverSettings.get(), sourceRaster, resultPixels, snapshot, solveMask, neighborCost.get(),
                           foregroundSamples.get(), backgroundSamples.get());
    fgColorSolver->setImages(sourceRaster, resultPixels, snapshot, solveMask);
    WorkerPool *pool = processThread->workerPool();
    matteSolver->setWorkerPool(pool);
    regionSolver->setWorkerPool(pool);
    fgColorSolver->setWorkerPool(pool);
}

void MatteProcessor::clearResultAlpha()
{
    kv::Raster &result = *resultPixels;
    const bool wide = result.bytesPerChannel == 2;
    for (int32_t y = 0; y < result.height; ++y) {
        uint8_t *p = result.row(y);
        for (int32_t x = 0; x < result.width; ++x, p += result.bytesPerPixel) {
            if (wide)
                std::memset(p + 6, 0, 2);
            else
                p[3] = 0;
        }
    }
}

QRect MatteProcessor::stamp(const QPointF &point)
{
    if (!resultPixels)
        return QRect();
    const QRect brush = trimapModel->brushRect(QPoint(qRound(point.x()), qRound(point.y())));
    // A brush square that only touches the image edge covers no pixel.
    if (brush.isEmpty())
        return QRect();
    const kv::RasterRef codes = trimapModel->raster();
    if (UndoHandler *undo = UndoHandler::instance())
        undo->saveRect(*resultPixels, *codes, brush);
    const QRect written = trimapModel->stampAt(point);
    // A dab that wrote nothing (it repeats the last stamped point) is never queued, so marks it
    // left on the paint raster would outlive the worker's clearing and show as unprocessed.
    if (written.isNull())
        return written;
    {
        QMutexLocker lock(&paintMutex);
        trimapModel->stamp(*paintRaster, QPoint(int(point.x() + 0.5), int(point.y() + 0.5)));
    }
    trimapModel->invalidate();
    return written;
}

kv::Rect MatteProcessor::grownArea(const QRect &rect) const
{
    return kv::Rect(rect.top() - reach, rect.left() - reach, rect.bottom() + 1 + reach, rect.right() + 1 + reach)
        .intersected(sourceRaster->bounds);
}

uint64_t MatteProcessor::costOf(const QRect &rect, uint64_t separate) const
{
    return separate ? separate : areaOf(grownArea(rect));
}

bool MatteProcessor::worthMerging(const QRect &earlier, uint64_t earlierCost, const QRect &later) const
{
    const kv::Rect before = grownArea(earlier), after = grownArea(later);
    const bool meet = before.left <= after.right && after.left <= before.right && before.top <= after.bottom
        && after.top <= before.bottom;
    return meet && areaOf(grownArea(earlier.united(later))) <= earlierCost + areaOf(after);
}

void MatteProcessor::queueRect(const QRect &rect) { queueRequest(rect, 0); }

void MatteProcessor::queueRequest(const QRect &rect, uint64_t separate)
{
    if (!sourceRaster)
        return;
    kv::Rect grown = grownArea(rect);
    if (grown.isEmpty())
        return;
    // A request that has waited behind a busy worker and meets this one is solved together with
    // it, as one system over both: solved one after the other, the first would be solved against
    // neighbours not painted yet and keep that answer wherever the second does not reach. Only
    // while the merged area costs no more than the two would one by one (a long diagonal stroke
    // stays in pieces), and never across a barrier, so that every undo step keeps its own requests.
    QRect solved = rect;
    uint64_t cost = costOf(rect, separate);
    if (const std::optional<ProcessRequest> waiting = processThread->takeLastRequest([&](const ProcessRequest &last) {
            return worthMerging(last.rect, costOf(last.rect, last.separateArea), rect);
        })) {
        solved = waiting->rect.united(rect);
        cost += costOf(waiting->rect, waiting->separateArea);
        grown = grownArea(solved);
    }
    const kv::RasterRef trimapRaster = trimapModel->raster();
    // Every tile the worker may rewrite for this request is saved before it can touch it. Only
    // those: the tiles of the grown area that hold no unknown pixel and no change keep their
    // pixels. A request over the whole image is solved against the trimap as the worker finds it,
    // so all its tiles are saved.
    if (UndoHandler *undo = UndoHandler::instance()) {
        if (grown == sourceRaster->bounds) {
            undo->saveRect(*resultPixels, *trimapRaster, grown.toQRect());
        } else if (undo->tileCount() > 0) {
            const QSize tile = undo->tileSize();
            for (int32_t y = grown.top / tile.height() * tile.height(); y < grown.bottom; y += tile.height())
                for (int32_t x = grown.left / tile.width() * tile.width(); x < grown.right; x += tile.width())
                    if (mayRewrite(*trimapRaster, grown, solved, unsettled,
                                   kv::Rect(y, x, y + tile.height(), x + tile.width())))
                        undo->saveTileAt(*resultPixels, *trimapRaster, QPoint(x, y));
        }
    }
    // Only the GUI thread writes the trimap, so its codes are copied without its mutex. A merged
    // request takes them all from the trimap as it is now, which holds every earlier one's codes.
    kv::RasterRef codes = new kv::Raster(grown.width(), grown.height(), 1, 1);
    const size_t bytes = size_t(grown.width());
    for (int32_t y = 0; y < grown.height(); ++y)
        std::memcpy(codes->row(y), trimapRaster->pixel(grown.left, grown.top + y), bytes);
    processThread->enqueue(solved, codes, solved == rect ? separate : cost);
    if (refreshAll.exchange(false))
        emit changed(wholeImage());
    purgeReleases();
}

void MatteProcessor::beginUndoStep()
{
    UndoHandler *undo = UndoHandler::instance();
    if (!undo)
        return;
    if (resultPixels) {
        // Bounded memory however fast strokes follow each other: past the bounds this start
        // waits for the worker to take a request, or for the writer to write.
        processThread->waitUntilQueuedBelow(queuedCodesLimit);
        undo->waitForRoom(journalQueueLimit);
    }
    undo->beginStep();
    if (!resultPixels)
        return;
    finishDeferrals();
    // The worker copies the step's result tiles at the step's place in its queue, after the
    // earlier steps' requests and before this step's own; with nothing queued they are copied at
    // once.
    std::shared_ptr<ResultDeferral> deferral = undo->deferResults();
    const kv::Raster *result = resultPixels.get();
    // Room first: once the worker holds the barrier, the deferral must be in the list, so that a
    // cancel that drops the barrier still completes it.
    deferrals.reserve(deferrals.size() + 1);
    if (processThread->enqueueBarrier([deferral, result](const kv::Rect *area) {
            if (area)
                deferral->completeArea(result, *area);
            else
                deferral->complete(result);
        }))
        deferrals.push_back(std::move(deferral));
    else
        deferral->complete(result);
}

void MatteProcessor::finishDeferrals()
{
    // Only done ones while the worker runs; all once it is idle, a cancel having dropped the
    // worker's calls, from the result as the cancel left it. In place, allocating nothing: a
    // failure half way would leave the list with empty entries.
    const bool idle = !processThread || !processThread->isBusy();
    if (idle)
        for (const std::shared_ptr<ResultDeferral> &deferral : deferrals)
            deferral->complete(resultPixels.get());
    deferrals.erase(std::remove_if(deferrals.begin(), deferrals.end(),
                                   [](const std::shared_ptr<ResultDeferral> &d) { return d->isComplete(); }),
                    deferrals.end());
}

void MatteProcessor::endUndoStep()
{
    if (UndoHandler *undo = UndoHandler::instance())
        undo->endStep();
}

void MatteProcessor::waitForWorker() { processThread->waitUntilIdle(); }

kv::RasterRef MatteProcessor::lockPaintRaster()
{
    if (!paintRaster)
        return kv::RasterRef();
    paintMutex.lock();
    return paintRaster;
}

void MatteProcessor::unlockPaintRaster() { paintMutex.unlock(); }

unsigned char MatteProcessor::guessFillValue(const kv::Raster &trimapRaster, int x, int y)
{
    return Trimap::guessFillValue(trimapRaster, x, y);
}

void MatteProcessor::fill(const QPoint &seed, int value)
{
    // Taken as a byte, any other int would write a code the engine does not know (300 writes 44).
    if (value != kTrimap_Missing && value != kTrimap_Background && value != kTrimap_Unknown
        && value != kTrimap_Foreground)
        throw std::invalid_argument("MatteProcessor::fill: the value is no trimap code (0, 50, 128 or 255)");
    if (!resultPixels)
        return;
    // The step waits for the worker: it neither writes the result while tiles are saved and the
    // alpha is set, nor copies the codes while they change.
    waitForWorker();
    beginUndoStep();
    QRect filled;
    {
        const TrimapLock lock(trimapModel);
        MatteFill regions(*lock.raster(), *resultPixels, UndoHandler::instance());
        filled = fillRegion(regions, *resultPixels, seed, static_cast<unsigned char>(value));
    }
    // Queued once the mutex is released: queueRect copies the codes the fill has just written.
    if (filled.isValid())
        queueRect(filled);
    trimapModel->invalidate();
    emit changed(wholeImage());
}

size_t MatteProcessor::autoFill()
{
    if (!resultPixels)
        return 0;
    // Opened before the trimap's mutex is taken: waiting for the worker while holding it could
    // wait for ever on a worker that needs it. It writes the result, so the worker must be done.
    waitForWorker();
    beginUndoStep();
    spanfill::AutoFillCount count;
    // The boxes of the regions filled, queued once the mutex is released. Kept up to a failure,
    // so that what was filled before it is solved all the same.
    std::vector<QRect> filled;
    auto queueFilled = [&] {
        // Boxes that would be merged behind the worker are merged here first, so that the codes
        // of a merged area are copied once, not once for every region in it.
        QRect merged;
        uint64_t cost = 0;
        for (const QRect &box : filled) {
            if (merged.isNull() || !worthMerging(merged, cost, box)) {
                if (!merged.isNull())
                    queueRequest(merged, cost);
                merged = box;
                cost = costOf(box, 0);
            } else {
                merged |= box;
                cost += costOf(box, 0);
            }
        }
        if (!merged.isNull())
            queueRequest(merged, cost);
        if (filled.empty())
            return;
        trimapModel->invalidate();
        emit changed(wholeImage());
    };
    try {
        const TrimapLock lock(trimapModel);
        kv::Raster &codes = *lock.raster();
        MatteFill regions(codes, *resultPixels, UndoHandler::instance());
        count = spanfill::autoFillRegions(
            codes, [&codes](QPoint at) { return guessFillValue(codes, at.x(), at.y()); },
            [&](QPoint at, unsigned char code) {
                // Room is made before the region is filled, so that its box always finds a place.
                if (filled.size() == filled.capacity())
                    filled.reserve(std::max<size_t>(64, 2 * filled.capacity()));
                filled.push_back(fillRegion(regions, *resultPixels, at, code));
            });
    } catch (...) {
        queueFilled();
        throw;
    }
    queueFilled();
    return count.undecided;
}

void MatteProcessor::reset()
{
    if (!sourceRaster)
        return;
    processThread->cancel();
    finishDeferrals();
    neighborCost->reset();
    halfNeighborCost->reset();
    trimapModel->clear();
    unsettled = QRect();
    foregroundSamples->clear();
    backgroundSamples->clear();
    resultPixels->copyFrom(*sourceRaster);
    clearResultAlpha();
    zero(*snapshot);
    zero(*previousSnapshot);
    {
        QMutexLocker lock(&paintMutex);
        zero(*paintRaster);
    }
    matteSolver->clearMaps();
    purgeReleases();
    emit changed(wholeImage());
}

void MatteProcessor::cancel()
{
    processThread->cancel();
    finishDeferrals();
    purgeReleases();
}

void MatteProcessor::setFgProcessing(bool state)
{
    if (state == fgProcessingOn)
        return;
    fgProcessingOn = state;
    if (imageSource)
        emit changed(wholeImage());
}

void MatteProcessor::undo() { applyJournal(false); }

void MatteProcessor::redo() { applyJournal(true); }

void MatteProcessor::applyJournal(bool forward)
{
    UndoHandler *journal = UndoHandler::instance();
    if (!resultPixels || !journal)
        return;
    // What is queued belongs to the step being undone (or to the state a redo replaces): the
    // worker finishes it before the tiles are swapped, so none of its writes lands afterwards.
    // The handler then waits for its own writer before it reads the journal.
    waitForWorker();
    const kv::RasterRef trimapRaster = trimapModel->raster();
    if (forward)
        journal->redo(*resultPixels, *trimapRaster);
    else
        journal->undo(*resultPixels, *trimapRaster);
    trimapModel->invalidate();
    emit changed(wholeImage());
}

void MatteProcessor::rectProcessed(const QRect &rect)
{
    emit processed(rect);
    emit changed(rect);
}

bool MatteProcessor::event(QEvent *e)
{
    // Before anything of the event is read, its type included: a queued call's event was written
    // by the worker. Every event pays an uncontended lock; this object receives few.
    WorkerEmit::received();
    return QObject::event(e);
}
