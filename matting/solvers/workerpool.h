#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small reusable pool of std::threads for the solvers' data-parallel loops: weight tiles, the
// data term, matrix products, vector updates and their sums.
//
// A loop over [0, count) is cut into blocks of exactly `block` items (the last one shorter): the
// bounds depend on the count and the block size only, never on the thread count. Whichever thread
// is free takes the next block from one shared atomic counter, the calling thread included, so a
// thread that the system preempts holds up no more than the block it holds. Every block writes its
// own outputs, and a sum (sumBlocks) is added up block by block and the block sums combined in
// block order: the results are the same bits for 1 or N threads.
//
// Idle threads look for a next loop for a few microseconds and then sleep on a condition variable,
// so a pool between solves, or on a machine whose processors are all busy, burns nothing. While
// the threads cost a caller more time than they save it (on a machine whose processors are all
// taken), fewer of them join its loops.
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

    // Calls body(begin, end) for every block [k·block, min((k + 1)·block, count)).
    template <class Body>
    void forRange(size_t count, size_t block, Body &&body)
    {
        if (count == 0)
            return;
        block = blockSize(count, block);
        const size_t blocks = (count + block - 1) / block;
        auto call = [&](size_t k) {
            const size_t begin = k * block;
            body(begin, begin + block < count ? begin + block : count);
        };
        runBlocks(blocks, &invoke<decltype(call)>, &call);
    }

    // A null pool means serial: one call over the whole range (a loop whose blocks only write
    // their own outputs gives the same result either way).
    template <class Body>
    static void forRange(WorkerPool *pool, size_t count, size_t block, Body &&body)
    {
        if (pool) {
            pool->forRange(count, block, body);
        } else if (count) {
            body(size_t(0), count);
        }
    }

    // Σ over the blocks of body(begin, end) (each block's own sum, a float), the block sums added
    // in block order. The same blocks and the same order with or without a pool.
    template <class Body>
    static float sumBlocks(WorkerPool *pool, size_t count, size_t block, Body &&body)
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
            pool->forRange(count, block, call);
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

    // The shared counter holds the loop's generation, its block count and the next block to take
    // in one word, so that a thread learns all three from the one atomic operation that takes a
    // block, and a thread late from an earlier loop can never take a block of it after it ended.
    static constexpr unsigned BlockBits = 20;
    static constexpr uint64_t BlockMask = (uint64_t(1) << BlockBits) - 1;
    static constexpr size_t busyBlocks = 4096;
    static_assert(busyBlocks + 1 + MaxThreads < BlockMask, "block numbers fit the counter");

    template <class Call>
    static void invoke(void *context, size_t block)
    {
        (*static_cast<Call *>(context))(block);
    }

    void runBlocks(size_t blocks, BlockFunction function, void *context);
    // Takes and runs blocks of the current loop until none is left, counting them into *counted
    // (when given); returns the generation seen.
    uint64_t workBlocks(size_t *counted);
    // Wakes pool thread i + 1 if it sleeps.
    void wake(size_t i);
    void threadMain(int index);

    // Where one pool thread sleeps: a lock and a condition of its own, so that waking the threads
    // of a loop makes none of them queue for a lock shared with the others.
    struct Sleeper {
        std::mutex mutex;
        std::condition_variable wake;
        bool sleeping = false; // guarded by mutex
    };

    int m_threadCount = 1;
    std::vector<std::thread> m_threads;
    std::vector<std::unique_ptr<Sleeper>> m_sleepers; // one per pool thread, index − 1

    std::mutex m_runMutex; // serialises callers of runBlocks
    size_t m_wakeCount = 0; // threads a loop lets join; the caller's, under m_runMutex
    std::chrono::steady_clock::duration m_saved{}; // time the threads saved, since m_wakeCount last changed
    std::mutex m_mutex;    // the caller's wait for the last block; guards m_error
    std::condition_variable m_done;

    // generation << 2·BlockBits | blocks << BlockBits | next block. Stored (release) by the caller
    // once the loop's fields below are written; every take is a fetch_add (acquire). The caller
    // writes the fields again only after every block of the loop has completed, and a thread reads
    // them only while it holds a block of the loop.
    std::atomic<uint64_t> m_counter{0};
    std::atomic<size_t> m_completed{0};
    std::atomic<ptrdiff_t> m_tickets{0}; // threads that may still join the current loop
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_failed{false};
    BlockFunction m_function = nullptr;
    void *m_context = nullptr;
    std::exception_ptr m_error;
};
