/*
 * Checks how the heap manager registers itself, counts the bytes in use and reports requests it
 * cannot meet. The byte counter is static and shared, so the tests compare it with a value read at
 * their start instead of with zero.
 */
#include "services/heapmemorymanager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

namespace {

TEST(MemoryManager, RegistersTheLatestAndForgetsOnDestruction)
{
    EXPECT_EQ(MemoryManager::instance(), nullptr);
    {
        HeapMemoryManager first;
        EXPECT_EQ(MemoryManager::instance(), &first);
        {
            HeapMemoryManager second;
            EXPECT_EQ(MemoryManager::instance(), &second);
        }
        // The destructor clears the pointer whatever it pointed to.
        EXPECT_EQ(MemoryManager::instance(), nullptr);
    }
    EXPECT_EQ(MemoryManager::instance(), nullptr);
}

TEST(HeapMemoryManager, CountsRequestedBytesExactly)
{
    HeapMemoryManager memory;
    const int64_t before = MemoryManager::currentBytes.load();
    void *a = memory.allocate(1000);
    void *b = memory.allocate(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << "a zero-byte request still gives a usable block";
    EXPECT_EQ(MemoryManager::currentBytes.load(), before + 1000);
    // Blocks are aligned for any scalar type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    memory.free(a);
    memory.free(b);
    EXPECT_EQ(MemoryManager::currentBytes.load(), before);
    memory.free(nullptr);
    EXPECT_EQ(MemoryManager::currentBytes.load(), before);
}

TEST(HeapMemoryManager, UnservableRequestIsBadAlloc)
{
    HeapMemoryManager memory;
    const int64_t before = MemoryManager::currentBytes.load();
    // Within 4 bytes of the largest size_t, a few bytes of bookkeeping added to the request would
    // wrap round to a tiny size. Half the range does not wrap but is more than the system can
    // supply. Neither failure may leave a trace in the counter.
    EXPECT_THROW(memory.allocate(std::numeric_limits<size_t>::max() - 4), std::bad_alloc);
    EXPECT_THROW(memory.allocate(std::numeric_limits<size_t>::max() / 2), std::bad_alloc);
    EXPECT_EQ(MemoryManager::currentBytes.load(), before);
}

} // namespace
