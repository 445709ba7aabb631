/*
 * Wraps the heap manager's allocate and free with counters, a map of live blocks and two ways to
 * make an allocation fail. One mutex guards all that state and is let go while the heap manager
 * itself runs. An injected failure throws before the heap or the counters are touched, and free
 * passes on only blocks that it finds in the map.
 */
#include "countingmemorymanager.h"

#include <new>
#include <stdexcept>

void *CountingMemoryManager::allocate(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After failOnAllocation(3) two calls bring the count to 2 and 1 and succeed; the third
        // reaches 0 and throws. At 0 the first test stops the decrement, so it fires once and
        // never wraps.
        if (m_failCountdown > 0 && --m_failCountdown == 0)
            throw std::bad_alloc();
        if (m_failingThread != std::thread::id() && m_failingThread == std::this_thread::get_id())
            throw std::bad_alloc();
    }
    void *block = HeapMemoryManager::allocate(bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_allocations;
    m_live[block] = bytes;
    return block;
}

void CountingMemoryManager::free(void *block)
{
    if (!block)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frees;
        if (m_recordingFreeThreads)
            m_freeThreads.push_back(std::this_thread::get_id());
        auto it = m_live.find(block);
        if (it == m_live.end()) {
            // Not ours, or freed twice: record it and keep the heap intact.
            ++m_badFrees;
            return;
        }
        // Erased before the heap gets the block back: afterwards another thread could be given the
        // same address, and this erase would drop its entry.
        m_live.erase(it);
    }
    HeapMemoryManager::free(block);
}

void CountingMemoryManager::failOnAllocation(size_t k)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failCountdown = k;
}

void CountingMemoryManager::failOnThread(std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failingThread = thread;
}

size_t CountingMemoryManager::allocations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations;
}

size_t CountingMemoryManager::frees() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frees;
}

size_t CountingMemoryManager::liveBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.size();
}

size_t CountingMemoryManager::badFrees() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badFrees;
}

void CountingMemoryManager::recordFreeThreads()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordingFreeThreads = true;
}

std::vector<std::thread::id> CountingMemoryManager::freeThreads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_recordingFreeThreads)
        throw std::logic_error("CountingMemoryManager::freeThreads without recordFreeThreads()");
    return m_freeThreads;
}
