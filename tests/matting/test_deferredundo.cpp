// Undo steps that open while the worker still solves earlier ones: the stroke starts without
// waiting, its tiles' result half is copied by the worker once it has got past the earlier steps,
// and undo then gives back exactly what the earlier steps left, as if the stroke had waited. Also
// what a cancel, a clear and the end of the engine do to such a step.
#include "support/enginerig.h"
#include "synthetic/syntheticcomposite.h"

#include <QLineF>
#include <QSignalSpy>

#include <atomic>
#include <cmath>

namespace {

using rig::Engine;

using rig::State;
using rig::stateOf;

constexpr int width = 320;
constexpr int height = 240;

synth::Composite composite()
{
    synth::CompositeOptions options;
    options.width = width;
    options.height = height;
    options.bandRadius = 8;
    options.seed = 3;
    return synth::makeComposite(options);
}

// The composite's own trimap, solved, with an empty journal.
void loadSolved(Engine &e, const kv::Raster &trimap)
{
    for (int32_t y = 0; y < trimap.height; ++y)
        std::memcpy(e.codes().row(y), trimap.row(y), size_t(trimap.width));
    e.processor->queueRect(QRect(0, 0, width, height));
    e.settle();
    e.undo->clear();
    e.trimap.setBrushType(Trimap::kBrush_Unknown);
    e.trimap.setBrushSize(16);
}

// One stroke of the touch-up brush across the blob's soft edge (the blob sits left of the
// centre), through the controller's stroke operations: a stroke starts where a press starts it.
void stroke(Engine &e, double angle)
{
    const QPointF centre(0.42 * width, 0.55 * height);
    const QPointF direction(std::cos(angle), std::sin(angle));
    e.processor->beginUndoStep();
    QRect dirty;
    for (int i = 0; i <= 12; ++i)
        dirty = dirty.united(e.processor->stamp(centre + direction * (50.0 + 4.0 * i)));
    e.processor->queueRect(dirty);
    e.processor->endUndoStep();
}

// Holds the worker before every request until released, and notes any wait of the GUI thread for
// the worker.
struct Held {
    explicit Held(Engine &e) : worker(&e.worker())
    {
        ProcessThread::Hooks hooks;
        hooks.beforeProcess = [this](const ProcessRequest &) {
            taken = true;
            gate.wait();
        };
        hooks.waitingForIdle = [this] { waited = true; };
        hooks.cancelRequested = [this] { gate.open(); };
        worker->setHooks(hooks);
    }
    ~Held()
    {
        gate.open();
        if (worker) {
            worker->waitUntilIdle();
            worker->setHooks(ProcessThread::Hooks());
        }
    }
    // Lets the worker go and forgets it: it may go with its engine while this lives on.
    void letGo()
    {
        gate.open();
        worker->setHooks(ProcessThread::Hooks());
        worker = nullptr;
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ProcessThread *worker;
    rig::Latch gate;
    std::atomic<bool> taken{false};
    std::atomic<bool> waited{false};
};

class DeferredUndoTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        c = composite();
        e.setSourceImage(c.image);
    }
    synth::Composite c;
    struct Lazy {
        void setSourceImage(const kv::RasterRef &image) { engine = std::make_unique<Engine>(image, true, 2); }
        std::unique_ptr<Engine> engine;
    } e;
    void TearDown() override
    {
        e.engine.reset();
        c = synth::Composite();
        EngineTest::TearDown();
    }
    Engine &engine() { return *e.engine; }
};

// The states each undo must give back, from an engine whose strokes each waited for the worker.
std::vector<State> waitedStates(const synth::Composite &c, const std::vector<double> &angles)
{
    Engine reference(c.image, true, 2);
    loadSolved(reference, *c.trimap);
    std::vector<State> states{stateOf(reference)};
    for (double angle : angles) {
        reference.processor->waitForWorker();
        stroke(reference, angle);
        reference.settle();
        states.push_back(stateOf(reference));
    }
    return states;
}

