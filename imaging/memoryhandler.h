#pragma once

#include <cstddef>

namespace kv {

// Allocator of raster pixel blocks. The one process-wide instance is reached through
// kv::memoryHandler() and may be called from any thread. allocate() never returns null: failure
// raises the implementation's exception (std::bad_alloc).
class MemoryHandler {
public:
    virtual void *allocate(size_t bytes) = 0;
    virtual void free(void *block) = 0;

protected:
    // Never deleted through this interface: the one instance lives for the whole process.
    ~MemoryHandler() = default;
};

// The process-wide handler: a function-local static made on first use and never destroyed. It is
// defined by the layer that owns the memory manager (it forwards to MemoryManager::instance()).
MemoryHandler *memoryHandler();

} // namespace kv
