#include "processthread.h"

#include "matteprocessor.h"
#include "solvers/boundarysamplelist.h"
#include "solvers/fgcolorsolver.h"
#include "solvers/mattesolver.h"
#include "solvers/neighborcost.h"
#include "solvers/pixelcodes.h"
#include "solvers/regionsolver.h"
#include "solvers/workerpool.h"
#include "trimap.h"

#include "imaging/raster.h"
#include "services/rastermgr.h"
#include "services/workeremit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace {

// The region solve runs only when more candidates than this wait for it.
constexpr size_t regionThreshold = 10;

using Clock = std::chrono::steady_clock;

// The area a request over `clipped` solves: grown by the reach on every side, clipped to bounds.
kv::Rect reachAround(const kv::Rect &clipped, const kv::Rect &bounds)
{
    constexpr int32_t reach = MatteProcessor::reach;
    return kv::Rect(clipped.top - reach, clipped.left - reach, clipped.bottom + reach, clipped.right + reach)
        .intersected(bounds);
}

// The pixels a request's solve covers: its codes span the grown area.
uint64_t pixelsOf(const ProcessRequest &request)
{
    return request.codes ? uint64_t(request.codes->width) * uint64_t(request.codes->height) : 0;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void copyRows(const kv::Raster &from, kv::Raster &to, const kv::Rect &area)
{
    const size_t bytes = size_t(area.width()) * size_t(to.bytesPerPixel);
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::memcpy(to.pixel(area.left, y), from.pixel(area.left, y), bytes);
}

} // namespace

ProcessThread::ProcessThread(MatteProcessor *matteProcessor, int solverThreads)
    : QThread(matteProcessor), processor(matteProcessor), pool(std::make_unique<WorkerPool>(solverThreads)),
      hooks(std::make_shared<const Hooks>()),
      outOfMemoryMessage(tr("There was not enough memory to solve the matte of this area. Its marks stay "
                            "unprocessed; close other programs or paint a smaller area, then paint over it again.")),
      solveFailedMessage(tr("Solving the matte of this area failed. Its marks stay unprocessed; paint over it again."))
{
}

ProcessThread::~ProcessThread() { queue.stopAndJoin(*this); }

void ProcessThread::enqueue(const QRect &rect, const kv::RasterRef &codes, uint64_t separateArea)
{
    std::shared_ptr<const Hooks> current;
    {
        const auto lock = queue.lock();
        current = hooks;
    }
    // Before it is queued, so that the look-in sees it before the worker can report it.
    if (current->queued)
        current->queued(ProcessRequest{rect, codes, {}, separateArea});
    {
        const auto lock = queue.lock();
        cancelled = false;
        queue.items().append(ProcessRequest{rect, codes, {}, separateArea});
        queuedPixels += pixelsOf(queue.items().last());
    }
    queue.wake();
}

std::optional<ProcessRequest> ProcessThread::takeLastRequest(
    const std::function<bool(const ProcessRequest &)> &mergeable)
{
    const auto lock = queue.lock();
    QList<ProcessRequest> &requests = queue.items();
    if (requests.isEmpty() || requests.last().barrier || !mergeable(requests.last()))
        return std::nullopt;
    queuedPixels -= pixelsOf(requests.last());
    return requests.takeLast();
}

bool ProcessThread::enqueueBarrier(std::function<void(const kv::Rect *)> barrier)
{
    {
        const auto lock = queue.lock();
        if (queue.idle())
            return false;
        queue.items().append(ProcessRequest{QRect(), kv::RasterRef(), std::move(barrier), 0});
    }
    queue.wake();
    return true;
}

void ProcessThread::cancel()
{
    QList<ProcessRequest> dropped;
    std::shared_ptr<const Hooks> current;
    {
        const auto lock = queue.lock();
        cancelled = true;
        dropped = queue.takeAll();
        queuedPixels = 0;
        current = hooks;
    }
    // Whoever waits for room in the queue has it now.
    queue.notifyWaiters();
    // The dropped snapshots are freed here, on the calling thread.
    dropped.clear();
    if (current->cancelRequested)
        current->cancelRequested();
    auto lock = queue.lock();
    queue.waitUntil(lock, [this] { return !queue.busy(); });
}

