#include "matting/solvers/mattesolver.h"
#include "support/casename.h"
#include "support/enginerig.h"
#include "synthetic/syntheticcomposite.h"

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using rig::Engine;
using Clock = std::chrono::steady_clock;

QRect rectOf(const QList<QVariant> &arguments) { return arguments.at(0).toRect(); }

kv::RasterRef image16(int32_t width, int32_t height)
{
    kv::RasterRef image = new kv::Raster(width, height, 4, 2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            auto *p = reinterpret_cast<uint16_t *>(image->pixel(x, y));
            p[0] = uint16_t(x * 100);
            p[1] = uint16_t(y * 90);
            p[2] = uint16_t((x + y) * 50);
            p[3] = 32768;
        }
    return image;
}

struct LoadCase {
    const char *name;
    int bytesPerChannel;
};

class LoadTest : public EngineTest, public ::testing::WithParamInterface<LoadCase> {};

// A loaded image starts as its own colours with a matte of 0 everywhere, in the source's depth,
// and loading ends with the one empty progress report that hides the progress display.
TEST_P(LoadTest, ResultStartsAsTheSourceColoursWithAlphaZero)
{
    const LoadCase &c = GetParam();
    const kv::RasterRef image = c.bytesPerChannel == 2 ? image16(160, 140) : rig::patternImage(160, 140);
    rig::RasterImage source(image);
    Trimap trimap;
    trimap.setSource(&source);
    MatteProcessor processor(&trimap, nullptr, 2);
    QSignalSpy progress(&processor, &MatteProcessor::progress);
    QSignalSpy changed(&processor, &MatteProcessor::changed);
    processor.setSource(&source);

    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).toString(), QString());
    EXPECT_EQ(progress.at(0).at(1).toInt(), 0);
    EXPECT_EQ(progress.at(0).at(2).toInt(), 0);
    const kv::Raster &result = *processor.resultRaster();
    EXPECT_EQ(processor.sourcePixels()->bytesPerChannel, c.bytesPerChannel);
    ASSERT_EQ(result.bytesPerChannel, c.bytesPerChannel);
    const size_t colourBytes = size_t(3 * c.bytesPerChannel);
    size_t differing = 0, opaque = 0;
    for (int32_t y = 0; y < result.height; ++y)
        for (int32_t x = 0; x < result.width; ++x) {
            const uint8_t *r = result.pixel(x, y);
            differing += std::memcmp(r, image->pixel(x, y), colourBytes) != 0;
            for (size_t b = colourBytes; b < size_t(result.bytesPerPixel); ++b)
                opaque += r[b] != 0;
        }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(opaque, 0u);
    EXPECT_EQ(processor.imageSize(), QSize(160, 140));

    processor.setSource(nullptr);
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(processor.resultRaster());
    EXPECT_EQ(processor.imageSize(), QSize());
}

const LoadCase loadCases[] = {
    {"eight_bits", 1},
    {"sixteen_bits", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadTest, ::testing::ValuesIn(loadCases), CaseName());

class MatteProcessorTest : public EngineTest {};

// However far loading got when an allocation failed, the processor is left without an image, with
// nothing leaked, and the next load succeeds.
TEST_F(MatteProcessorTest, LoadThatRunsOutOfMemoryLeavesNoWorkingState)
{
    const kv::RasterRef image = rig::patternImage(150, 140);
    rig::RasterImage source(image);
    Trimap trimap;
    trimap.setSource(&source);
    MatteProcessor processor(&trimap, nullptr, 2);
    const size_t before = memory.allocations();
    processor.setSource(&source);
    const size_t allocationsOfALoad = memory.allocations() - before;
    processor.setSource(nullptr);
    ASSERT_GT(allocationsOfALoad, 5u);

    for (size_t k = 1; k <= allocationsOfALoad; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
        memory.failOnAllocation(k);
        EXPECT_THROW(processor.setSource(&source), std::bad_alloc);
        memory.failOnAllocation(0);
        EXPECT_EQ(processor.source(), nullptr);
        EXPECT_FALSE(processor.resultRaster());
        EXPECT_FALSE(processor.lockPaintRaster());
    }
    processor.setSource(&source);
    EXPECT_TRUE(processor.resultRaster());
}

// The boundary samples keep 16-bit coordinates: larger images are refused before anything is
// built.
TEST_F(MatteProcessorTest, ImagesAbove32767PixelsAreRefused)
{
    const kv::RasterRef image = rig::patternImage(32768, 1);
    rig::RasterImage source(image);
    Trimap trimap;
    trimap.setSource(&source);
    MatteProcessor processor(&trimap, nullptr, 1);
    EXPECT_THROW(processor.setSource(&source), std::invalid_argument);
    EXPECT_EQ(processor.source(), nullptr);
    EXPECT_FALSE(processor.resultRaster());
}

// A request at the image corner carries the codes of its grown area clipped to the image only.
TEST_F(MatteProcessorTest, RequestAtTheCornerSnapshotsTheClippedGrownArea)
{
    Engine e(rig::patternImage(400, 300));
    rig::Requests taken;
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &request) { taken.add(request); };
    e.worker().setHooks(hooks);
    e.processor->queueRect(QRect(0, 0, 10, 10));
    e.processor->queueRect(QRect(390, 290, 10, 10));
    e.processor->queueRect(QRect(200, 140, 10, 10));
    e.settle();
    const std::vector<QSize> sizes = taken.codeSizes();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], QSize(138, 138));
    EXPECT_EQ(sizes[1], QSize(138, 138));
    EXPECT_EQ(sizes[2], QSize(266, 266));
    EXPECT_EQ(taken.rects()[2], QRect(200, 140, 10, 10)) << "the request carries the rectangle as queued";
}

