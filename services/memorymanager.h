#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The allocator of all large working memory: raster pixel blocks (through kv::memoryHandler) and
// the solvers' buffers. One implementation object is registered at a time (the latest constructed);
// it is installed before any worker thread starts and removed after all have stopped. allocate()
// and free() may be called from any thread; allocate() never returns null (std::bad_alloc).
class MemoryManager {
public:
    MemoryManager();
    virtual ~MemoryManager();

    virtual void *allocate(size_t bytes) = 0;
    // Returns a block from allocate() of this manager; null is ignored.
    virtual void free(void *block) = 0;

    static MemoryManager *instance();

    // Hands the free memory the C heap keeps back to the system (where the C library can; every
    // manager's blocks and the engine's small allocations come from that heap). Costs a walk of
    // the heap: call it when a burst of work is over, not on every free.
    static void releaseFreeMemory();

    // Bytes handed out and not yet returned (requested sizes, headers not counted). A statistic
    // only: nothing refuses an allocation because of it.
    static std::atomic<int64_t> currentBytes;

private:
    Q_DISABLE_COPY(MemoryManager)
    static MemoryManager *s_instance;
};
