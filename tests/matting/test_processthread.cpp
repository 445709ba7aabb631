#include "matting/paintcontroller.h"
#include "support/casename.h"
#include "support/enginerig.h"

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace {

using rig::Engine;

QRect rectOf(const QList<QVariant> &arguments) { return arguments.at(0).toRect(); }

// Puts codes straight into the trimap, as strokes or fills would have, and has the worker solve
// the rectangle; returns once it is done.
void paintAndSolve(Engine &e, const QRect &area, const std::vector<std::pair<QPoint, uint8_t>> &codes)
{
    for (const auto &[point, code] : codes)
        e.codes().row(point.y())[point.x()] = code;
    e.processor->queueRect(area);
    e.settle();
}

uint8_t maskAt(Engine &e, const QPoint &p) { return e.processor->changeMask()->row(p.y())[p.x()]; }

class ProcessThreadTest : public EngineTest {};

TEST_F(ProcessThreadTest, TwoRequestsGiveOneStartTwoUpdatesInOrderAndOneStop)
{
    Engine e(rig::patternImage(300, 300));
    rig::fillRect(e.codes(), QRect(100, 100, 60, 60), kTrimap_Unknown);
    QSignalSpy started(e.processor.get(), &MatteProcessor::processingStarted);
    QSignalSpy stopped(e.processor.get(), &MatteProcessor::processingStopped);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    rig::Latch entered, release;
    bool first = true; // worker thread only
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        if (!first)
            return;
        first = false;
        entered.open();
        release.wait();
    };
    e.worker().setHooks(hooks);

    const QRect a(100, 100, 20, 20), b(140, 140, 20, 20);
    e.processor->queueRect(a);
    entered.wait();
    e.processor->queueRect(b);
    release.open();
    ASSERT_TRUE(rig::waitFor([&] { return stopped.count() == 1 && changed.count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(stopped.count(), 1);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(rectOf(changed.at(0)), a);
    EXPECT_EQ(rectOf(changed.at(1)), b);
    EXPECT_FALSE(e.processor->isBusy());
}

// The work left counts every queued request's area; a start that waits for room in the queue goes
// on once the queue shrinks below its bound (here by a cancel), and not before.
TEST_F(ProcessThreadTest, WorkLeftCountsTheQueueAndAWaitForRoomEndsWhenItShrinks)
{
    Engine e(rig::patternImage(200, 200));
    ProcessThread notStarted(e.processor.get(), 1);
    notStarted.enqueue(QRect(10, 10, 5, 5), new kv::Raster(10, 10, 1, 1));
    notStarted.enqueue(QRect(40, 10, 5, 5), new kv::Raster(20, 10, 1, 1));
    EXPECT_EQ(notStarted.workLeft(), 300u);
    notStarted.waitUntilQueuedBelow(300);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        notStarted.waitUntilQueuedBelow(100);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    notStarted.cancel();
    waiter.join();
    EXPECT_EQ(notStarted.workLeft(), 0u);
}

// Done, Undo and closing are offered only while the engine is idle: a request that waits in the
// queue, not taken yet, counts as work.
TEST_F(ProcessThreadTest, QueuedRequestCountsAsBusyBeforeTheWorkerTakesIt)
{
    Engine e(rig::patternImage(200, 200));
    ProcessThread notStarted(e.processor.get(), 1);
    EXPECT_FALSE(notStarted.isBusy());
    notStarted.enqueue(QRect(10, 10, 5, 5), new kv::Raster(4, 4, 1, 1));
    EXPECT_TRUE(notStarted.isBusy());
    notStarted.cancel();
    EXPECT_FALSE(notStarted.isBusy());
}

TEST_F(ProcessThreadTest, CancelOnAnIdleWorkerReturnsAtOnceAndReportsNothing)
{
    Engine e(rig::patternImage(200, 200));
    QSignalSpy started(e.processor.get(), &MatteProcessor::processingStarted);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->cancel();
    QCoreApplication::processEvents();
    EXPECT_FALSE(e.processor->isBusy());
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ProcessThreadTest, CancelDuringASolveSuppressesItsReportAndLaterRequestsAreReported)
{
    Engine e(rig::patternImage(300, 300));
    rig::fillRect(e.codes(), QRect(100, 100, 60, 60), kTrimap_Unknown);
    rig::Requests taken;
    rig::Latch entered, release;
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &request) {
        taken.add(request);
        if (taken.rects().size() == 1) {
            entered.open();
            release.wait();
        }
    };
    // The request in hand goes on only once the cancel is under way.
    hooks.cancelRequested = [&] { release.open(); };
    e.worker().setHooks(hooks);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    QSignalSpy stopped(e.processor.get(), &MatteProcessor::processingStopped);

    e.processor->queueRect(QRect(100, 100, 10, 10));
    e.processor->queueRect(QRect(120, 120, 10, 10)); // dropped from the queue
    entered.wait();
    e.processor->cancel();
    EXPECT_FALSE(e.processor->isBusy());
    ASSERT_TRUE(rig::waitFor([&] { return stopped.count() == 1; }));
    EXPECT_EQ(changed.count(), 0) << "the cancelled request was reported";
    EXPECT_EQ(taken.rects().size(), 1u);

    // No refresh is pending from the cancelled request, and the next one is processed as usual.
    const QRect later(140, 140, 10, 10);
    e.processor->queueRect(later);
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(rig::waitFor([&] { return changed.count() == 1; }));
    EXPECT_EQ(rectOf(changed.at(0)), later);
}

// Marks on the paint raster stand for codes the worker has not solved yet. A stroke painted while
// an earlier request over the same area waits for the worker keeps its marks when that request is
// done, since it was solved without them; they go once the stroke's own request is solved.
TEST_F(ProcessThreadTest, MarksOfAStrokeQueuedBehindAnOverlappingRequestStayUntilItsOwnRequestIsSolved)
{
    Engine e(rig::patternImage(300, 200));
    std::atomic<int> taken{0};
    rig::Latch firstHeld, releaseFirst, secondHeld, releaseSecond;
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        const int n = ++taken;
        if (n == 1) {
            firstHeld.open();
            releaseFirst.wait();
        } else if (n == 2) {
            secondHeld.open();
            releaseSecond.wait();
        }
    };
    e.worker().setHooks(hooks);
    PaintController &painter = *e.processor->paintController();
    // A click is a stroke of one dab, queued as one request when it ends.
    auto click = [&](Trimap::BrushType type, const QPointF &at) {
        e.trimap.setBrushType(type);
        painter.beginStroke(at);
        painter.endStroke(at);
    };
    struct Marks {
        size_t earlierKept = 0, laterKept = 0, laterLost = 0, left = 0;
    };
    auto count = [&] {
        Marks m;
        const kv::Raster &codes = e.codes();
        const kv::RasterRef paint = e.processor->lockPaintRaster();
        for (int32_t y = 0; y < codes.height; ++y)
            for (int32_t x = 0; x < codes.width; ++x) {
                const uint8_t code = codes.row(y)[x], mark = paint->row(y)[x];
                m.left += mark != 0;
                if (code == kTrimap_Foreground)
                    m.earlierKept += mark != 0;
                else if (code == kTrimap_Background)
                    (mark == kTrimap_Background ? m.laterKept : m.laterLost) += 1;
            }
        e.processor->unlockPaintRaster();
        return m;
    };
    e.trimap.setBrushSize(30);

    click(Trimap::kBrush_Foreground, QPointF(150, 100));
    firstHeld.wait();
    // Half of it over the first dab: the first request's solve area holds all of it.
    click(Trimap::kBrush_Background, QPointF(165, 100));
    releaseFirst.open();
    secondHeld.wait();
    const Marks between = count();
    EXPECT_EQ(between.earlierKept, 0u) << "the first request's own marks stay";
    EXPECT_GT(between.laterKept, 0u);
    EXPECT_EQ(between.laterLost, 0u) << "marks of the later stroke were cleared before it was solved";

    releaseSecond.open();
    e.settle();
    EXPECT_EQ(count().left, 0u) << "marks left once every request is solved";
}

// First pass of the change mask: with the default settings (stride 2, 15 samples) unchanged coded
// pixels up to 7 pixels outside the edited rectangle are solved, those 8 pixels out are candidates.
// The pixels sit in half-resolution cells of their own, and with at most 10 candidates no region
// solve runs, so the final mask shows the first pass.
TEST_F(ProcessThreadTest, UnchangedPixelsSevenPixelsOutAreSolvedEightPixelsOutAreCandidates)
{
    Engine e(rig::patternImage(400, 400));
    // Edited area: columns and rows 201..209, so clipped is [201, 210).
    const QRect edit(201, 201, 9, 9);
    struct Probe {
        QPoint pixel;
        uint8_t expected;
    };
    const Probe probes[] = {
        {{194, 205}, 255}, // 7 left of clipped.left
        {{193, 205}, 128}, // 8 left
        {{217, 205}, 255}, // clipped.right + 7
        {{218, 205}, 128}, // clipped.right + 8
        {{205, 194}, 255}, // 7 above
        {{205, 193}, 128}, // 8 above
        {{205, 217}, 255}, // clipped.bottom + 7
        {{205, 218}, 128}, // clipped.bottom + 8
    };
    std::vector<std::pair<QPoint, uint8_t>> known;
    for (const Probe &p : probes)
        known.emplace_back(p.pixel, kTrimap_Foreground);
    paintAndSolve(e, QRect(190, 190, 30, 30), known);

    paintAndSolve(e, edit, {{QPoint(205, 205), kTrimap_Unknown}});
    for (const Probe &p : probes) {
        SCOPED_TRACE(testing::Message() << "pixel " << p.pixel.x() << ", " << p.pixel.y());
        EXPECT_EQ(maskAt(e, p.pixel), p.expected);
    }
    EXPECT_EQ(maskAt(e, QPoint(205, 205)), 255);
}

// Nothing of an earlier request's mask survives outside the area of the next one: the solvers of
// that request must not see stale values there.
TEST_F(ProcessThreadTest, ChangeMaskIsZeroOutsideTheRequestArea)
{
    Engine e(rig::patternImage(400, 400));
    rig::fillRect(e.codes(), QRect(280, 280, 40, 40), kTrimap_Unknown);
    paintAndSolve(e, QRect(0, 0, 400, 400), {}); // the whole image: every pixel 255
    paintAndSolve(e, QRect(300, 300, 10, 10), {{QPoint(305, 305), kTrimap_Foreground}});
    const kv::Raster &mask = *e.processor->changeMask();
    const kv::Rect grown(172, 172, 400, 400);
    size_t stale = 0;
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x)
            stale += !grown.contains(x, y) && mask.row(y)[x] != 0;
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(maskAt(e, QPoint(305, 305)), 255);
}