// The worker's writes reach beyond the rectangles it reports; the first request queued after one
// was processed redraws the whole image.
TEST_F(MatteProcessorTest, FirstRequestAfterAProcessedOneRedrawsTheWholeImage)
{
    Engine e(rig::patternImage(400, 300));
    rig::fillRect(e.codes(), QRect(150, 100, 100, 100), kTrimap_Unknown);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    const QRect whole(0, 0, 400, 300);

    rig::Latch entered, release;
    bool first = true; // worker thread only
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        if (first) {
            first = false;
            entered.open();
            release.wait();
        }
    };
    e.worker().setHooks(hooks);
    e.processor->queueRect(QRect(150, 100, 10, 10));
    entered.wait(); // taken: the next one cannot be merged into it
    e.processor->queueRect(QRect(170, 100, 10, 10)); // nothing finished yet: no redraw
    EXPECT_EQ(changed.count(), 0);
    release.open();
    e.settle();
    ASSERT_EQ(changed.count(), 2);

    e.processor->queueRect(QRect(190, 100, 10, 10));
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(rectOf(changed.at(2)), whole);
}

TEST_F(MatteProcessorTest, EdgeColourEstimationRedrawsOnlyWhenItChanges)
{
    Engine e(rig::patternImage(200, 150));
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->setFgProcessing(true);
    EXPECT_EQ(changed.count(), 0);
    e.processor->setFgProcessing(false);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(rectOf(changed.at(0)), QRect(0, 0, 200, 150));
    EXPECT_FALSE(e.processor->fgProcessing());
}

// Reset clears the trimap, the pending marks and the matte, and leaves the change mask and the
// undo journal alone (the window clears the journal itself).
TEST_F(MatteProcessorTest, ResetClearsTrimapMarksAndMatteButNotTheJournal)
{
    Engine e(rig::patternImage(300, 200));
    e.trimap.setBrushType(Trimap::kBrush_Foreground);
    e.trimap.setBrushSize(30);
    e.processor->beginUndoStep();
    const QRect dab = e.processor->stamp(QPointF(150, 100));
    e.processor->queueRect(dab);
    e.settle();
    e.processor->stamp(QPointF(60, 60)); // a mark the worker has not seen
    const std::vector<uint8_t> mask = rig::bytesOf(*e.processor->changeMask());
    e.undo->waitForWriter();
    ASSERT_TRUE(e.undo->canUndo());
    ASSERT_EQ(e.result().pixel(150, 100)[3], 255);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);

    e.processor->reset();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(rectOf(changed.at(0)), QRect(0, 0, 300, 200));
    EXPECT_EQ(rig::bytesOf(*e.processor->changeMask()), mask);
    EXPECT_TRUE(e.undo->canUndo());
    EXPECT_TRUE(e.trimap.isEmpty());
    const std::vector<uint8_t> zeros(size_t(300) * 200, 0);
    EXPECT_EQ(rig::bytesOf(*e.processor->workingSnapshot()), zeros);
    const kv::RasterRef paint = e.processor->lockPaintRaster();
    const std::vector<uint8_t> marks = rig::bytesOf(*paint);
    e.processor->unlockPaintRaster();
    EXPECT_EQ(marks, zeros);
    const kv::Raster &source = *e.processor->sourcePixels();
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x) {
            const uint8_t *r = e.result().pixel(x, y);
            ASSERT_EQ(std::memcmp(r, source.pixel(x, y), 3), 0);
            ASSERT_EQ(r[3], 0);
        }
}

