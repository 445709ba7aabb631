#include "workerpool.h"

#include <algorithm>
#include <chrono>

namespace {

// Set while a thread works chunks of a loop, so that a loop started from inside a chunk runs
// inline instead of waiting for threads that are all busy with the outer loop.
thread_local bool insideLoop = false;
thread_local int workerIndex = 0;

// Solves issue loops back to back (a matrix product every conjugate-gradient iteration, with a
// serial stretch of dot products between two of them), so the threads look for the next loop for
// a while before they go to sleep: waking a sleeping thread costs tens of microseconds.
constexpr std::chrono::microseconds spinTime(2000);

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins while waiting() holds, for at most spinTime.
template <class Condition>
void spinWhile(Condition waiting)
{
    if (!waiting())
        return;
    const auto deadline = std::chrono::steady_clock::now() + spinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            pause();
            if (!waiting())
                return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

} // namespace

int WorkerPool::currentWorker()
{
    return workerIndex;
}

WorkerPool::WorkerPool(int threads)
{
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    m_threadCount = threads;
    m_threads.reserve(size_t(threads - 1));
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

size_t WorkerPool::chunkCount(size_t count, size_t grain, Schedule schedule) const
{
    // Balanced: a good many chunks per thread even out uneven ones without making the counter a
    // hot spot.
    const size_t byGrain = (count + grain - 1) / grain;
    const size_t wanted = size_t(m_threadCount) * (schedule == Schedule::Fixed ? 1 : 16);
    return std::max<size_t>(1, std::min(byGrain, wanted));
}

void WorkerPool::runChunks(size_t chunks, ChunkFunction function, void *context, bool fixed)
{
    if (m_threads.empty() || insideLoop || chunks <= 1) {
        for (size_t c = 0; c < chunks; ++c)
            function(context, c);
        return;
    }

    std::lock_guard<std::mutex> runLock(m_runMutex);
    m_function = function;
    m_context = context;
    m_chunks = chunks;
    m_fixed = fixed;
    m_nextChunk.store(0, std::memory_order_relaxed);
    m_failed.store(false, std::memory_order_relaxed);
    m_error = nullptr;
    m_busyThreads.store(m_threads.size(), std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();

    insideLoop = true;
    workChunks(0);
    insideLoop = false;

    spinWhile([this] { return m_busyThreads.load(std::memory_order_acquire) != 0; });
    if (m_busyThreads.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busyThreads.load(std::memory_order_acquire) == 0; });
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

void WorkerPool::workChunks(int worker)
{
    for (size_t taken = 0;; ++taken) {
        // Fixed: this thread's own chunk only.
        const size_t chunk = m_fixed ? (taken == 0 ? size_t(worker) : m_chunks)
                                     : m_nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= m_chunks)
            return;
        if (m_failed.load(std::memory_order_relaxed))
            continue; // a chunk failed: skip the rest, the caller rethrows
        try {
            m_function(m_context, chunk);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_error)
                m_error = std::current_exception();
            m_failed.store(true, std::memory_order_relaxed);
        }
    }
}

void WorkerPool::threadMain(int index)
{
    workerIndex = index;
    uint64_t seen = 0;
    for (;;) {
        uint64_t generation = seen;
        spinWhile([&] {
            generation = m_generation.load(std::memory_order_acquire);
            return generation == seen && !m_stopping.load(std::memory_order_acquire);
        });
        if (generation == seen) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] {
                return m_stopping.load(std::memory_order_acquire)
                       || m_generation.load(std::memory_order_acquire) != seen;
            });
            generation = m_generation.load(std::memory_order_acquire);
        }
        if (m_stopping.load(std::memory_order_acquire))
            return;
        seen = generation;

        insideLoop = true;
        workChunks(workerIndex);
        insideLoop = false;

        if (m_busyThreads.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        }
    }
}
