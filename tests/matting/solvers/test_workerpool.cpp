#include "matting/solvers/workerpool.h"
#include "support/casename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct RangeCase {
    const char *name;
    int threads;
    size_t count, grain;
};

const RangeCase rangeCases[] = {
    {"serial", 1, 1000, 7},
    {"two_threads", 2, 100003, 64},
    {"four_threads", 4, 100003, 64},
    {"more_threads_than_items", 8, 3, 1},
    {"fewer_blocks_than_threads", 8, 10, 4},
    {"grain_zero_is_one", 3, 50, 0},
    {"empty_range", 4, 0, 16},
    {"all_threads", 0, 250007, 1},
};

class WorkerPoolRange : public ::testing::TestWithParam<RangeCase> {};

// Every item is visited exactly once, whatever the cut into chunks, for repeated loops on one pool.
TEST_P(WorkerPoolRange, VisitsEveryItemOnce)
{
    const RangeCase &c = GetParam();
    WorkerPool pool(c.threads);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> visits(c.count);
        pool.forRange(c.count, c.grain, [&](size_t begin, size_t end) {
            ASSERT_LE(begin, end);
            ASSERT_LE(end, c.count);
            EXPECT_LT(WorkerPool::currentWorker(), pool.threadCount());
            for (size_t i = begin; i < end; ++i)
                visits[i].fetch_add(1);
        });
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(visits[i].load(), 1) << "item " << i << " round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerPoolRange, ::testing::ValuesIn(rangeCases), CaseName());

TEST(WorkerPool, OneThreadRunsEverythingOnTheCaller)
{
    WorkerPool pool(1);
    EXPECT_EQ(pool.threadCount(), 1);
    std::set<std::thread::id> threads;
    pool.forRange(1000, 1, [&](size_t, size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(WorkerPool, NullPoolRunsOneChunk)
{
    int calls = 0;
    WorkerPool::forRange(nullptr, 10, 1, [&](size_t begin, size_t end) {
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, 10u);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

// The blocks a loop is cut into are [k·block, (k + 1)·block) whatever the thread count, so a
// block that keeps state of its own (a sum, a scratch lane) sees the same items on any pool.
TEST(WorkerPool, BlockBoundsDoNotDependOnTheThreadCount)
{
    const size_t count = 10007, block = 100;
    std::vector<std::pair<size_t, size_t>> expected;
    for (size_t b = 0; b < count; b += block)
        expected.emplace_back(b, std::min(b + block, count));
    for (int threads : {1, 2, 8, 0}) {
        WorkerPool pool(threads);
        std::mutex mutex;
        std::vector<std::pair<size_t, size_t>> seen;
        pool.forRange(count, block, [&](size_t begin, size_t end) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(begin, end);
        });
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, expected) << threads << " threads";
    }
}

// Sums of floats whose order matters (a large value cancels against its negative, small ones are
// lost against a large one): a serial run, a null pool and pools of 1, 2, 8 and every hardware
// thread give the same bits, and the result is the block sums added in block order.
TEST(WorkerPool, BlockSumsCombineInBlockOrder)
{
    std::vector<float> values(50000);
    uint32_t state = 12345;
    for (float &v : values) {
        state = state * 1664525u + 1013904223u;
        v = float(state >> 8) * (state & 1 ? 1e-3f : 1e3f) * (state & 2 ? 1.0f : -1.0f);
    }
    const size_t block = 512;
    auto blockSum = [&](size_t begin, size_t end) {
        float s = 0.0f;
        for (size_t i = begin; i < end; ++i)
            s += values[i];
        return s;
    };
    float expected = 0.0f;
    for (size_t b = 0; b < values.size(); b += block)
        expected += blockSum(b, std::min(b + block, values.size()));
    float plain = 0.0f;
    for (float v : values)
        plain += v;
    ASSERT_NE(plain, expected) << "the values should make the order visible";

    EXPECT_EQ(WorkerPool::sumBlocks(nullptr, values.size(), block, blockSum), expected);
    for (int threads : {1, 2, 8, 0}) {
        WorkerPool pool(threads);
        for (int round = 0; round < 20; ++round)
            ASSERT_EQ(WorkerPool::sumBlocks(&pool, values.size(), block, blockSum), expected)
                << threads << " threads, round " << round;
    }
}

// Many short loops one after another, each of more blocks than threads, as a solve issues them:
// every block runs once per loop, none is taken by a thread still busy with the loop before.
TEST(WorkerPool, BackToBackLoopsRunEveryBlockOnce)
{
    WorkerPool pool(0);
    std::vector<std::atomic<int>> visits(64);
    for (int round = 1; round <= 2000; ++round) {
        pool.forRange(visits.size(), 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                visits[i].fetch_add(1, std::memory_order_relaxed);
        });
        if (round % 500 != 0)
            continue;
        for (const std::atomic<int> &v : visits)
            ASSERT_EQ(v.load(), round);
    }
}

// A loop runs on no more threads than its work pays for: one per perThread items (and one per
// block); the others take no block of it.
TEST(WorkerPool, ALoopUsesNoMoreThreadsThanItsWorkPaysFor)
{
    struct Case {
        size_t count, block, perThread, most;
    };
    const Case cases[] = {
        {1000, 10, 1000, 1}, {1000, 10, 400, 3}, {100000, 64, 20000, 5}, {64, 1, 0, 8}, {5, 1, 0, 5},
    };
    WorkerPool pool(8);
    for (const Case &c : cases) {
        for (int round = 0; round < 50; ++round) {
            std::vector<std::atomic<int>> visits(c.count);
            std::atomic<int> highest{0};
            pool.forRange(
                c.count, c.block,
                [&](size_t begin, size_t end) {
                    int worker = WorkerPool::currentWorker();
                    for (int seen = highest.load(); worker > seen && !highest.compare_exchange_weak(seen, worker);) {
                    }
                    for (size_t i = begin; i < end; ++i)
                        visits[i].fetch_add(1);
                },
                c.perThread);
            ASSERT_LT(size_t(highest.load()), c.most) << c.count << " items, " << c.perThread << " per thread";
            for (size_t i = 0; i < c.count; ++i)
                ASSERT_EQ(visits[i].load(), 1) << "item " << i;
        }
    }
}

// Each thread starts on a run of blocks of its own (100 each here), but a thread that stalls holds
// up no more than the block it holds: the others take the rest of its run. Here up to two threads
// stall near the start of a run until all blocks but theirs are done, which only happens if the
// rest of those runs is taken over.
TEST(WorkerPool, BlocksOfAStalledThreadAreTakenByTheOthers)
{
    WorkerPool pool(4);
    const size_t blocks = 400;
    std::mutex mutex;
    std::condition_variable changed;
    size_t done = 0;
    std::set<int> stalled;
    std::atomic<bool> timedOut{false};
    pool.forRange(blocks, 1, [&](size_t begin, size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        const int worker = WorkerPool::currentWorker();
        if (begin % 100 == 1 && stalled.size() < 2 && !stalled.count(worker)) {
            // Up to two threads stall on a block near the start of a run until every block but
            // the stalled ones is done.
            stalled.insert(worker);
            if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return done + stalled.size() >= blocks; }))
                timedOut = true;
        }
        ++done;
        changed.notify_all();
    });
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(done, blocks);
    EXPECT_FALSE(stalled.empty());
}