// A dab that repeats the last stamped point writes nothing and is never queued; it must not leave
// marks on the paint raster either, which nothing would clear once the worker has processed the
// area, and which would show as unprocessed over solved pixels.
TEST_F(MatteProcessorTest, ADabThatRepeatsTheLastPointLeavesNoMark)
{
    Engine e(rig::patternImage(300, 200));
    e.trimap.setBrushType(Trimap::kBrush_Foreground);
    e.trimap.setBrushSize(20);
    const QPointF point(150, 100);
    e.processor->beginUndoStep();
    const QRect dab = e.processor->stamp(point);
    ASSERT_FALSE(dab.isNull());
    e.processor->queueRect(dab);
    e.settle();
    EXPECT_TRUE(e.processor->stamp(point).isNull()) << "the repeat writes nothing";
    e.processor->endUndoStep();
    const kv::RasterRef paint = e.processor->lockPaintRaster();
    ASSERT_TRUE(paint);
    const std::vector<uint8_t> marks = rig::bytesOf(*paint);
    e.processor->unlockPaintRaster();
    EXPECT_EQ(marks, std::vector<uint8_t>(size_t(300) * 200, 0));
}

// A solve whose residual cannot come down is not written, and the processor says so: after the
// request's changed(), solveRejected() with its rectangle. An accepted solve says nothing.
TEST_F(MatteProcessorTest, ARejectedSolveIsSignalledAfterItsArea)
{
    for (const bool reject : {false, true}) {
        SCOPED_TRACE(reject ? "rejected" : "accepted");
        Engine e(rig::patternImage(200, 150), false, 1);
        if (reject)
            e.processor->matteSolverSettings()->gamma = 1e20f; // a data term beyond single precision
        rig::fillRect(e.codes(), QRect(0, 0, 200, 150), kTrimap_Foreground);
        rig::fillRect(e.codes(), QRect(0, 0, 60, 150), kTrimap_Background);
        rig::fillRect(e.codes(), QRect(60, 0, 40, 150), kTrimap_Unknown);
        std::vector<std::string> order;
        QObject::connect(e.processor.get(), &MatteProcessor::changed,
                         [&](const QRect &) { order.push_back("changed"); });
        QObject::connect(e.processor.get(), &MatteProcessor::solveRejected, [&](const QRect &rect) {
            order.push_back("rejected");
            EXPECT_EQ(rect, QRect(0, 0, 200, 150));
        });
        e.processor->queueRect(QRect(0, 0, 200, 150));
        e.settle();
        const std::vector<std::string> expected =
            reject ? std::vector<std::string>{"changed", "rejected"} : std::vector<std::string>{"changed"};
        EXPECT_EQ(order, expected);
        size_t solved = 0; // unknown pixels with an alpha written
        for (int32_t y = 0; y < 150; ++y)
            for (int32_t x = 60; x < 100; ++x)
                solved += e.result().pixel(x, y)[3] != 0;
        if (reject)
            EXPECT_EQ(solved, 0u) << "the rejected alphas are not written";
        else
            EXPECT_GT(solved, 0u);
    }
}