void ProcessThread::waitUntilQueuedBelow(uint64_t pixels)
{
    auto lock = queue.lock();
    queue.waitUntil(lock, [&] { return queuedPixels <= pixels || queue.stopping(); });
}

void ProcessThread::waitUntilIdle()
{
    auto lock = queue.lock();
    auto idle = [this] { return queue.idle(); };
    if (idle())
        return;
    if (hooks->waitingForIdle) {
        const std::shared_ptr<const Hooks> current = hooks;
        lock.unlock();
        current->waitingForIdle();
        lock.lock();
    }
    queue.waitUntil(lock, idle);
}

uint64_t ProcessThread::workLeft() const
{
    const auto lock = queue.lock();
    return queuedPixels + pixelsInHand;
}

bool ProcessThread::isBusy() const
{
    // Queued requests count: between the enqueue and the worker taking the request the editor
    // must not offer what only an idle engine may do.
    return queue.hasWork();
}

void ProcessThread::forgetMasks()
{
    const auto lock = queue.lock();
    maskArea = kv::Rect();
    cellArea = kv::Rect();
}

void ProcessThread::clearArea(kv::Raster &raster, const kv::Rect &area)
{
    const kv::Rect inside = area.intersected(raster.bounds);
    if (inside.isEmpty())
        return;
    const size_t bytes = size_t(inside.width());
    for (int32_t y = inside.top; y < inside.bottom; ++y)
        std::memset(raster.pixel(inside.left, y), 0, bytes);
}

void ProcessThread::setHooks(Hooks newHooks)
{
    auto replacement = std::make_shared<const Hooks>(std::move(newHooks));
    const auto lock = queue.lock();
    hooks = std::move(replacement);
}

void ProcessThread::run()
{
    auto lock = queue.lock();
    QList<ProcessRequest> &requests = queue.items();
    // Requests are all the work there is; going idle is reported by stopped().
    while (queue.awaitWork(
        lock, [] { return false; }, [this] { emitOrdered([this] { emit stopped(); }); })) {
        if (requests.first().barrier) {
            // Queued only behind a request or while one is in hand, so the worker is busy here.
            const std::function<void(const kv::Rect *)> barrier = requests.takeFirst().barrier;
            lock.unlock();
            barrier(nullptr);
            lock.lock();
            continue;
        }
        const bool starting = queue.beginWork();
        const int next = nextRequest();
        if (next > 0) {
            // The barriers it overtakes get what they hold of its area now: no request before them
            // writes there any more.
            const kv::Rect area = grownArea(requests.at(next).rect);
            for (int i = 0; i < next; ++i)
                if (requests.at(i).barrier)
                    requests.at(i).barrier(&area);
        }
        ProcessRequest request = requests.takeAt(next);
        pixelsInHand = pixelsOf(request);
        queuedPixels -= pixelsInHand;
        queue.notifyWaiters();
        // A shared handle: taking it allocates nothing, unlike a copy of the functions.
        const std::shared_ptr<const Hooks> current = hooks;
        lock.unlock();
        if (starting)
            emitOrdered([this] { emit started(); });

        ProcessTimings timings;
        QString failure;
        // Everything that may allocate on this thread runs inside the try: an exception escaping
        // run() would end the process.
        try {
            if (current->beforeProcess)
                current->beforeProcess(request);
            process(request, timings);
        } catch (const std::bad_alloc &) {
            failure = outOfMemoryMessage;
        } catch (const std::exception &e) {
            try {
                failure = tr("Solving the matte of this area failed (%1). Its marks stay unprocessed; paint over it "
                             "again.")
                              .arg(QString::fromLocal8Bit(e.what()));
            } catch (...) {
                failure = solveFailedMessage;
            }
        } catch (...) {
            failure = solveFailedMessage;
        }
        try {
            if (current->afterProcess)
                current->afterProcess(request, timings);
        } catch (...) {
            // A look-in of a test or benchmark; the request's own outcome is reported below.
        }
        const QRect rect = request.rect;
        handOver(request);
        if (!queue.stopping() && !cancelled) {
            processor->refreshAll = true;
            emitOrdered([&] {
                if (failure.isEmpty()) {
                    emit update(rect);
                    if (timings.matteRejected)
                        emit solveRejected(rect);
                } else {
                    emit failed(rect, failure);
                }
            });
        }
        lock.lock();
        pixelsInHand = 0;
    }
    // Only the destructor stops the worker, so nobody waits for it to become idle any more.
    queue.endWork();
    queue.notifyWaiters();
}

