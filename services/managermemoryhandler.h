#pragma once

#include "imaging/memoryhandler.h"

// The kv::MemoryHandler behind kv::memoryHandler(): forwards every raster allocation to the
// current MemoryManager, whichever flavour is installed. A memory manager must exist whenever a
// raster allocates or frees pixel memory; without one, allocation raises std::bad_alloc.
class ManagerMemoryHandler final : public kv::MemoryHandler {
public:
    void *allocate(size_t bytes) override;
    void free(void *block) override;

private:
    friend kv::MemoryHandler *kv::memoryHandler();
    ManagerMemoryHandler() = default;
    ~ManagerMemoryHandler() = default; // lives for the whole process
};