// The worker's signals arrive while it is still solving, as the editor's event loop delivers
// them: the GUI thread keeps delivering events while small requests follow one another on the
// worker, so queued calls are dispatched that nothing visible to the race detector orders after
// their posting but the hand-over through the worker-emit lock. The slot reads each call's
// argument, as the views do.
TEST_F(MatteProcessorTest, SignalsAreDeliveredWhileTheWorkerSolves)
{
    Engine e(rig::patternImage(360, 240), true, 2);
    rig::fillRect(e.codes(), QRect(0, 0, 360, 240), kTrimap_Foreground);
    rig::fillRect(e.codes(), QRect(0, 0, 120, 240), kTrimap_Background);
    rig::fillRect(e.codes(), QRect(120, 0, 60, 240), kTrimap_Unknown);
    int delivered = 0;
    QRect covered;
    QObject::connect(e.processor.get(), &MatteProcessor::changed, [&](const QRect &rect) {
        covered |= rect;
        ++delivered;
    });
    constexpr int requests = 10;
    QRect queued;
    e.processor->beginUndoStep();
    for (int i = 0; i < requests; ++i) {
        const QRect rect(122 + 2 * (i % 28), 4 + 9 * i, 4, 4);
        queued |= rect;
        e.undo->saveRect(e.result(), e.codes(), rect);
        e.processor->queueRect(rect);
    }
    e.processor->endUndoStep();
    // Delivering, not waiting: every pass of the loop dispatches what has been posted so far while
    // the worker goes on solving. Requests that waited behind a busy worker may come as one.
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(2);
    while (covered != queued && Clock::now() < deadline)
        QCoreApplication::processEvents();
    ASSERT_EQ(covered, queued);
    EXPECT_GE(delivered, 1);
    e.settle();
    EXPECT_EQ(covered, queued);
    EXPECT_FALSE(e.processor->isBusy());
}

// Without a release list (an editor window torn down in another order) the worker frees the
// request's codes itself instead of handing them to nobody.
class MatteProcessorWithoutReleases : public MemoryTest {};

TEST_F(MatteProcessorWithoutReleases, TheWorkerFreesTheCodesItself)
{
    ASSERT_EQ(RasterMgr::instance(), nullptr);
    {
        Engine e(rig::patternImage(200, 150), false, 1);
        rig::fillRect(e.codes(), QRect(60, 0, 40, 150), kTrimap_Unknown);
        QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
        e.processor->queueRect(QRect(70, 20, 10, 10));
        e.settle();
        EXPECT_EQ(changed.count(), 1);
    }
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

} // namespace

// Requests that wait behind a busy worker and meet are solved as one system.
class RequestMergeTest : public EngineTest {
protected:
    // The worker holds its first request until release opens; entered opens once it holds it.
    void holdFirst(Engine &e)
    {
        ProcessThread::Hooks hooks;
        hooks.beforeProcess = [this](const ProcessRequest &request) {
            taken.add(request);
            if (taken.rects().size() == 1) {
                entered.open();
                release.wait();
            }
        };
        e.worker().setHooks(hooks);
    }
    static std::vector<QRect> tilesOf(const QSize &size, int side)
    {
        std::vector<QRect> tiles;
        for (int y = 0; y < size.height(); y += side)
            for (int x = 0; x < size.width(); x += side)
                tiles.emplace_back(x, y, std::min(side, size.width() - x), std::min(side, size.height() - y));
        return tiles;
    }
    static synth::Composite composite()
    {
        synth::CompositeOptions o;
        o.width = 400;
        o.height = 300;
        o.bandRadius = 10;
        return synth::makeComposite(o);
    }

    rig::Requests taken;
    rig::Latch entered, release;
};

// The whole image queued tile by tile, as a reload or Auto Fill reaches the worker: the first tile
// is solved alone against unpainted neighbours, every later one waits, and together they are the
// whole image again, so the matte is that of one whole-image request, byte for byte. Solved one by
// one instead, tiles far from a border keep what their first solve gave them.
TEST_F(RequestMergeTest, TilesQueuedBehindABusyWorkerGiveTheWholeImageMatte)
{
    const synth::Composite c = composite();
    const QSize size(c.image->width, c.image->height);
    Engine reference(c.image);
    reference.codes().copyFrom(*c.trimap);
    reference.processor->queueRect(QRect(QPoint(0, 0), size));
    reference.settle();

    Engine e(c.image);
    e.codes().copyFrom(*c.trimap);
    holdFirst(e);
    const std::vector<QRect> tiles = tilesOf(size, 64);
    e.processor->queueRect(tiles.front());
    entered.wait();
    for (size_t i = 1; i < tiles.size(); ++i)
        e.processor->queueRect(tiles[i]);
    release.open();
    e.settle();

    ASSERT_EQ(taken.rects().size(), 2u) << "the waiting tiles were solved one by one";
    EXPECT_EQ(taken.rects()[1], QRect(QPoint(0, 0), size));
    EXPECT_TRUE(rig::bytesOf(e.result()) == rig::bytesOf(reference.result()));
}