struct CandidateCase {
    const char *name;
    int candidates;
    bool regionSolve;
};

class CandidateTest : public EngineTest, public ::testing::WithParamInterface<CandidateCase> {};

// The half-resolution region solve decides candidates only when more than 10 of them wait.
TEST_P(CandidateTest, RegionSolveRunsForMoreThanTenCandidates)
{
    const CandidateCase &c = GetParam();
    Engine e(rig::patternImage(400, 400));
    std::vector<std::pair<QPoint, uint8_t>> far;
    // Far above the edit (rows closer than 8 would be within the margin), one per cell.
    for (int k = 0; k < c.candidates; ++k)
        far.emplace_back(QPoint(100 + 2 * k, 150), kTrimap_Foreground);
    paintAndSolve(e, QRect(90, 140, 40, 20), far);

    paintAndSolve(e, QRect(201, 201, 9, 9), {{QPoint(205, 205), kTrimap_Unknown}});
    for (const auto &[pixel, code] : far) {
        SCOPED_TRACE(testing::Message() << "pixel " << pixel.x());
        const uint8_t value = maskAt(e, pixel);
        if (c.regionSolve)
            EXPECT_TRUE(value == 0 || value == 255) << int(value);
        else
            EXPECT_EQ(value, 128);
    }
}

