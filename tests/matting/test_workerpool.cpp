/*
 * Runs loops on real threads and checks that each item is visited once, which thread does the
 * work, and how nested loops and exceptions behave. A table of ranges feeds one parameterized
 * test; the other tests pin down one behaviour each. Chunk bodies may run at the same time, so
 * what they share is atomic or locked, except where the calling thread is expected to do
 * everything. Results are read right after the loop call, which relies on it returning only when
 * its chunks are done.
 */
#include "matting/workerpool.h"
#include "support/casename.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct RangeCase {
    const char *name;
    int threads;
    size_t count, grain;
    WorkerPool::Schedule schedule;
};

// Some counts do not divide evenly: 100003 is 1562 grains of 64 plus 35 items, and 10 items in
// grains of 4 come to 4, 4 and 2, three pieces for eight threads.
const RangeCase rangeCases[] = {
    {"serial", 1, 1000, 7, WorkerPool::Schedule::Balanced},
    {"four_threads_balanced", 4, 100003, 64, WorkerPool::Schedule::Balanced},
    {"four_threads_fixed", 4, 100003, 64, WorkerPool::Schedule::Fixed},
    {"more_threads_than_items", 8, 3, 1, WorkerPool::Schedule::Balanced},
    {"fixed_fewer_chunks_than_threads", 8, 10, 4, WorkerPool::Schedule::Fixed},
    {"grain_zero_is_one", 3, 50, 0, WorkerPool::Schedule::Balanced},
    {"empty_range", 4, 0, 16, WorkerPool::Schedule::Balanced},
};

class WorkerPoolRange : public ::testing::TestWithParam<RangeCase> {};

// Every item is visited exactly once, whatever the cut into chunks, for repeated loops on one pool.
TEST_P(WorkerPoolRange, VisitsEveryItemOnce)
{
    const RangeCase &c = GetParam();
    WorkerPool pool(c.threads);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::atomic<int>> visits(c.count);
        pool.forRange(
            c.count, c.grain,
            [&](size_t begin, size_t end) {
                // A failed ASSERT leaves only this lambda, not the test. It still keeps the loop
                // below from writing past the end of visits, and the items skipped then fail the
                // count check.
                ASSERT_LE(begin, end);
                ASSERT_LE(end, c.count);
                EXPECT_LT(WorkerPool::currentWorker(), pool.threadCount());
                for (size_t i = begin; i < end; ++i)
                    visits[i].fetch_add(1);
            },
            c.schedule);
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(visits[i].load(), 1) << "item " << i << " round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerPoolRange, ::testing::ValuesIn(rangeCases), CaseName());

TEST(WorkerPool, OneThreadRunsEverythingOnTheCaller)
{
    WorkerPool pool(1);
    EXPECT_EQ(pool.threadCount(), 1);
    // The set needs no lock only because a single thread runs all the chunks.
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

// A loop started from inside a chunk runs inline instead of waiting for threads that are all busy
// with the outer loop (the colour solver solves its channels this way).
TEST(WorkerPool, NestedLoopRunsInlineWithoutDeadlock)
{
    WorkerPool pool(4);
    std::atomic<size_t> total{0};
    pool.forRange(8, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // Taken anew for each outer item, since outer chunks may run on different threads.
            // Eight outer items times 100 inner ones give the 800 checked below.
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

// The fixed schedule gives the same chunk to the same thread every time, so a thread finds its
// part of the data in its own cache loop after loop.
TEST(WorkerPool, FixedScheduleKeepsChunksOnTheirThreads)
{
    WorkerPool pool(4);
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> owners(4);
    for (int round = 0; round < 20; ++round) {
        pool.forRange(
            4000, 1000,
            [&](size_t begin, size_t) {
                std::lock_guard<std::mutex> lock(mutex);
                // Chunks start at 0, 1000, 2000 and 3000, so the division gives slots 0 to 3. A
                // slot with one id after 20 rounds has stayed on one thread.
                owners[begin / 1000].insert(std::this_thread::get_id());
            },
            WorkerPool::Schedule::Fixed);
    }
    for (const auto &o : owners)
        EXPECT_EQ(o.size(), 1u);
}

} // namespace
