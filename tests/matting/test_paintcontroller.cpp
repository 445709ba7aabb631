#include "matting/paintcontroller.h"
#include "support/casename.h"
#include "support/enginerig.h"

#include <cmath>
#include <functional>

namespace {

using rig::Engine;

// An engine with the touch-up brush (a plain disc of code 128) of the given size, recording the
// requests its worker takes.
struct PaintRig {
    explicit PaintRig(int brush = 10, int width = 300, int height = 200) : engine(rig::patternImage(width, height))
    {
        engine.trimap.setBrushType(Trimap::kBrush_Unknown);
        engine.trimap.setBrushSize(brush);
        hooks.beforeProcess = [this](const ProcessRequest &request) {
            taken.add(request);
            if (hold)
                hold(request);
        };
        engine.worker().setHooks(hooks);
    }
    PaintController &painter() { return *engine.processor->paintController(); }
    QRect brushAt(const QPointF &p) { return engine.trimap.brushRect(QPoint(qRound(p.x()), qRound(p.y()))); }

    Engine engine;
    ProcessThread::Hooks hooks;
    rig::Requests taken;
    std::function<void(const ProcessRequest &)> hold; // set before the worker is busy
};

// Stamped pixels that no queued request covered would never be solved, and their marks would stay
// on the paint raster.
void expectEveryStampProcessed(PaintRig &r)
{
    const std::vector<QRect> rects = r.taken.rects();
    const kv::Raster &codes = r.engine.codes();
    size_t painted = 0, uncovered = 0;
    for (int32_t y = 0; y < codes.height; ++y)
        for (int32_t x = 0; x < codes.width; ++x) {
            if (codes.row(y)[x] == kTrimap_Missing)
                continue;
            ++painted;
            bool covered = false;
            for (const QRect &rect : rects)
                covered = covered || rect.contains(x, y);
            uncovered += !covered;
        }
    EXPECT_GT(painted, 0u);
    EXPECT_EQ(uncovered, 0u) << "stamped pixels outside every request";
    const kv::RasterRef paint = r.engine.processor->lockPaintRaster();
    size_t pending = 0;
    for (int32_t y = 0; y < paint->height; ++y)
        for (int32_t x = 0; x < paint->width; ++x)
            pending += paint->row(y)[x] != 0;
    r.engine.processor->unlockPaintRaster();
    EXPECT_EQ(pending, 0u) << "marks left unprocessed";
}

class PaintControllerTest : public EngineTest {};

TEST_F(PaintControllerTest, ClickWithoutMovementStampsOneDabAndQueuesItAtOnce)
{
    PaintRig r;
    const QPointF click(150, 100);
    r.painter().beginStroke(click);
    r.painter().endStroke(click);
    r.engine.settle();
    const std::vector<QRect> rects = r.taken.rects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], r.brushAt(click));
    // The disc of the brush around the click, and nothing else.
    const kv::Raster &codes = r.engine.codes();
    for (int32_t y = 0; y < codes.height; ++y)
        for (int32_t x = 0; x < codes.width; ++x) {
            if (codes.row(y)[x] != kTrimap_Missing) {
                ASSERT_TRUE(rects[0].contains(x, y)) << x << ", " << y;
            }
        }
    expectEveryStampProcessed(r);
}

// A second click exactly where the last stroke ended is a new dab.
TEST_F(PaintControllerTest, ClickWhereTheLastStrokeEndedStampsAgain)
{
    PaintRig r;
    const QPointF click(150, 100);
    r.painter().beginStroke(click);
    r.painter().endStroke(click);
    r.engine.settle();
    r.engine.trimap.clear();
    r.painter().beginStroke(click);
    r.painter().endStroke(click);
    r.engine.settle();
    EXPECT_EQ(r.taken.rects().size(), 2u);
    EXPECT_EQ(r.engine.codes().row(100)[150], kTrimap_Unknown);
}

struct BatchCase {
    const char *name;
    std::vector<QPointF> dabs;
    bool busyAfterFirstBatch; // the worker holds the first request while the later dabs come in
    std::vector<int> batchEnds; // index one past the last dab of each request
};

std::vector<QPointF> row(int count, double x0, double step, double y = 100)
{
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(x0 + step * i, y);
    return points;
}

class BatchTest : public EngineTest, public ::testing::WithParamInterface<BatchCase> {};

