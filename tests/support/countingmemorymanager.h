#pragma once

#include "services/heapmemorymanager.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Test double of the memory manager: heap blocks, with every allocation and free counted (and the
// live blocks' sizes kept) so tests can prove a block was freed exactly once, on request the thread
// of every free, and with injectable failures: the k-th allocation from now, or every allocation
// on one thread, raises std::bad_alloc. Thread-safe.
class CountingMemoryManager : public HeapMemoryManager {
public:
    CountingMemoryManager() = default;
    ~CountingMemoryManager() override = default;

    void *allocate(size_t bytes) override;
    void free(void *block) override;

    // The k-th allocate() from now (1 = the next one) fails; 0 turns failure off.
    void failOnAllocation(size_t k);
    // Every allocate() on that thread fails until this is called with a default id.
    void failOnThread(std::thread::id thread);

    size_t allocations() const;
    size_t frees() const;
    size_t liveBlocks() const;
    // Frees of blocks this manager did not hand out or had already taken back (double frees).
    size_t badFrees() const;
    // From now on, the thread of every free is kept, for the tests that check where blocks are
    // freed. Off by default: the list only grows, and a long run would hold one entry a free.
    void recordFreeThreads();
    // Threads on which blocks were freed since recordFreeThreads(), in order. Throws
    // std::logic_error when recording was never turned on, so that a check over the list cannot
    // pass for want of entries.
    std::vector<std::thread::id> freeThreads() const;

private:
    mutable std::mutex m_mutex;
    std::map<const void *, size_t> m_live;
    size_t m_allocations = 0;
    size_t m_frees = 0;
    size_t m_badFrees = 0;
    size_t m_failCountdown = 0;
    std::thread::id m_failingThread;
    bool m_recordingFreeThreads = false;
    std::vector<std::thread::id> m_freeThreads;
};