const CandidateCase candidateCases[] = {
    {"ten_candidates_stay_undecided", 10, false},
    {"eleven_candidates_are_decided", 11, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CandidateTest, ::testing::ValuesIn(candidateCases), CaseName());

struct CellCase {
    const char *name;
    QPoint changed;
    uint8_t before, after;
};

class ChangedPixelTest : public EngineTest, public ::testing::WithParamInterface<CellCase> {};

// A changed pixel is solved again wherever it lies in its half-resolution cell, also when the
// cell's other pixels are unassigned.
TEST_P(ChangedPixelTest, EveryChangedPixelIsMarkedForSolving)
{
    const CellCase &c = GetParam();
    Engine e(rig::patternImage(400, 400));
    if (c.before != kTrimap_Missing)
        paintAndSolve(e, QRect(195, 195, 10, 10), {{c.changed, c.before}});
    paintAndSolve(e, QRect(200, 200, 2, 2), {{c.changed, c.after}});
    EXPECT_EQ(maskAt(e, c.changed), 255);
}

const CellCase cellCases[] = {
    {"top_left_of_its_cell", {200, 200}, 0, 128},    {"top_right_of_its_cell", {201, 200}, 0, 128},
    {"bottom_left_of_its_cell", {200, 201}, 0, 128}, {"bottom_right_of_its_cell", {201, 201}, 0, 128},
    {"erased_top_left", {200, 200}, 255, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChangedPixelTest, ::testing::ValuesIn(cellCases), CaseName());

struct WholeImageCase {
    const char *name;
    int side;
    QRect request;
    bool wholeImage;
};

class WholeImageTest : public EngineTest, public ::testing::WithParamInterface<WholeImageCase> {};

// Up to 129 x 129 pixels every request reaches the whole image: everything is solved against the
// live trimap (read when the worker takes the request), not against the request's codes.
TEST_P(WholeImageTest, SmallImagesSolveEverythingAgainstTheLiveTrimap)
{
    const WholeImageCase &c = GetParam();
    Engine e(rig::patternImage(c.side, c.side));
    rig::fillRect(e.codes(), QRect(c.side / 2 - 10, c.side / 2 - 10, 20, 20), kTrimap_Unknown);
    rig::Latch entered, release;
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        entered.open();
        release.wait();
    };
    e.worker().setHooks(hooks);
    e.processor->queueRect(c.request);
    entered.wait();
    // Changed after the request was queued, as a later dab would.
    const QPoint late(c.request.left(), c.request.top());
    {
        kv::Raster *codes = e.trimap.lock();
        codes->row(late.y())[late.x()] = kTrimap_Foreground;
        e.trimap.unlock();
    }
    release.open();
    e.settle();

    const kv::Raster &mask = *e.processor->changeMask();
    size_t solved = 0;
    for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x)
            solved += mask.row(y)[x] == 255;
    const uint8_t snapshotCode = e.processor->workingSnapshot()->row(late.y())[late.x()];
    if (c.wholeImage) {
        EXPECT_EQ(solved, size_t(c.side) * size_t(c.side));
        EXPECT_EQ(rig::bytesOf(*e.processor->workingSnapshot()), rig::bytesOf(e.codes()));
        EXPECT_EQ(snapshotCode, kTrimap_Foreground);
    } else {
        EXPECT_LT(solved, size_t(c.side) * size_t(c.side));
        EXPECT_EQ(snapshotCode, kTrimap_Missing);
    }
}