// Requests go out every 4 stamped dabs while the worker is idle, every 32 while it is busy, and at
// once when the batch reaches 256 pixels in width or height.
TEST_P(BatchTest, DabsAreQueuedInBatchesByWorkerStateAndSpan)
{
    const BatchCase &c = GetParam();
    PaintRig r(10, 600, 300);
    rig::Latch entered, release;
    if (c.busyAfterFirstBatch)
        r.hold = [&](const ProcessRequest &) {
            if (r.taken.rects().size() == 1) {
                entered.open();
                release.wait();
            }
        };
    r.painter().beginStroke(QPointF(20, 250)); // its own point is never stamped
    for (size_t i = 0; i < c.dabs.size(); ++i) {
        r.painter().addDab(c.dabs[i]);
        if (!c.busyAfterFirstBatch)
            r.engine.processor->waitForWorker();
        else if (i + 1 == size_t(c.batchEnds.front()))
            entered.wait();
    }
    release.open();
    r.engine.settle();

    const std::vector<QRect> rects = r.taken.rects();
    ASSERT_EQ(rects.size(), c.batchEnds.size());
    int begin = 0;
    for (size_t b = 0; b < rects.size(); ++b) {
        QRect expected;
        for (int i = begin; i < c.batchEnds[b]; ++i)
            expected = expected.united(r.brushAt(c.dabs[size_t(i)]));
        EXPECT_EQ(rects[b], expected) << "request " << b;
        begin = c.batchEnds[b];
    }
}

const BatchCase batchCases[] = {
    {"idle_worker_every_fourth_dab", row(12, 100, 2), false, {4, 8, 12}},
    {"busy_worker_every_thirty_second_dab", row(36, 100, 1), true, {4, 36}},
    {"span_of_256_pixels_goes_at_once", {{50, 100}, {350, 100}, {360, 100}}, false, {2}},
    {"height_of_256_pixels_goes_at_once", {{100, 10}, {100, 260}}, false, {2}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BatchTest, ::testing::ValuesIn(batchCases), CaseName());

struct StrokeCase {
    const char *name;
    std::vector<QPointF> points; // press, moves, release
    int sizeFromMiddle; // brush size from the middle of the stroke on (0: unchanged)
};

class StrokeTest : public EngineTest, public ::testing::WithParamInterface<StrokeCase> {};

// However a stroke goes, once it has ended every stamped dab is queued and processed.
TEST_P(StrokeTest, EveryStampedDabIsProcessedWhenTheStrokeEnds)
{
    const StrokeCase &c = GetParam();
    PaintRig r;
    PaintController &p = r.painter();
    p.beginStroke(c.points.front());
    for (size_t i = 1; i + 1 < c.points.size(); ++i) {
        if (c.sizeFromMiddle && i == c.points.size() / 2)
            r.engine.trimap.setBrushSize(c.sizeFromMiddle);
        p.moveStroke(c.points[i]);
    }
    p.endStroke(c.points.back());
    r.engine.settle();
    expectEveryStampProcessed(r);
    if (c.sizeFromMiddle) {
        // Dabs after the change are of the new size: the end of the stroke is painted that wide.
        const QPointF end = c.points.back();
        int height = 0;
        for (int32_t y = 0; y < r.engine.codes().height; ++y)
            height += r.engine.codes().row(y)[int(end.x()) - 2] != kTrimap_Missing;
        EXPECT_GE(height, c.sizeFromMiddle - 2);
    }
}

std::vector<QPointF> line(QPointF from, QPointF to, int steps)
{
    std::vector<QPointF> points;
    for (int i = 0; i <= steps; ++i)
        points.push_back(from + (to - from) * (double(i) / steps));
    return points;
}

const StrokeCase strokeCases[] = {
    {"slow_stroke", line({40, 100}, {120, 100}, 80), 0},
    {"fast_stroke", line({20, 20}, {280, 180}, 4), 0},
    {"leaves_the_image_and_is_released_outside", line({40, 100}, {-60, 100}, 25), 0},
    {"brush_grows_during_the_stroke", line({40, 100}, {240, 100}, 100), 30},
};

INSTANTIATE_TEST_SUITE_P(Cases, StrokeTest, ::testing::ValuesIn(strokeCases), CaseName());

struct AngleCase {
    const char *name;
    QPointF direction;
    float degrees;
};

class BrushAngleTest : public EngineTest, public ::testing::WithParamInterface<AngleCase> {};

// The split brush's foreground arc follows the right-hand side of the motion as seen on screen.
TEST_P(BrushAngleTest, StraightMotionGivesTheAngleOfItsRightHandSide)
{
    const AngleCase &c = GetParam();
    PaintRig r;
    const QPointF start(100, 100);
    for (int i = 0; i < 3; ++i)
        r.painter().updateBrushAngle(start + c.direction * i);
    EXPECT_NEAR(r.engine.trimap.brushAngle(), c.degrees, 1e-3);
}

const AngleCase angleCases[] = {
    {"moving_right", {1, 0}, -90.0f},
    {"moving_left", {-1, 0}, 90.0f},
    {"moving_down", {0, 1}, 180.0f},
    {"moving_up", {0, -1}, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrushAngleTest, ::testing::ValuesIn(angleCases), CaseName());

} // namespace
