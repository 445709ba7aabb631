#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small reusable pool of std::threads for the solvers' data-parallel loops: weight tiles, the
// data term, matrix products, vector updates and their sums.
//
// A loop over [0, count) is cut into blocks of exactly `block` items (the last one shorter): the
// bounds depend on the count and the block size only, never on the thread count. The blocks are
// dealt out in contiguous runs, one run per thread of the loop, so that a thread finds the data of
// its blocks in its own cache when the next loop over the same vectors comes; each run is a shared
// atomic counter, and a thread that has finished its own run takes the next blocks of the others',
// the calling thread included, so a thread that the system preempts holds up no more than the
// block it holds. Every block writes its own outputs, and a sum (sumBlocks) is added up block by
// block and the block sums combined in block order: the results are the same bits for 1 or N
// threads.
//
// A loop runs on no more threads than its work pays for: at most one per block, and at most one
// per `perThread` items when the caller gives that (a vector update of a hundred thousand floats
// is over before a dozen threads have woken). The threads a loop leaves out stay asleep.
// Idle threads look for a next loop for a few microseconds and then sleep on a condition variable,
// so a pool between solves, or on a machine whose processors are all busy, burns nothing; a loop
// wakes its sleeping threads as a tree (the caller two, each of them two more), so no one thread
// wakes them all in turn. While the threads cost a caller more time than they save it (on a
// machine whose processors are all taken), fewer of them join its loops.
//
// Owned by whoever drives the solvers (the processing worker, a benchmark, a test). run() may be
// called from any one thread at a time (callers are serialised); a loop issued from inside a block
// runs its blocks inline on that thread, in order. The first exception a block throws is rethrown
// to the caller once every block has finished or been skipped.
class WorkerPool {
public:
    // The most threads a pool starts, whatever it is asked for.
    static constexpr int MaxThreads = 64;

    // threads: total threads working a loop, the caller included; 0 means defaultThreadCount().
    explicit WorkerPool(int threads = 1);
    ~WorkerPool();

    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // One thread per hardware thread less one, left to the GUI thread (and so to the host), at
    // least 1 and at most MaxThreads.
    static int defaultThreadCount();

    int threadCount() const { return m_threadCount; }
    // Index of the calling thread within the pool whose loop it is working: 0 for the thread that
    // called run (and for any thread outside a loop), 1.. for the pool's own threads. Lets a block
    // pick per-thread scratch.
    static int currentWorker();

    // Calls body(begin, end) for every block [k·block, min((k + 1)·block, count)). perThread:
    // the fewest items worth a thread of their own (0: any block is).
    template <class Body>
    void forRange(size_t count, size_t block, Body &&body, size_t perThread = 0)
    {
        if (count == 0)
            return;
        block = blockSize(count, block);
        const size_t blocks = (count + block - 1) / block;
        auto call = [&](size_t k) {
            const size_t begin = k * block;
            body(begin, begin + block < count ? begin + block : count);
        };
        const size_t worth = perThread ? (count + perThread - 1) / perThread : blocks;
        runBlocks(blocks, worth, &invoke<decltype(call)>, &call);
    }

    // A null pool means serial: one call over the whole range (a loop whose blocks only write
    // their own outputs gives the same result either way).
    template <class Body>
    static void forRange(WorkerPool *pool, size_t count, size_t block, Body &&body, size_t perThread = 0)
    {
        if (pool) {
            pool->forRange(count, block, body, perThread);
        } else if (count) {
            body(size_t(0), count);
        }
    }

