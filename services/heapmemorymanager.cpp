/*
 * Takes blocks from malloc and keeps each requested size in front, so that free can subtract
 * exactly what allocate added.
 */
#include "heapmemorymanager.h"

#include <cstdlib>
#include <limits>
#include <new>

void *HeapMemoryManager::allocate(size_t bytes)
{
    // Without this test the sum below could wrap round and yield a block far too small.
    if (bytes > std::numeric_limits<size_t>::max() - HeaderBytes)
        throw std::bad_alloc();
    auto *block = static_cast<unsigned char *>(std::malloc(bytes + HeaderBytes));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<size_t *>(block) = bytes;
    currentBytes.fetch_add(int64_t(bytes), std::memory_order_relaxed);
    return block + HeaderBytes;
}

void HeapMemoryManager::free(void *p)
{
    if (!p)
        return;
    auto *block = static_cast<unsigned char *>(p) - HeaderBytes;
    currentBytes.fetch_sub(int64_t(*reinterpret_cast<size_t *>(block)), std::memory_order_relaxed);
    std::free(block);
}