const WholeImageCase wholeImageCases[] = {
    {"side_129_far_corner", 129, QRect(128, 128, 1, 1), true},
    {"side_129_near_corner", 129, QRect(0, 0, 1, 1), true},
    {"side_130_far_corner", 130, QRect(129, 129, 1, 1), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WholeImageTest, ::testing::ValuesIn(wholeImageCases), CaseName());

struct ThinCase {
    const char *name;
    int width, height;
};

class ThinImageTest : public EngineTest, public ::testing::WithParamInterface<ThinCase> {};

// Images one pixel wide or high have no half-resolution image: their requests are solved without
// the region step, every candidate being solved.
TEST_P(ThinImageTest, OnePixelWideOrHighImagesAreSolvedWithoutTheRegionStep)
{
    const ThinCase &c = GetParam();
    Engine e(rig::patternImage(c.width, c.height));
    EXPECT_EQ(e.processor->changeMask()->width, c.width);
    const int length = std::max(c.width, c.height);
    auto at = [&](int i) { return c.width == 1 ? QPoint(0, i) : QPoint(i, 0); };
    auto line = [&](int from, int count) { return c.width == 1 ? QRect(0, from, 1, count) : QRect(from, 0, count, 1); };
    for (int i = 0; i < length; ++i)
        e.codes().row(at(i).y())[at(i).x()] = i < 150 ? kTrimap_Foreground
            : i < 250                                 ? kTrimap_Unknown
                                                      : kTrimap_Background;
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->queueRect(line(300, 1));
    e.settle();
    e.processor->queueRect(line(200, 1));
    e.settle();
    EXPECT_EQ(changed.count(), 3); // two requests and the refresh of the whole image between them

    // Second request: its area is 72 .. 328; pixels beyond the margin are candidates, all solved.
    const kv::Raster &mask = *e.processor->changeMask();
    for (int i = 72; i < 329; ++i)
        ASSERT_EQ(mask.row(at(i).y())[at(i).x()], 255) << "pixel " << i;
    EXPECT_EQ(e.result().pixel(at(100).x(), at(100).y())[3], 255);
    EXPECT_EQ(e.result().pixel(at(300).x(), at(300).y())[3], 0);
}

const ThinCase thinCases[] = {
    {"one_pixel_wide", 1, 400},
    {"one_pixel_high", 400, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ThinImageTest, ::testing::ValuesIn(thinCases), CaseName());

// An error escaping a solve (here every allocation of the worker fails) drops that request only:
// the worker reports it and goes on, and the area is solved again by the next request over it,
// exactly as if the failed one had never run.
TEST_F(ProcessThreadTest, FailedSolveIsReportedAndTheAreaIsSolvedByTheNextRequest)
{
    const kv::RasterRef image = rig::patternImage(300, 300);
    auto paint = [](Engine &e) {
        rig::fillRect(e.codes(), QRect(60, 60, 180, 180), kTrimap_Background);
        rig::fillRect(e.codes(), QRect(100, 100, 100, 100), kTrimap_Unknown);
        rig::fillRect(e.codes(), QRect(130, 130, 40, 40), kTrimap_Foreground);
    };
    const QRect area(120, 120, 60, 60);

    Engine reference(image, false);
    paint(reference);
    reference.processor->queueRect(area);
    reference.settle();

    Engine e(image, false);
    paint(e);
    bool first = true; // worker thread only
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        if (first)
            memory.failOnThread(std::this_thread::get_id());
    };
    hooks.afterProcess = [&](const ProcessRequest &, const ProcessTimings &) {
        first = false;
        memory.failOnThread(std::thread::id());
    };
    e.worker().setHooks(hooks);
    QSignalSpy failed(e.processor.get(), &MatteProcessor::processingFailed);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->queueRect(area);
    ASSERT_TRUE(rig::waitFor([&] { return failed.count() == 1; }));
    EXPECT_EQ(rectOf(failed.at(0)), area);
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    // The working snapshot is back where it was: the failed codes still count as changes.
    EXPECT_NE(e.processor->workingSnapshot()->row(150)[150], kTrimap_Foreground);

    changed.clear();
    e.processor->queueRect(area);
    ASSERT_TRUE(rig::waitFor([&] {
        for (const QList<QVariant> &signal : changed)
            if (rectOf(signal) == area)
                return true;
        return false;
    }));
    e.settle();
    EXPECT_EQ(rig::bytesOf(e.result()), rig::bytesOf(reference.result()));
    EXPECT_EQ(rig::bytesOf(*e.processor->workingSnapshot()), rig::bytesOf(*reference.processor->workingSnapshot()));
}

// Not every allocation on the worker is the solvers': an allocation failure anywhere on its thread
// (here, before the solve) fails that request like the others instead of ending the process, and
// the worker carries on.
TEST_F(ProcessThreadTest, AnAllocationFailureOutsideTheSolveFailsOnlyItsRequest)
{
    Engine e(rig::patternImage(200, 150), false, 1);
    rig::fillRect(e.codes(), QRect(60, 0, 40, 150), kTrimap_Unknown);
    bool first = true; // worker thread only
    rig::Latch entered, release;
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        if (std::exchange(first, false)) {
            entered.open();
            release.wait();
            throw std::bad_alloc();
        }
    };
    e.worker().setHooks(hooks);
    QSignalSpy failed(e.processor.get(), &MatteProcessor::processingFailed);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->queueRect(QRect(70, 20, 10, 10));
    entered.wait(); // in hand, so the second request is one of its own
    e.processor->queueRect(QRect(70, 80, 10, 10));
    release.open();
    e.settle();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(rectOf(failed.at(0)), QRect(70, 20, 10, 10));
    EXPECT_TRUE(failed.at(0).at(1).toString().contains(QStringLiteral("not enough memory")));
    bool secondReported = false;
    for (const QList<QVariant> &signal : changed)
        secondReported = secondReported || rectOf(signal) == QRect(70, 80, 10, 10);
    EXPECT_TRUE(secondReported);
}

} // namespace
