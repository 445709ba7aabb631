#include "matting/paintcontroller.h"
#include "support/enginerig.h"
#include "synthetic/syntheticcomposite.h"

#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace {

using rig::Engine;

using rig::State;
using rig::stateOf;

// What the user painted before: every pixel of alpha exactly 0 or 1 as sure background or
// foreground, everything soft unpainted, solved, with a journal that starts empty.
void paintSureAndSolve(Engine &e, const kv::Raster &alpha)
{
    for (int32_t y = 0; y < alpha.height; ++y)
        for (int32_t x = 0; x < alpha.width; ++x) {
            const uint8_t a = alpha.row(y)[x];
            e.codes().row(y)[x] = a == 255 ? kTrimap_Foreground : a == 0 ? kTrimap_Background : kTrimap_Missing;
        }
    e.processor->queueRect(QRect(QPoint(0, 0), QSize(alpha.width, alpha.height)));
    e.settle();
    if (e.undo)
        e.undo->clear();
}

// One stroke of dabs along a line, stamped and queued through the controller's own operations.
void stampLine(Engine &e, QPointF from, QPointF to, int dabs)
{
    e.processor->beginUndoStep();
    QRect dirty;
    for (int i = 0; i <= dabs; ++i)
        dirty = dirty.united(e.processor->stamp(from + (to - from) * (double(i) / dabs)));
    e.processor->queueRect(dirty);
    e.processor->endUndoStep();
}

// Solves the whole trimap as painted and starts the journal empty.
void paintedSolved(Engine &e)
{
    e.processor->queueRect(QRect(0, 0, e.codes().width, e.codes().height));
    e.settle();
    e.undo->clear();
}

class StrokeUndoTest : public EngineTest {};

// The engine's whole job headless: a generated composite is loaded, the soft edge of its blob
// (unpainted between the sure foreground and background) is painted unknown with the touch-up brush
// in two strokes through the paint controller while the worker solves, and the matte there is
// compared with the known alpha. Then each undo takes back one whole stroke, trimap and result byte
// for byte, and redo brings each back.
TEST_F(StrokeUndoTest, PaintedStrokesAreSolvedAndUndoneStrokeByStroke)
{
    synth::CompositeOptions options;
    options.width = 320;
    options.height = 240;
    options.bandRadius = 8;
    // The blob's soft edge alone: strands and the veil would stay unpainted next to the stroke.
    options.hairStrands = false;
    options.semiTransparent = false;
    const synth::Composite composite = synth::makeComposite(options);
    Engine e(composite.image);
    paintSureAndSolve(e, *composite.alpha);
    const State before = stateOf(e);

    // The blob's edge: from its centre outwards to where the true alpha falls to one half.
    const double cx = 0.42 * options.width, cy = 0.55 * options.height;
    auto edgeAt = [&](double theta) {
        double r = 1;
        while (true) {
            const int x = int(cx + r * std::cos(theta)), y = int(cy + r * std::sin(theta));
            if (x < 0 || y < 0 || x >= options.width || y >= options.height || composite.alpha->row(y)[x] < 128)
                return QPointF(x, y);
            r += 0.5;
        }
    };
    e.trimap.setBrushType(Trimap::kBrush_Unknown);
    e.trimap.setBrushSize(16);
    PaintController &painter = *e.processor->paintController();
    auto stroke = [&](double from, double to) {
        const int steps = 90;
        painter.beginStroke(edgeAt(from));
        for (int i = 1; i < steps; ++i) {
            const QPointF p = edgeAt(from + (to - from) * i / steps);
            painter.updateBrushAngle(p);
            painter.moveStroke(p);
        }
        painter.endStroke(edgeAt(to));
    };
    const double pi = 3.14159265358979;
    stroke(0, pi);
    e.settle();
    const State afterFirst = stateOf(e);
    stroke(pi, 2 * pi);
    e.settle();
    const State afterBoth = stateOf(e);

    // The matte of the stroked soft edge against the known alpha. The touch-up brush also makes
    // sure pixels on both sides of the edge unknown. The solve reaches about 0.001 (0.004 on the
    // fractional pixels, nearly 0 on the sure ones); a request solved against stale codes, a
    // skipped area or a lost dab shows as 0.05 and more.
    double error = 0;
    size_t unknown = 0;
    for (int32_t y = 0; y < options.height; ++y)
        for (int32_t x = 0; x < options.width; ++x) {
            if (e.codes().row(y)[x] != kTrimap_Unknown)
                continue;
            error += std::fabs(e.result().pixel(x, y)[3] - composite.alpha->row(y)[x]) / 255.0;
            ++unknown;
        }
    ASSERT_GT(unknown, 2000u);
    const double mae = error / double(unknown);
    std::printf("[   info   ] alpha MAE %.4f over %zu stroked unknown pixels\n", mae, unknown);
    EXPECT_LT(mae, 0.01);

    ASSERT_TRUE(e.undo->canUndo());
    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == afterFirst) << "one undo takes back the second stroke";
    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == before) << "the second undo takes back the first stroke";
    EXPECT_FALSE(e.undo->canUndo());
    e.processor->redo();
    EXPECT_TRUE(stateOf(e) == afterFirst);
    e.processor->redo();
    EXPECT_TRUE(stateOf(e) == afterBoth);
    EXPECT_FALSE(e.undo->canRedo());
}