    // Σ over the blocks of body(begin, end) (each block's own sum, a float), the block sums added
    // in block order. The same blocks and the same order with or without a pool.
    template <class Body>
    static float sumBlocks(WorkerPool *pool, size_t count, size_t block, Body &&body, size_t perThread = 0)
    {
        if (count == 0)
            return 0.0f;
        block = blockSize(count, block);
        const size_t blocks = (count + block - 1) / block;
        float small[256];
        std::vector<float> large;
        float *partial = small;
        if (blocks > 256) {
            large.resize(blocks);
            partial = large.data();
        }
        auto call = [&](size_t begin, size_t end) {
            for (size_t k = begin / block; begin < end; ++k, begin += block)
                partial[k] = body(begin, begin + block < end ? begin + block : end);
        };
        if (pool)
            pool->forRange(count, block, call, perThread);
        else
            call(0, count);
        float sum = 0.0f;
        for (size_t k = 0; k < blocks; ++k)
            sum += partial[k];
        return sum;
    }

    // The block size a loop over count items asked for `block` runs with: at least 1, and grown
    // so that a loop has at most about busyBlocks blocks (threads that take thousands of tiny
    // blocks from one counter queue for its cache line). Depends on its arguments only.
    static size_t blockSize(size_t count, size_t block)
    {
        if (block == 0)
            block = 1;
        if (count / block > busyBlocks)
            block = (count + busyBlocks - 1) / busyBlocks;
        return block;
    }

private:
    using BlockFunction = void (*)(void *context, size_t block);

    // Each run of blocks is one word: the loop's generation, the run's end and its next block, so
    // that a thread learns all three from the one atomic operation that takes a block, and one
    // that comes late from an earlier loop either finds the run empty or takes a block of the
    // current loop (whose fields it then sees).
    static constexpr unsigned BlockBits = 20;
    static constexpr uint64_t BlockMask = (uint64_t(1) << BlockBits) - 1;
    static constexpr size_t busyBlocks = 4096;
    static_assert(busyBlocks + 2 * MaxThreads < BlockMask, "block numbers fit the counter");

    template <class Call>
    static void invoke(void *context, size_t block)
    {
        (*static_cast<Call *>(context))(block);
    }

    // worth: the most threads the loop's work pays for.
    void runBlocks(size_t blocks, size_t worth, BlockFunction function, void *context);
    // Takes and runs blocks of loop `generation` of `threads` threads, its own run `slot` first,
    // then the others' in turn, until none is left; returns the blocks it ran.
    size_t workBlocks(uint64_t generation, size_t slot, size_t threads);
    // Wakes the pool threads that thread `slot` of a loop of `threads` threads wakes.
    void wakeChildren(size_t slot, size_t threads);
    void threadMain(int index);

    // Where one pool thread sleeps: a lock and a condition of its own, so that waking the threads
    // of a loop makes none of them queue for a lock shared with the others.
    struct Sleeper {
        std::mutex mutex;
        std::condition_variable wake;
        bool sleeping = false; // guarded by mutex
    };
    // One run of blocks, on a cache line of its own.
    struct alignas(64) Run {
        std::atomic<uint64_t> word{0}; // generation << 2·BlockBits | end << BlockBits | next
    };

    int m_threadCount = 1;
    std::vector<std::thread> m_threads;
    std::vector<std::unique_ptr<Sleeper>> m_sleepers; // one per pool thread, index − 1
    std::unique_ptr<Run[]> m_runs; // one per thread

    std::mutex m_runMutex; // serialises callers of runBlocks
    size_t m_wakeCount = 0; // threads a loop lets join; the caller's, under m_runMutex
    std::chrono::steady_clock::duration m_saved{}; // time the threads saved, since m_wakeCount last changed
    std::chrono::steady_clock::time_point m_wakeChanged{}; // when it last changed
    std::mutex m_mutex; // the caller's wait for the last block; guards m_error
    std::condition_variable m_done;

    // generation << 28 | blocks << 8 | threads of the loop. Stored (release) by the caller once the loop's fields
    // and runs are written. The caller writes the fields again only after every block of the loop
    // has completed, and a thread reads them only while it holds a block of the loop.
    std::atomic<uint64_t> m_loop{0};
    std::atomic<size_t> m_completed{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_failed{false};
    BlockFunction m_function = nullptr;
    void *m_context = nullptr;
    size_t m_blocks = 0;
    std::exception_ptr m_error;
};
