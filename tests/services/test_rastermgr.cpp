/*
 * Checks deferred freeing: handles passed to release() are held until purge() or the manager's
 * destruction drops them, and a pixel block goes when its last reference does. The fixture's
 * memory object counts allocations and frees, which shows the moment a block really goes. The last
 * test does the same with four worker threads releasing while the test's own thread creates
 * rasters and purges.
 */
#include "services/rastermgr.h"
#include "support/memorytest.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using RasterMgrTest = MemoryTest;

TEST_F(RasterMgrTest, ReleasedRasterLivesUntilThePurge)
{
    RasterMgr mgr;
    kv::RasterRef worker(new kv::Raster(8, 8, 4, 1));
    mgr.release(std::move(worker));
    EXPECT_TRUE(worker.isNull()) << "release takes the caller's handle";
    EXPECT_EQ(memory.frees(), 0u);
    mgr.purge();
    EXPECT_EQ(memory.frees(), 1u);
    mgr.purge();
    EXPECT_EQ(memory.frees(), 1u) << "a second purge has nothing to free";
}

TEST_F(RasterMgrTest, RasterStillHeldElsewhereSurvivesThePurge)
{
    RasterMgr mgr;
    kv::RasterRef gui(new kv::Raster(8, 8, 1, 1));
    kv::RasterRef worker(gui);
    mgr.release(std::move(worker));
    mgr.purge();
    EXPECT_EQ(memory.frees(), 0u);
    EXPECT_EQ(gui->refCount.load(), 1);
    // The manager gave up its handle in the purge, so this is the last reference and the block is
    // freed at once, with no further purge.
    gui = nullptr;
    EXPECT_EQ(memory.frees(), 1u);
}

TEST_F(RasterMgrTest, DestructionFreesWhatIsListedAndClearsTheInstance)
{
    {
        RasterMgr mgr;
        EXPECT_EQ(RasterMgr::instance(), &mgr);
        mgr.release(kv::RasterRef(new kv::Raster(4, 4, 4, 2)));
        // An empty handle is accepted and adds nothing to free, so the count after the scope is
        // still one.
        mgr.release(kv::RasterRef());
        EXPECT_EQ(memory.frees(), 0u);
    }
    EXPECT_EQ(memory.frees(), 1u);
    EXPECT_EQ(RasterMgr::instance(), nullptr);
}

// Workers take rasters from a hand-off queue, pass copies of their handles around, and give every
// one back through release() while this thread purges. Each pixel block must be freed exactly once,
// and always on this (the purging) thread.
TEST_F(RasterMgrTest, WorkersReleaseWhileTheGuiThreadPurges)
{
    memory.recordFreeThreads();
    constexpr int workers = 4;
    constexpr int rastersPerWorker = 300;
    RasterMgr mgr;

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<kv::RasterRef> queue;
    int handedOut = 0;
    int returned = 0;
    std::mutex returnedMutex;

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < rastersPerWorker; ++i) {
                kv::RasterRef mine;
                {
                    std::unique_lock<std::mutex> lock(queueMutex);
                    queueCondition.wait(lock, [&] { return !queue.empty(); });
                    mine = std::move(queue.front());
                    queue.pop_front();
                }
                mine->data[0] = uint8_t(i); // the worker owns it now
                // Each raster is released twice through two handles. A purge may fall between the
                // two calls; it then drops the first handle while mine still holds the raster, and
                // the block must survive until the second has been purged as well.
                kv::RasterRef extra(mine);
                mgr.release(std::move(extra));
                mgr.release(std::move(mine));
                // Counted only after both releases, so once returned reaches the total no worker
                // still holds a handle.
                std::lock_guard<std::mutex> lock(returnedMutex);
                ++returned;
            }
        });
    }

    // 4 workers times 300 rasters make 1200, exactly as many as the workers wait for. With fewer
    // pushed, a worker would wait for ever and the join would hang.
    const int total = workers * rastersPerWorker;
    bool done = false;
    while (!done) {
        if (handedOut < total) {
            kv::RasterRef raster(new kv::Raster(16, 16, 4, 1));
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(std::move(raster));
            ++handedOut;
            queueCondition.notify_one();
        }
        mgr.purge();
        std::lock_guard<std::mutex> lock(returnedMutex);
        done = returned == total;
    }
    for (std::thread &t : threads)
        t.join();
    // Workers may release their last rasters between the purge in the loop and the check that ends
    // it. This purge collects those, so that the frees match the allocations.
    mgr.purge();

    EXPECT_EQ(memory.allocations(), size_t(total));
    EXPECT_EQ(memory.frees(), size_t(total));
    for (const std::thread::id &id : memory.freeThreads())
        ASSERT_EQ(id, std::this_thread::get_id()) << "a pixel block was freed off the purging thread";
}

} // namespace
