#include "workerpool.h"

#include <algorithm>
#include <chrono>

namespace {

// Set while a thread works blocks of a loop, so that a loop started from inside a block runs
// inline instead of waiting for threads that are all busy with the outer loop.
thread_local bool insideLoop = false;
thread_local int workerIndex = 0;

// A conjugate-gradient solve issues its loops back to back with a few scalar operations between
// them, so an idle thread looks for the next loop for a short while before it sleeps. Short: on a
// machine whose processors are all taken, spinning only steals time from the threads doing the
// work.
constexpr std::chrono::microseconds spinTime(5);

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins while waiting() holds, for at most spinTime; returns whether it still holds.
template <class Condition>
bool spinWhile(Condition waiting)
{
    if (!waiting())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + spinTime;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            pause();
            if (!waiting())
                return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
    }
}

constexpr unsigned generationShift = 2 * 20;

using Clock = std::chrono::steady_clock;

} // namespace

int WorkerPool::currentWorker()
{
    return workerIndex;
}

int WorkerPool::defaultThreadCount()
{
    const int hardware = int(std::thread::hardware_concurrency());
    return std::min(std::max(hardware - 1, 1), MaxThreads);
}

WorkerPool::WorkerPool(int threads)
{
    static_assert(generationShift == 2 * BlockBits, "counter layout");
    if (threads <= 0)
        threads = defaultThreadCount();
    threads = std::min(threads, MaxThreads);
    m_threadCount = threads;
    m_wakeCount = size_t(threads - 1);
    m_threads.reserve(size_t(threads - 1));
    for (int i = 1; i < threads; ++i)
        m_sleepers.push_back(std::make_unique<Sleeper>());
    try {
        for (int i = 1; i < threads; ++i)
            m_threads.emplace_back(&WorkerPool::threadMain, this, i);
    } catch (...) {
        m_threadCount = int(m_threads.size()) + 1;
        if (m_threads.empty())
            throw;
    }
}

WorkerPool::~WorkerPool()
{
    m_stopping.store(true, std::memory_order_release);
    for (size_t i = 0; i < m_threads.size(); ++i) {
        Sleeper &s = *m_sleepers[i];
        std::lock_guard<std::mutex> lock(s.mutex);
        s.wake.notify_one();
    }
    for (std::thread &t : m_threads)
        t.join();
}

void WorkerPool::runBlocks(size_t blocks, BlockFunction function, void *context)
{
    if (m_threads.empty() || insideLoop || blocks <= 1) {
        for (size_t k = 0; k < blocks; ++k)
            function(context, k);
        return;
    }

    std::lock_guard<std::mutex> runLock(m_runMutex);
    const Clock::time_point start = Clock::now();
    m_function = function;
    m_context = context;
    m_error = nullptr;
    m_failed.store(false, std::memory_order_relaxed);
    m_completed.store(0, std::memory_order_relaxed);
    const uint64_t generation = (m_counter.load(std::memory_order_relaxed) >> generationShift) + 1;
    // Tickets first: a thread that sees the new loop takes a ticket before it takes a block, so
    // no more threads work the loop than the loops before found worth it.
    const size_t wanted = std::min(m_wakeCount, blocks - 1);
    m_tickets.store(ptrdiff_t(wanted), std::memory_order_relaxed);
    m_counter.store(generation << generationShift | uint64_t(blocks) << BlockBits, std::memory_order_release);
    // The caller wakes the first thread only; each thread that joins wakes the next (wakeNext),
    // so the caller starts on its blocks at once. A thread checks for a new loop under its own
    // lock before it sleeps, so none that is woken misses this one.
    if (wanted > 0)
        wake(0);

    insideLoop = true;
    size_t own = 0;
    workBlocks(&own);
    insideLoop = false;
    const Clock::time_point ownDone = Clock::now();

    const auto unfinished = [&] { return m_completed.load(std::memory_order_acquire) != blocks; };
    if (spinWhile(unfinished)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return !unfinished(); });
    }
    // On a machine whose processors are all taken, waking a thread is slow, a woken thread may
    // get its processor late or lose it holding a block, and the loop waits for it. The caller's
    // own blocks tell what the loop would have cost it alone; the time the threads saved (or lost)
    // against that is summed over the loops, and each 50 µs saved lets one thread more join the
    // next loops, each 50 µs lost one fewer. Which thread runs a block changes no result.
    const Clock::time_point allDone = Clock::now();
    if (own > 0) {
        const auto alone = (ownDone - start) * ptrdiff_t(blocks) / ptrdiff_t(own);
        m_saved += alone - (allDone - start);
    } else {
        m_saved += std::chrono::microseconds(50);
    }
    constexpr std::chrono::microseconds step(50);
    if (m_saved >= step) {
        m_saved = Clock::duration::zero();
        m_wakeCount = std::min(m_wakeCount + 1, m_threads.size());
    } else if (m_saved <= -step) {
        m_saved = Clock::duration::zero();
        if (m_wakeCount > 0)
            --m_wakeCount;
    }

    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        error = m_error;
        m_error = nullptr;
    }
    if (error)
        std::rethrow_exception(error);
}

void WorkerPool::wake(size_t i)
{
    Sleeper &s = *m_sleepers[i];
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sleeping)
        s.wake.notify_one();
}

uint64_t WorkerPool::workBlocks(size_t *counted)
{
    for (;;) {
        const uint64_t taken = m_counter.fetch_add(1, std::memory_order_acq_rel);
        const size_t blocks = size_t((taken >> BlockBits) & BlockMask);
        const size_t block = size_t(taken & BlockMask);
        if (block >= blocks)
            return taken >> generationShift;
        if (counted)
            ++*counted;
        // Holding a block of this loop: its fields stay as they are until the block completes.
        if (!m_failed.load(std::memory_order_relaxed)) {
            try {
                m_function(m_context, block);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_error)
                    m_error = std::current_exception();
                m_failed.store(true, std::memory_order_relaxed);
            }
        }
        if (m_completed.fetch_add(1, std::memory_order_acq_rel) + 1 == blocks) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void WorkerPool::threadMain(int index)
{
    workerIndex = index;
    uint64_t seen = 0;
    for (;;) {
        const auto idle = [&] {
            return (m_counter.load(std::memory_order_acquire) >> generationShift) == seen
                   && !m_stopping.load(std::memory_order_acquire);
        };
        if (spinWhile(idle)) {
            Sleeper &s = *m_sleepers[size_t(index - 1)];
            std::unique_lock<std::mutex> lock(s.mutex);
            s.sleeping = true;
            s.wake.wait(lock, [&] { return !idle(); });
            s.sleeping = false;
        }
        if (m_stopping.load(std::memory_order_acquire))
            return;
        // Only as many threads as the loop has tickets for work it; the others wait for the next.
        const ptrdiff_t ticket = m_tickets.fetch_sub(1, std::memory_order_acq_rel);
        if (ticket <= 0) {
            seen = m_counter.load(std::memory_order_acquire) >> generationShift;
            continue;
        }
        // The next thread, while tickets are left.
        if (ticket > 1 && size_t(index) < m_sleepers.size())
            wake(size_t(index));
        insideLoop = true;
        seen = workBlocks(nullptr);
        insideLoop = false;
    }
}