kv::Rect ProcessThread::grownArea(const QRect &rect) const
{
    const kv::Rect clipped = kv::Rect::fromQRect(rect).intersected(processor->sourceRaster->bounds);
    return reachAround(clipped, processor->sourceRaster->bounds);
}

kv::Rect ProcessThread::tileSpan(const kv::Rect &area)
{
    // The undo grid's tiles are 256 pixels, or the whole image where it is narrower.
    constexpr int32_t tile = 256;
    if (area.isEmpty())
        return area;
    auto down = [](int32_t v) { return v / tile * tile; };
    auto up = [](int32_t v) { return (v + tile - 1) / tile * tile; };
    return kv::Rect(down(area.top), down(area.left), up(area.bottom), up(area.right));
}

int ProcessThread::nextRequest() const
{
    const QList<ProcessRequest> &requests = queue.items();
    const int last = int(requests.size()) - 1;
    if (last <= 0 || requests.at(last).barrier || !processor->sourceRaster)
        return 0;
    const kv::Rect mine = tileSpan(grownArea(requests.at(last).rect));
    bool overtakes = false;
    for (int i = 0; i < last; ++i) {
        const ProcessRequest &earlier = requests.at(i);
        if (earlier.barrier)
            continue;
        if (!tileSpan(grownArea(earlier.rect)).intersected(mine).isEmpty())
            return 0;
        overtakes = true;
    }
    return overtakes ? last : 0;
}

void ProcessThread::handOver(ProcessRequest &request)
{
    // The last reference of the snapshot goes on the GUI thread, at its next purge. Without a
    // release list nobody would purge it, and when the list cannot grow the snapshot must go all
    // the same: either way it is freed here.
    try {
        if (RasterMgr *releases = RasterMgr::instance())
            releases->release(std::move(request.codes));
    } catch (...) {
    }
    request.codes = nullptr;
}

template <class Emit>
void ProcessThread::emitOrdered(Emit emitSignals)
{
    try {
        const WorkerEmit ordered;
        emitSignals();
    } catch (...) {
        // The toolkit could not post the signal's event. Nothing can be told; refreshAll makes the
        // next request redraw the whole image, and idle waits do not depend on signals.
    }
}