// The engine ends as the strokes that waited did (expected: the state before any stroke and after
// each), every undo gives back the state before its stroke, and every redo the state after it.
void expectUndoneAndRedoneAs(Engine &en, const std::vector<State> &expected)
{
    const size_t strokes = expected.size() - 1;
    EXPECT_TRUE(stateOf(en) == expected[strokes]) << "the solves differ from strokes that waited";
    for (size_t step = strokes; step-- > 0;) {
        ASSERT_TRUE(en.undo->canUndo());
        en.processor->undo();
        en.settle();
        EXPECT_TRUE(stateOf(en) == expected[step]) << "undo of stroke " << step + 1;
    }
    for (size_t step = 1; step <= strokes; ++step) {
        en.processor->redo();
        en.settle();
        EXPECT_TRUE(stateOf(en) == expected[step]) << "redo of stroke " << step;
    }
}

} // namespace

TEST_F(DeferredUndoTest, StrokesBegunWhileTheWorkerSolvesDoNotWaitAndUndoToWhatTheEarlierStepsLeft)
{
    // Neighbouring strokes: each one's tiles are also written by the requests of the one before.
    const std::vector<double> angles{0.0, 0.25, 0.5};
    const std::vector<State> expected = waitedStates(c, angles);
    e.setSourceImage(c.image); // the latest undo handler is the one the engine journals to
    Engine &en = engine();
    loadSolved(en, *c.trimap);
    {
        Held held(en);
        stroke(en, angles[0]);
        ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
        // The worker is held inside the first stroke's request: these start and end at once.
        stroke(en, angles[1]);
        stroke(en, angles[2]);
        EXPECT_FALSE(held.waited.load()) << "a stroke waited for the worker";
        EXPECT_TRUE(en.undo->canUndo());
        // Their records go to the journal while the worker is still held, the result pixels to
        // come: none waits in memory for the worker.
        EXPECT_TRUE(rig::waitFor([&] { return en.undo->queuedBytes() == 0; }))
            << en.undo->queuedBytes() << " bytes of records wait for the worker";
    }
    en.settle();
    ASSERT_FALSE(expected[3] == expected[0]) << "the strokes changed nothing";
    expectUndoneAndRedoneAs(en, expected);
}

// A reset (cancel, then clear) or a clear first, as the window's Reset does, while a step's
// results wait for a held worker: nothing hangs, the history is empty and a new stroke undoes.
TEST_F(DeferredUndoTest, ClearAndResetWhileAStepWaitsForTheWorker)
{
    for (bool clearFirst : {true, false}) {
        SCOPED_TRACE(clearFirst ? "clear, then reset" : "reset, then clear");
        Engine &en = engine();
        loadSolved(en, *c.trimap);
        {
            Held held(en);
            stroke(en, 0.0);
            ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
            stroke(en, 0.3);
            if (clearFirst) {
                en.undo->clear();
                en.processor->reset();
            } else {
                en.processor->reset();
                en.undo->clear();
            }
        }
        en.settle();
        EXPECT_FALSE(en.undo->canUndo());
        EXPECT_TRUE(en.trimap.isEmpty());
        const State cleared = stateOf(en);
        stroke(en, 1.0);
        en.settle();
        en.processor->undo();
        en.settle();
        EXPECT_TRUE(stateOf(en) == cleared);
        e.setSourceImage(c.image);
    }
}

// The engine goes while a step's results still wait for the worker: the window's order (the
// processor first) and the reverse both end without hanging or leaking.
TEST_F(DeferredUndoTest, EngineEndsWhileAStepWaitsForTheWorker)
{
    for (bool processorFirst : {true, false}) {
        SCOPED_TRACE(processorFirst ? "processor first" : "undo handler first");
        Engine &en = engine();
        loadSolved(en, *c.trimap);
        Held held(en);
        stroke(en, 0.0);
        ASSERT_TRUE(rig::waitFor([&] { return held.taken.load(); }));
        stroke(en, 0.3);
        held.letGo();
        if (processorFirst) {
            en.processor.reset();
            en.undo.reset();
        } else {
            en.undo.reset();
            en.processor.reset();
        }
        e.engine.reset();
        releases.purge();
        e.setSourceImage(c.image);
    }
}

