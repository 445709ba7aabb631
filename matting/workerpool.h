#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// A small reusable pool of std::threads for the solvers' data-parallel loops: weight tiles, the
// data term, matrix products. A loop is cut into chunks that the calling thread and the pool's
// threads take from a shared counter; every chunk writes its own outputs, so the results do not
// depend on the thread count or on which thread took which chunk. One thread count of 1 runs
// everything on the caller, with no thread started.
//
// Owned by whoever drives the solvers (the processing worker, a benchmark, a test). run() may be
// called from any one thread at a time (callers are serialised); a run() issued from inside a
// chunk runs its chunks inline on that thread. The first exception a chunk throws is rethrown to
// the caller once every chunk has finished or been skipped.
class WorkerPool {
public:
    // threads: total threads working a loop, the caller included; 0 means one per hardware thread.
    explicit WorkerPool(int threads = 1);
    ~WorkerPool();

    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threadCount() const { return m_threadCount; }
    // Index of the calling thread within the pool whose loop it is working: 0 for the thread that
    // called run (and for any thread outside a loop), 1.. for the pool's own threads. Lets a chunk
    // pick per-thread scratch.
    static int currentWorker();

    // How a loop's chunks go to the threads. Balanced: many chunks taken from a shared counter,
    // for items of uneven cost. Fixed: one contiguous chunk per thread, the same chunk to the same
    // thread every time, for even items that a loop reads again and again (the matrix products of a
    // solve): each thread then finds its part of the data still in its own cache.
    enum class Schedule { Balanced, Fixed };

    // Calls body(begin, end) over [0, count) cut into chunks of at least `grain` items.
    template <class Body>
    void forRange(size_t count, size_t grain, Body &&body, Schedule schedule = Schedule::Balanced)
    {
        if (count == 0)
            return;
        if (grain == 0)
            grain = 1;
        const size_t chunks = chunkCount(count, grain, schedule);
        const size_t size = (count + chunks - 1) / chunks;
        auto call = [&](size_t chunk) {
            const size_t begin = chunk * size;
            const size_t end = begin + size < count ? begin + size : count;
            if (begin < end)
                body(begin, end);
        };
        runChunks(chunks, &invoke<decltype(call)>, &call, schedule == Schedule::Fixed);
    }

    // A null pool means serial: the helper keeps call sites free of branches.
    template <class Body>
    static void forRange(WorkerPool *pool, size_t count, size_t grain, Body &&body,
                         Schedule schedule = Schedule::Balanced)
    {
        if (pool) {
            pool->forRange(count, grain, body, schedule);
        } else if (count) {
            body(size_t(0), count);
        }
    }

private:
    using ChunkFunction = void (*)(void *context, size_t chunk);

    template <class Call>
    static void invoke(void *context, size_t chunk)
    {
        (*static_cast<Call *>(context))(chunk);
    }

    size_t chunkCount(size_t count, size_t grain, Schedule schedule) const;
    void runChunks(size_t chunks, ChunkFunction function, void *context, bool fixed);
    void workChunks(int worker);
    void threadMain(int index);

    int m_threadCount = 1;
    std::vector<std::thread> m_threads;

    std::mutex m_runMutex; // serialises callers of runChunks
    std::mutex m_mutex;    // sleeping and waking; guards m_error
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // A new loop is published by storing its fields and then bumping m_generation (release); a
    // thread that sees the new generation (acquire) reads them. The caller does not return, and so
    // does not publish again, before every thread has counted itself out of m_busyThreads.
    std::atomic<uint64_t> m_generation{0};
    std::atomic<size_t> m_busyThreads{0};
    std::atomic<bool> m_stopping{false};

    ChunkFunction m_function = nullptr;
    void *m_context = nullptr;
    size_t m_chunks = 0;
    bool m_fixed = false;
    std::atomic<size_t> m_nextChunk{0};
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_error;
};
