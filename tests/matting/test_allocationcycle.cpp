#include "support/enginerig.h"

#include <QSignalSpy>

#include <cstdio>
#include <new>
#include <vector>

namespace {

using rig::Engine;

// One editing session in small: load, a stroke solved by the worker, a fill, undo and redo.
// Allocation failures on the GUI thread come back as std::bad_alloc, as the editor sees them;
// those on the worker are reported by processingFailed.
void editingCycle(Engine &e, bool load)
{
    auto guarded = [](auto operation) {
        try {
            operation();
        } catch (const std::bad_alloc &) {
        }
    };
    if (load) {
        guarded([&] {
            e.undo->setImageSize(QSize(e.codes().width, e.codes().height));
            e.processor->setSource(&e.source);
        });
    }
    guarded([&] {
        e.processor->beginUndoStep();
        QRect dirty;
        for (int i = 0; i < 5; ++i)
            dirty |= e.processor->stamp(QPointF(40 + 12 * i, 50 + 3 * i));
        if (!dirty.isNull())
            e.processor->queueRect(dirty);
        e.processor->endUndoStep();
    });
    guarded([&] { e.settle(); });
    guarded([&] { e.processor->fill(QPoint(150, 110), kTrimap_Background); });
    guarded([&] { e.processor->undo(); });
    guarded([&] { e.processor->redo(); });
    guarded([&] { e.settle(); });
    e.undo->waitForWriter();
}

Engine *makeEngine(std::unique_ptr<Engine> &slot)
{
    slot = std::make_unique<Engine>(rig::patternImage(160, 120), true, 1);
    Engine &e = *slot;
    rig::fillRect(e.codes(), QRect(0, 0, 160, 120), kTrimap_Foreground);
    rig::fillRect(e.codes(), QRect(0, 0, 50, 120), kTrimap_Background);
    rig::fillRect(e.codes(), QRect(140, 100, 20, 20), kTrimap_Missing);
    e.trimap.setBrushType(Trimap::kBrush_Unknown);
    e.trimap.setBrushSize(16);
    return slot.get();
}

struct Outcome {
    std::vector<uint8_t> codes;
    std::vector<uint8_t> result;
    bool canUndo = false;
    bool operator==(const Outcome &o) const { return codes == o.codes && result == o.result && canUndo == o.canUndo; }
};

Outcome outcomeOf(Engine &e)
{
    e.undo->waitForWriter();
    return Outcome{rig::bytesOf(e.codes()), rig::bytesOf(e.result()), e.undo->canUndo()};
}

// After a failure the editor starts again the way the user can: Reset (which also clears the
// journal) and the same edits once more.
void recover(Engine &e)
{
    if (!e.processor->source())
        e.processor->setSource(&e.source);
    e.undo->clear();
    e.processor->reset();
    rig::fillRect(e.codes(), QRect(0, 0, 160, 120), kTrimap_Foreground);
    rig::fillRect(e.codes(), QRect(0, 0, 50, 120), kTrimap_Background);
    rig::fillRect(e.codes(), QRect(140, 100, 20, 20), kTrimap_Missing);
    e.trimap.forgetLastStamp();
    editingCycle(e, false);
}

class AllocationCycleTest : public EngineTest {};

// Every allocation of the cycle fails in turn, on whichever thread makes it. None may crash, leak
// or free twice, and none may leave state behind that changes what the same edits give after a
// Reset: the outcome equals that of an engine that never failed.
TEST_F(AllocationCycleTest, EachFailingAllocationOfAnEditingCycleLeavesASoundEngine)
{
    std::unique_ptr<Engine> slot;
    Outcome expected;
    size_t allocationsOfACycle = 0;
    {
        Engine &e = *makeEngine(slot);
        const size_t before = memory.allocations();
        editingCycle(e, true);
        allocationsOfACycle = memory.allocations() - before;
        recover(e);
        expected = outcomeOf(e);
        slot.reset();
        releases.purge();
    }
    ASSERT_GT(allocationsOfACycle, 20u);
    ASSERT_EQ(memory.liveBlocks(), 0u);

    size_t workerFailures = 0;
    for (size_t k = 1; k <= allocationsOfACycle; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << allocationsOfACycle << " fails");
        Engine &e = *makeEngine(slot);
        QSignalSpy failed(e.processor.get(), &MatteProcessor::processingFailed);
        memory.failOnAllocation(k);
        editingCycle(e, true);
        memory.failOnAllocation(0);
        workerFailures += size_t(failed.count());
        recover(e);
        EXPECT_TRUE(outcomeOf(e) == expected);
        slot.reset();
        releases.purge();
        ASSERT_EQ(memory.liveBlocks(), 0u);
        ASSERT_EQ(memory.badFrees(), 0u);
    }
    EXPECT_GT(workerFailures, 0u) << "some of the failing allocations are the worker's";
    std::printf("%zu allocations per cycle, %zu of them failed a solve\n", allocationsOfACycle, workerFailures);
}

} // namespace