// While the pool's threads cost a loop more than they save (here every block a pool thread runs
// takes 20 ms more: far beyond what a block of work costs, even in a sanitizer build, where a
// millisecond more was sometimes still worth it), fewer of them join the next loops, down to none;
// once they pay again (the load that kept them out is gone), they come back, although a loop the
// caller runs alone shows nothing of what the threads would save.
TEST(WorkerPool, ThreadsKeptOutWhileTheyCostComeBackAfterwards)
{
    WorkerPool pool(4);
    std::vector<float> v(64 * 256, 1.0f);
    const auto loop = [&](bool slowHelpers) {
        std::atomic<int> helped{0};
        pool.forRange(v.size(), 256, [&](size_t begin, size_t end) {
            if (WorkerPool::currentWorker() != 0) {
                helped.fetch_add(1);
                if (slowHelpers)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (size_t i = begin; i < end; ++i)
                for (int k = 0; k < 50; ++k)
                    v[i] = v[i] * 1.0001f + 0.5f;
        });
        return helped.load();
    };
    const auto within = [](int seconds, auto &&done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
            if (done())
                return true;
        return false;
    };
    ASSERT_TRUE(within(10, [&] { return loop(true) == 0; })) << "the threads kept joining loops they slowed down";
    EXPECT_TRUE(within(10, [&] { return loop(false) > 0; })) << "the threads never joined a loop again";
}

TEST(WorkerPool, DefaultSizeLeavesOneHardwareThreadAndIsBounded)
{
    const int hardware = int(std::thread::hardware_concurrency());
    EXPECT_EQ(WorkerPool::defaultThreadCount(), std::min(std::max(hardware - 1, 1), WorkerPool::MaxThreads));
    EXPECT_EQ(WorkerPool(0).threadCount(), WorkerPool::defaultThreadCount());
    EXPECT_EQ(WorkerPool(100000).threadCount(), WorkerPool::MaxThreads);
}

// A loop started from inside a chunk runs inline instead of waiting for threads that are all busy
// with the outer loop (the colour solver solves its channels this way).
TEST(WorkerPool, NestedLoopRunsInlineWithoutDeadlock)
{
    WorkerPool pool(4);
    std::atomic<size_t> total{0};
    pool.forRange(8, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const std::thread::id outer = std::this_thread::get_id();
            pool.forRange(100, 1, [&](size_t b, size_t e) {
                EXPECT_EQ(std::this_thread::get_id(), outer);
                total.fetch_add(e - b);
            });
        }
    });
    EXPECT_EQ(total.load(), 800u);
}

TEST(WorkerPool, ExceptionReachesTheCallerAndThePoolStaysUsable)
{
    WorkerPool pool(4);
    EXPECT_THROW(pool.forRange(1000, 1,
                               [&](size_t begin, size_t) {
                                   if (begin >= 500)
                                       throw std::runtime_error("chunk failed");
                               }),
                 std::runtime_error);
    std::atomic<size_t> visited{0};
    pool.forRange(1000, 1, [&](size_t begin, size_t end) { visited.fetch_add(end - begin); });
    EXPECT_EQ(visited.load(), 1000u);
}

} // namespace