struct MergeCase {
    const char *name;
    QRect first, second; // queued behind the held request, in this order
    bool stepBetween; // an undo step begins between them
    bool merged;
};

// Merged only while one system costs no more than the two one after the other, and never across
// the start of an undo step, whose barrier keeps each step's requests apart.
const MergeCase mergeCases[] = {
    {"overlapping", QRect(500, 500, 40, 40), QRect(530, 520, 40, 40), false, true},
    {"one_inside_the_other", QRect(500, 500, 200, 200), QRect(550, 550, 20, 20), false, true},
    {"touching_grown_areas", QRect(300, 500, 20, 20), QRect(576, 500, 20, 20), false, true},
    {"apart", QRect(300, 500, 20, 20), QRect(577, 500, 20, 20), false, false},
    {"diagonal", QRect(300, 300, 256, 256), QRect(556, 556, 256, 256), false, false},
    {"across_an_undo_step", QRect(500, 500, 40, 40), QRect(530, 520, 40, 40), true, false},
};

class RequestMergeCaseTest : public RequestMergeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(RequestMergeCaseTest, MeetingRequestsAreSolvedTogether)
{
    const MergeCase &c = GetParam();
    Engine e(rig::patternImage(1200, 1200));
    rig::fillRect(e.codes(), QRect(250, 250, 700, 700), kTrimap_Unknown);
    holdFirst(e);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->beginUndoStep();
    e.processor->queueRect(QRect(0, 0, 10, 10));
    entered.wait();
    e.processor->queueRect(c.first);
    if (c.stepBetween)
        e.processor->beginUndoStep();
    e.processor->queueRect(c.second);
    release.open();
    e.settle();

    const std::vector<QRect> rects = taken.rects();
    const std::vector<QSize> sizes = taken.codeSizes();
    if (c.merged) {
        ASSERT_EQ(rects.size(), 2u);
        const QRect both = c.first.united(c.second);
        EXPECT_EQ(rects[1], both);
        // The codes of the merged area, grown by the worker's reach, come along.
        EXPECT_EQ(sizes[1], both.adjusted(-128, -128, 128, 128).intersected(QRect(0, 0, 1200, 1200)).size());
    } else {
        ASSERT_EQ(rects.size(), 3u);
        EXPECT_EQ(rects[1], c.first);
        EXPECT_EQ(rects[2], c.second);
    }
    EXPECT_EQ(changed.count(), int(rects.size())) << "a report per request";
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestMergeCaseTest, ::testing::ValuesIn(mergeCases), CaseName());

// A stroke whose batches waited behind the worker and were merged is still undone whole: the
// merged request saved the tiles of everything it may write before the worker touched them.
TEST_F(RequestMergeTest, AMergedStrokeIsUndoneByteForByte)
{
    const synth::Composite c = composite();
    Engine e(c.image);
    e.codes().copyFrom(*c.trimap);
    for (int32_t y = 0; y < c.trimap->height; ++y)
        for (int32_t x = 0; x < c.trimap->width; ++x)
            if (e.codes().row(y)[x] == kTrimap_Unknown)
                e.codes().row(y)[x] = kTrimap_Missing;
    e.processor->queueRect(QRect(0, 0, c.image->width, c.image->height));
    e.settle();
    e.undo->clear();
    const rig::State before = rig::stateOf(e);

    holdFirst(e);
    e.trimap.setBrushType(Trimap::BrushType(3));
    e.trimap.setBrushSize(30);
    e.processor->beginUndoStep();
    e.processor->queueRect(e.processor->stamp(QPointF(20, 20)));
    entered.wait();
    for (int i = 0; i < 12; ++i) {
        QRect dirty = e.processor->stamp(QPointF(60 + 25 * i, 150));
        dirty |= e.processor->stamp(QPointF(72 + 25 * i, 155));
        e.processor->queueRect(dirty);
    }
    e.processor->endUndoStep();
    release.open();
    e.settle();
    ASSERT_LT(taken.rects().size(), 13u) << "nothing was merged";
    const rig::State painted = rig::stateOf(e);
    ASSERT_FALSE(painted == before);

    e.processor->undo();
    EXPECT_TRUE(rig::stateOf(e) == before);
    e.processor->redo();
    EXPECT_TRUE(rig::stateOf(e) == painted);
}