void ProcessThread::process(const ProcessRequest &request, ProcessTimings &timings)
{
    const Clock::time_point begin = Clock::now();
    MatteProcessor &p = *processor;
    if (!p.sourceRaster)
        return;
    const kv::Rect bounds = p.sourceRaster->bounds;
    const kv::Rect clipped = kv::Rect::fromQRect(request.rect).intersected(bounds);
    if (clipped.isEmpty())
        return;
    const kv::Rect grown = reachAround(clipped, bounds);
    // Never the last reference: the processor keeps its own while the worker is busy.
    const kv::RasterRef snapshot = p.snapshot;

    // The codes solved so far, kept to be put back when this request fails.
    copyRows(*snapshot, *p.previousSnapshot, grown);
    if (grown == p.resultPixels->bounds) {
        // The request reaches the whole image: solve everything against the live trimap.
        timings.wholeImage = true;
        {
            const TrimapLock live(p.trimapModel);
            if (live.raster() && live.raster()->width == snapshot->width && live.raster()->height == snapshot->height)
                copyRows(*live.raster(), *snapshot, bounds);
        }
        std::memset(p.solveMask->buffer, kChange_Solve, p.solveMask->byteCount());
        maskArea = bounds;
    } else {
        const kv::Raster &codes = *request.codes;
        const int32_t rows = std::min(codes.height, grown.height());
        const size_t bytes = size_t(std::min(codes.width, grown.width()));
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(snapshot->pixel(grown.left, grown.top + y), codes.row(y), bytes);
    }
    try {
        if (!timings.wholeImage)
            updateChangeMask(grown, clipped);
        timings.changeMask = msBetween(begin, Clock::now());
        solve(grown, clipped, timings);
    } catch (...) {
        // The codes were never solved: the next request over this area must see them as changes
        // again.
        restoreSnapshot(grown, clipped);
        throw;
    }
    clearPaint(grown);
    // The weights of the areas painted longest ago go once the cache is full.
    p.neighborCost->trimCache(NeighborCost::defaultCacheBudget);
    p.halfNeighborCost->trimCache(NeighborCost::defaultCacheBudget / 4);
    timings.total = msBetween(begin, Clock::now());
}

void ProcessThread::solve(const kv::Rect &grown, const kv::Rect &clipped, ProcessTimings &timings)
{
    MatteProcessor &p = *processor;
    Clock::time_point t = Clock::now();
    p.foregroundSamples->update(*p.sourceRaster, *p.snapshot, clipped);
    p.backgroundSamples->update(*p.sourceRaster, *p.snapshot, clipped);
    Clock::time_point next = Clock::now();
    timings.samples = msBetween(t, next);
    // The weights the solve will read (around the unknown pixels of its area), computed first so
    // that their cost shows apart from the solve's; the solve then finds them computed.
    t = next;
    p.neighborCost->computeTilesNear(grown, *p.snapshot, kTrimap_Unknown, pool.get());
    next = Clock::now();
    timings.weights = msBetween(t, next);
    t = next;
    p.matteSolver->solve(grown);
    const MatteSolver::Report &report = p.matteSolver->lastReport();
    timings.matteRejected = report.unknowns > 0 && !report.accepted;
    next = Clock::now();
    timings.matte = msBetween(t, next);
    t = next;
    p.fgColorSolver->compute(grown);
    timings.colours = msBetween(t, Clock::now());
}

void ProcessThread::restoreSnapshot(const kv::Rect &grown, const kv::Rect &clipped)
{
    MatteProcessor &p = *processor;
    copyRows(*p.previousSnapshot, *p.snapshot, grown);
    try {
        p.foregroundSamples->update(*p.sourceRaster, *p.snapshot, clipped);
        p.backgroundSamples->update(*p.sourceRaster, *p.snapshot, clipped);
    } catch (...) {
        // The lists stay consistent when an update stops early; the failure that brought us here
        // is the one reported.
    }
}

void ProcessThread::clearPaint(const kv::Rect &grown)
{
    // A mark is processed where the codes just solved (the working snapshot) still are the
    // trimap's. Where a stroke painted after this request was queued changed the trimap, its marks
    // stay until its own request is solved; clearing the whole area would make them vanish for a
    // moment. The trimap's mutex keeps such a stroke from stamping between the comparison and the
    // clearing (a stamp writes the trimap first, then the paint raster); the paint mutex is taken
    // inside it and nothing takes the trimap's mutex while holding the paint mutex.
    MatteProcessor &p = *processor;
    const TrimapLock live(p.trimapModel);
    const kv::Raster *codes = live.raster();
    const kv::Raster &solved = *p.snapshot;
    if (!codes || codes->width != solved.width || codes->height != solved.height)
        return;
    const kv::RasterRef paint = p.lockPaintRaster();
    if (!paint)
        return;
    for (int32_t y = grown.top; y < grown.bottom; ++y) {
        const uint8_t *now = codes->pixel(grown.left, y);
        const uint8_t *was = solved.pixel(grown.left, y);
        uint8_t *marks = paint->pixel(grown.left, y);
        for (int32_t x = 0; x < grown.width(); ++x)
            if (now[x] == was[x])
                marks[x] = 0;
    }
    p.unlockPaintRaster();
}

