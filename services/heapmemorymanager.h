#pragma once

#include "memorymanager.h"

// The memory manager of the stand-in host, the tests and the benchmarks: blocks from the process
// heap, each behind a small header that records its requested size so currentBytes stays exact.
// Thread-safe; blocks may be freed on any thread.
class HeapMemoryManager : public MemoryManager {
public:
    HeapMemoryManager() = default;
    ~HeapMemoryManager() override = default;

    void *allocate(size_t bytes) override;
    void free(void *block) override;

    // Header in front of every block; keeps the caller's pointer aligned for any scalar type.
    static constexpr size_t HeaderBytes = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;
};
