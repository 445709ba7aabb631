// The host call's memory manager against the stand-in's buffer procedures: host buffers on the
// host's thread only, heap blocks elsewhere, exact accounting, refusals that leak nothing.
#include "host/pscontext.h"
#include "host/psmemmgr.h"
#include "hostsim/core/standinhost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace {

class PSMemMgrTest : public ::testing::Test {
protected:
    PSMemMgrTest()
    {
        context.bufferProcs = host.memory().bufferProcs();
        MemoryManager::currentBytes = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(host.log().offThreadCalls(), 0u) << "host procedures called off the host thread";
        EXPECT_EQ(host.memory().badCalls(), 0u);
    }

    StandInHost host;
    PSContext context{};
};

TEST_F(PSMemMgrTest, HostThreadBlocksAreHostBuffersWithExactAccounting)
{
    {
        PS_MemMgr memory(&context);
        const size_t sizes[] = {0, 1, 100, 4096, 1 << 20};
        std::vector<void *> blocks;
        int64_t requested = 0;
        for (size_t n : sizes) {
            void *p = memory.allocate(n);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
            std::memset(p, 0x5A, n);
            blocks.push_back(p);
            requested += int64_t(n);
        }
        EXPECT_EQ(host.memory().liveBuffers(), std::size(sizes));
        EXPECT_EQ(host.memory().liveBufferBytes(), requested + int64_t(std::size(sizes) * PS_MemMgr::HeaderBytes));
        EXPECT_EQ(host.memory().lockedBuffers(), std::size(sizes));
        EXPECT_EQ(MemoryManager::currentBytes.load(), requested);
        // allocate(0) asked the host for the header alone.
        EXPECT_EQ(host.log().entries().front().detail, std::to_string(PS_MemMgr::HeaderBytes));
        for (void *p : blocks)
            memory.free(p);
        memory.free(nullptr);
        EXPECT_EQ(host.memory().liveBuffers(), 0u);
        EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
    }
    EXPECT_EQ(host.memory().bufferFrees(), host.memory().bufferAllocations());
}

// A size the host's int32 cannot carry with the header is refused before any host call, instead of
// wrapping into a short block.
TEST_F(PSMemMgrTest, RequestsBeyondTheHostsSizeAreRefusedWithoutAHostCall)
{
    PS_MemMgr memory(&context);
    const size_t limit = size_t(std::numeric_limits<int32_t>::max()) - PS_MemMgr::HeaderBytes;
    for (size_t n : {limit + 1, size_t(std::numeric_limits<int32_t>::max()), size_t(1) << 32,
                     std::numeric_limits<size_t>::max()}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(memory.allocate(n), std::bad_alloc);
    }
    EXPECT_EQ(host.log().count("buffer."), 0u);
    EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
}

// Host refusals end in std::bad_alloc with nothing held: a failed allocation, a buffer limit, and
// a lock that returns no address (whose buffer is given back).
TEST_F(PSMemMgrTest, HostRefusalsRaiseBadAllocAndLeakNothing)
{
    PS_MemMgr memory(&context);
    host.memory().failBufferAllocation(1);
    EXPECT_THROW(memory.allocate(64), std::bad_alloc);
    host.memory().setBufferLimit(1000);
    EXPECT_THROW(memory.allocate(1000), std::bad_alloc);
    host.memory().setBufferLimit(-1);
    host.memory().failBufferLock(1);
    EXPECT_THROW(memory.allocate(64), std::bad_alloc);
    EXPECT_EQ(host.memory().liveBuffers(), 0u);
    EXPECT_EQ(host.memory().bufferAllocations(), 1u);
    EXPECT_EQ(host.memory().bufferFrees(), 1u);
    EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
}

// Without buffer procedures (an about call) every block comes from the heap.
TEST_F(PSMemMgrTest, WithoutBufferProceduresBlocksComeFromTheHeap)
{
    context.bufferProcs = nullptr;
    PS_MemMgr memory(&context);
    void *p = memory.allocate(256);
    std::memset(p, 1, 256);
    EXPECT_EQ(MemoryManager::currentBytes.load(), 256);
    memory.free(p);
    EXPECT_EQ(host.log().size(), 0u);
    EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
}

struct ThreadCase {
    const char *name;
    bool allocateOnHost;
    bool freeOnHost;
};