namespace {

// Strokes of the unknown brush on a wide picture, far enough apart that their solves share no
// undo tile: one at each end, then one next to the first.
constexpr int wideWidth = 1600;
constexpr int wideHeight = 256;
const QLineF wideStrokes[] = {{180, 100, 260, 140}, {1380, 120, 1460, 90}, {300, 150, 380, 110}};

synth::Composite wideComposite()
{
    synth::CompositeOptions options;
    options.width = wideWidth;
    options.height = wideHeight;
    options.bandRadius = 8;
    options.seed = 4;
    return synth::makeComposite(options);
}

void strokeAlong(Engine &e, const QLineF &line)
{
    e.processor->beginUndoStep();
    QRect dirty;
    for (int i = 0; i <= 10; ++i)
        dirty = dirty.united(e.processor->stamp(line.pointAt(i / 10.0)));
    e.processor->queueRect(dirty);
    e.processor->endUndoStep();
}

void loadWide(Engine &e, const kv::Raster &trimap)
{
    for (int32_t y = 0; y < trimap.height; ++y)
        std::memcpy(e.codes().row(y), trimap.row(y), size_t(trimap.width));
    e.processor->queueRect(QRect(0, 0, trimap.width, trimap.height));
    e.settle();
    e.undo->clear();
    e.trimap.setBrushType(Trimap::kBrush_Unknown);
    e.trimap.setBrushSize(16);
}

} // namespace

// Behind a busy worker the newest stroke is solved before an older one far away, and before
// nothing it shares a tile with. Every tile still sees its requests in the order painted, so the
// matte ends as with strokes that waited, and every undo gives back what the steps before left.
TEST_F(DeferredUndoTest, TheNewestStrokeOvertakesOlderWorkFarAwayAndUndoesExactly)
{
    const synth::Composite wide = wideComposite();
    std::vector<State> expected;
    {
        Engine reference(wide.image, true, 2);
        loadWide(reference, *wide.trimap);
        expected.push_back(stateOf(reference));
        for (const QLineF &line : wideStrokes) {
            strokeAlong(reference, line);
            reference.settle();
            expected.push_back(stateOf(reference));
        }
    }
    e.setSourceImage(wide.image);
    Engine &en = engine();
    loadWide(en, *wide.trimap);
    rig::Requests order;
    rig::Latch gate;
    std::atomic<bool> taken{false};
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &request) {
        order.add(request);
        taken = true;
        gate.wait();
    };
    en.worker().setHooks(hooks);
    strokeAlong(en, wideStrokes[0]);
    ASSERT_TRUE(rig::waitFor([&] { return taken.load(); }));
    strokeAlong(en, wideStrokes[1]);
    strokeAlong(en, wideStrokes[2]);
    gate.open();
    en.settle();
    en.worker().setHooks(ProcessThread::Hooks());

    const std::vector<QRect> rects = order.rects();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_LT(rects[1].right(), wideWidth / 2) << "the stroke far away was solved before the newest";
    EXPECT_GT(rects[2].left(), wideWidth / 2);
    expectUndoneAndRedoneAs(en, expected);
}

// The worker's copy of a waiting step's result pixels cannot be allocated: nothing ends the
// process, undo is turned off with a message (the step could no longer be undone whole), and the
// strokes are solved all the same.
TEST_F(DeferredUndoTest, AResultCopyThatCannotBeAllocatedTurnsUndoOff)
{
    Engine &en = engine();
    loadSolved(en, *c.trimap);
    const State before = stateOf(en);
    QSignalSpy failed(en.undo.get(), &UndoHandler::journalFailed);
    rig::Latch gate;
    std::atomic<int> requests{0};
    ProcessThread::Hooks hooks;
    hooks.beforeProcess = [&](const ProcessRequest &) {
        if (requests++ == 0)
            gate.wait();
    };
    // Right after the first stroke's solve comes the second stroke's place in the queue, where
    // the worker copies its tiles.
    hooks.afterProcess = [&](const ProcessRequest &, const ProcessTimings &) {
        if (requests.load() == 1)
            memory.failOnAllocation(1);
    };
    en.worker().setHooks(hooks);
    stroke(en, 0.0);
    ASSERT_TRUE(rig::waitFor([&] { return requests.load() == 1; }));
    stroke(en, 0.3);
    gate.open();
    en.settle();
    en.worker().setHooks(ProcessThread::Hooks());
    en.undo->waitForWriter();
    QCoreApplication::processEvents();
    memory.failOnAllocation(0);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(en.undo->canUndo());
    EXPECT_EQ(requests.load(), 2);
    EXPECT_FALSE(stateOf(en) == before);
}