void ProcessThread::updateChangeMask(const kv::Rect &grown, const kv::Rect &clipped)
{
    MatteProcessor &p = *processor;
    kv::Raster &mask = *p.solveMask;
    kv::Raster &half = *p.halfMask;
    const kv::Raster &now = *p.snapshot;
    const kv::Raster &before = *p.previousSnapshot;
    // Everything outside these areas is 0 already.
    clearArea(mask, maskArea);
    clearArea(half, cellArea);
    maskArea = grown;

    const kv::Rect halfRect(grown.top / 2, grown.left / 2, grown.bottom / 2, grown.right / 2);
    const MatteSolverSettings &settings = *p.solverSettings;
    // Unchanged pixels this close to the edit are within reach of the sample search.
    const int32_t margin = settings.stride * settings.samples / 4;
    const int32_t nearLeft = clipped.left - margin, nearRight = clipped.right + margin;
    const int32_t nearTop = clipped.top - margin, nearBottom = clipped.bottom + margin;
    // Without a half-resolution image (width or height 1) there is no region step.
    const bool regionStep = !half.isEmpty();
    const int32_t factor = regionStep ? mask.width / half.width : 1;
    const int32_t lastColumn = half.width - 1, lastRow = half.height - 1;

    size_t candidates = 0;
    for (int32_t y = grown.top; y < grown.bottom; ++y) {
        const uint8_t *n = now.row(y);
        const uint8_t *o = before.row(y);
        uint8_t *m = mask.row(y);
        uint8_t *cells = regionStep ? half.row(std::min(y / factor, lastRow)) : nullptr;
        const bool nearRow = nearTop <= y && y <= nearBottom;
        for (int32_t x = grown.left; x < grown.right; ++x) {
            uint8_t value;
            if (n[x] != o[x]) {
                value = kChange_Solve;
            } else if (n[x] == kTrimap_Missing) {
                value = kChange_Keep;
            } else if (nearRow && nearLeft <= x && x <= nearRight) {
                value = kChange_Solve;
            } else {
                value = kChange_Candidate;
                ++candidates;
            }
            m[x] = value;
            // A cell takes the strongest value of its pixels, so that no changed pixel is left
            // unsolved because a later pixel of its cell was unassigned or a candidate.
            if (regionStep) {
                uint8_t &cell = cells[std::min(x / factor, lastColumn)];
                cell = std::max(cell, value);
            }
        }
    }

    if (!regionStep) {
        // No region solve can tell how far the change reaches: every candidate is solved.
        for (int32_t y = grown.top; y < grown.bottom; ++y) {
            uint8_t *m = mask.row(y);
            std::replace(m + grown.left, m + grown.right, kChange_Candidate, kChange_Solve);
        }
        return;
    }
    cellArea = kv::Rect(std::min(grown.top / factor, lastRow), std::min(grown.left / factor, lastColumn),
                        std::min((grown.bottom - 1) / factor, lastRow) + 1,
                        std::min((grown.right - 1) / factor, lastColumn) + 1);
    if (candidates > regionThreshold)
        p.regionSolver->solve(halfRect);
    for (int32_t y = grown.top; y < grown.bottom; ++y) {
        const uint8_t *cells = half.row(std::min(y / factor, lastRow));
        uint8_t *m = mask.row(y);
        for (int32_t x = grown.left; x < grown.right; ++x)
            m[x] = cells[std::min(x / factor, lastColumn)];
    }
}