// Allocating and freeing on the host thread or a worker, every combination: the host is only ever
// called on its thread, a host block freed by a worker goes back to the host (on the host thread,
// by the next host-thread call or by the destructor), heap blocks go back to the heap.
TEST_F(PSMemMgrTest, HostProceduresRunOnlyOnTheHostThread)
{
    const ThreadCase cases[] = {
        {"host_host", true, true},
        {"host_worker", true, false},
        {"worker_host", false, true},
        {"worker_worker", false, false},
    };
    for (const ThreadCase &c : cases) {
        SCOPED_TRACE(c.name);
        host.log().clear();
        {
            PS_MemMgr memory(&context);
            void *block = nullptr;
            auto allocate = [&] { block = memory.allocate(1000); };
            auto release = [&] { memory.free(block); };
            if (c.allocateOnHost)
                allocate();
            else
                std::thread(allocate).join();
            EXPECT_EQ(host.memory().liveBuffers(), c.allocateOnHost ? 1u : 0u);
            if (c.freeOnHost)
                release();
            else
                std::thread(release).join();
            EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
            if (c.allocateOnHost && !c.freeOnHost) {
                EXPECT_EQ(host.memory().liveBuffers(), 1u) << "handed back on the host thread, later";
                void *next = memory.allocate(8);
                EXPECT_EQ(host.memory().liveBuffers(), 1u);
                memory.free(next);
            }
            EXPECT_EQ(host.memory().liveBuffers(), 0u);
        }
        EXPECT_EQ(host.memory().liveBuffers(), 0u);
        EXPECT_EQ(host.memory().bufferAllocations(), host.memory().bufferFrees());
        if (!c.allocateOnHost) {
            EXPECT_EQ(host.log().count("buffer."), 0u) << "a worker's block is the heap's, wherever it is freed";
        }
        EXPECT_EQ(host.log().offThreadCalls(), 0u);
    }
}

// Host buffers freed by a worker and never followed by another host-thread call are returned by the
// destructor.
TEST_F(PSMemMgrTest, DestructorReturnsBuffersFreedOffTheHostThread)
{
    {
        PS_MemMgr memory(&context);
        std::vector<void *> blocks;
        for (int i = 0; i < 5; ++i)
            blocks.push_back(memory.allocate(100));
        std::thread([&] {
            for (void *p : blocks)
                memory.free(p);
        }).join();
        EXPECT_EQ(host.memory().liveBuffers(), 5u);
    }
    EXPECT_EQ(host.memory().liveBuffers(), 0u);
    EXPECT_EQ(host.memory().lockedBuffers(), 0u);
}

// Workers allocating and freeing concurrently with the host thread, each freeing some of the other
// side's blocks: exact totals at the end, no host call off the host thread (also run under the race
// detector).
TEST_F(PSMemMgrTest, ConcurrentWorkersAndHostThreadKeepExactAccounts)
{
    {
        PS_MemMgr memory(&context);
        constexpr int kWorkers = 4, kRounds = 300;
        std::vector<void *> hostBlocks;
        for (int i = 0; i < kWorkers * 20; ++i)
            hostBlocks.push_back(memory.allocate(size_t(16 + i)));
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&memory, &hostBlocks, w] {
                std::vector<void *> mine;
                for (int i = 0; i < kRounds; ++i) {
                    mine.push_back(memory.allocate(size_t(1 + (i * 37 + w) % 5000)));
                    if (i % 3 == 0) {
                        memory.free(mine.front());
                        mine.erase(mine.begin());
                    }
                }
                for (int i = 0; i < 20; ++i)
                    memory.free(hostBlocks[size_t(w * 20 + i)]);
                for (void *p : mine)
                    memory.free(p);
            });
        std::vector<void *> later;
        for (int i = 0; i < 200; ++i) {
            later.push_back(memory.allocate(size_t(64 + i)));
            if (i % 2)
                memory.free(later[size_t(i - 1)]), later[size_t(i - 1)] = nullptr;
        }
        for (std::thread &t : workers)
            t.join();
        for (void *p : later)
            memory.free(p);
        EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
    }
    EXPECT_EQ(host.memory().liveBuffers(), 0u);
    EXPECT_EQ(host.memory().bufferAllocations(), host.memory().bufferFrees());
    EXPECT_EQ(host.memory().bufferAllocations(), size_t(4 * 20 + 200));
}

} // namespace