// Holds the worker in the first request it takes until the GUI thread waits for it.
struct HeldFirstRequest {
    explicit HeldFirstRequest(Engine &e)
    {
        ProcessThread::Hooks hooks;
        hooks.beforeProcess = [this](const ProcessRequest &) {
            if (first) {
                first = false;
                release.wait();
            }
        };
        hooks.waitingForIdle = [this] { release.open(); };
        e.worker().setHooks(hooks);
    }
    rig::Latch release;
    bool first = true; // worker thread only
};

// Undo while the worker is still solving the stroke: the worker finishes first, so none of its
// writes lands on the restored result.
TEST_F(StrokeUndoTest, UndoWhileTheWorkerSolvesTheStrokeRestoresTheStateBeforeIt)
{
    const kv::RasterRef image = rig::patternImage(300, 300);
    Engine e(image);
    rig::fillRect(e.codes(), QRect(40, 40, 220, 220), kTrimap_Background);
    rig::fillRect(e.codes(), QRect(100, 100, 100, 100), kTrimap_Foreground);
    e.processor->queueRect(QRect(0, 0, 300, 300));
    e.settle();
    e.undo->clear();
    const State before = stateOf(e);

    HeldFirstRequest held(e);
    e.trimap.setBrushType(Trimap::kBrush_Unknown);
    e.trimap.setBrushSize(20);
    stampLine(e, QPointF(100, 150), QPointF(200, 150), 25);
    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == before);
    e.settle();
    EXPECT_TRUE(stateOf(e) == before) << "the worker wrote after the undo";
}

// A stroke that begins while the worker still solves the previous one saves its undo tiles from
// the solved state: undoing it gives exactly the state the previous stroke left.
TEST_F(StrokeUndoTest, StrokeBegunWhileTheWorkerSolvesTheLastOneUndoesToItsSolvedState)
{
    const kv::RasterRef image = rig::patternImage(300, 300);
    auto setUp = [](Engine &e) {
        rig::fillRect(e.codes(), QRect(40, 40, 220, 220), kTrimap_Background);
        rig::fillRect(e.codes(), QRect(100, 100, 100, 100), kTrimap_Foreground);
        e.processor->queueRect(QRect(0, 0, 300, 300));
        e.settle();
        e.trimap.setBrushType(Trimap::kBrush_Unknown);
        e.trimap.setBrushSize(20);
    };
    State afterFirst;
    {
        Engine reference(image, false);
        setUp(reference);
        stampLine(reference, QPointF(100, 150), QPointF(200, 150), 25);
        reference.settle();
        afterFirst = stateOf(reference);
    }

    Engine e(image);
    setUp(e);
    e.undo->clear();
    HeldFirstRequest held(e);
    stampLine(e, QPointF(100, 150), QPointF(200, 150), 25);
    stampLine(e, QPointF(150, 120), QPointF(150, 180), 15);
    e.settle();
    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == afterFirst);
}

} // namespace

namespace {

struct SavedTilesCase {
    const char *name;
    // Unknown pixels painted before the stroke, or an empty rectangle.
    QRect unknown;
    // Journal records the stroke's step writes: one a tile.
    qint64 records;
};

} // namespace

// A stroke saves the tiles of its grown area that its solve may change: the tiles it paints, and
// those holding unknown pixels, which its solve gives a new alpha. The others only hold pixels of
// painted codes, which the solve sets from the code to what they hold already: they are not saved,
// and undo still gives back the state before the stroke byte for byte.
TEST_F(StrokeUndoTest, AStrokeSavesOnlyTheTilesItsSolveMayChange)
{
    const SavedTilesCase cases[] = {
        {"all painted around it", QRect(), 1},
        {"unknown in the next tile", QRect(560, 300, 40, 40), 2},
        {"unknown beyond its reach", QRect(900, 300, 40, 40), 1},
    };
    for (const SavedTilesCase &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(rig::patternImage(1024, 768));
        rig::fillRect(e.codes(), QRect(0, 0, 1024, 768), kTrimap_Foreground);
        rig::fillRect(e.codes(), QRect(0, 600, 1024, 168), kTrimap_Background);
        if (!c.unknown.isEmpty())
            rig::fillRect(e.codes(), c.unknown, kTrimap_Unknown);
        paintedSolved(e);
        const State before = stateOf(e);

        // Background across the middle of tile (1, 1), from x 300 to 460 at y 380.
        e.trimap.setBrushType(Trimap::kBrush_Background);
        e.trimap.setBrushSize(20);
        stampLine(e, QPointF(300, 380), QPointF(460, 380), 16);
        e.settle();
        e.undo->waitForWriter();
        const qint64 recordBytes = 8 + 256 * 256 * 5;
        EXPECT_EQ(QFileInfo(e.undo->journalAccessPath()).size(), c.records * recordBytes);

        e.processor->undo();
        e.settle();
        EXPECT_TRUE(stateOf(e) == before);
    }
}
