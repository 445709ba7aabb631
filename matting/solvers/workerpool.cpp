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
// A thread that finds no block left of a loop whose last blocks other threads still run waits for
// them to finish, and so for the next loop, the same way, but for at most this long: about the
// time of a block. Waking a thread that slept through it costs more than the loops of a solve take
// (tens of microseconds on a virtual machine), so one that slept while the others finished would
// arrive late for the next loop, find little or nothing left, and sleep again.
constexpr std::chrono::microseconds finishTime(50);

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins while waiting() holds, for at most `time`; returns whether it still holds.
template <class Condition>
bool spinWhile(Condition waiting, std::chrono::microseconds time = spinTime)
{
    if (!waiting())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + time;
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
// The loop word: generation << loopShift | blocks << 8 | threads.
constexpr unsigned loopShift = 8 + 20;
constexpr uint64_t generationMask = (uint64_t(1) << (64 - generationShift)) - 1;

using Clock = std::chrono::steady_clock;

} // namespace

int WorkerPool::currentWorker() { return workerIndex; }

int WorkerPool::defaultThreadCount()
{
    const int hardware = int(std::thread::hardware_concurrency());
    return std::min(std::max(hardware - 1, 1), MaxThreads);
}

WorkerPool::WorkerPool(int threads)
{
    static_assert(generationShift == 2 * BlockBits && loopShift == 8 + BlockBits && MaxThreads < 256, "counter layout");
    if (threads <= 0)
        threads = defaultThreadCount();
    threads = std::min(threads, MaxThreads);
    m_threadCount = threads;
    m_runs.reset(new Run[size_t(threads)]);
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
    m_wakeCount = m_threads.size();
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

void WorkerPool::runBlocks(size_t blocks, size_t worth, BlockFunction function, void *context)
{
    if (m_threads.empty() || insideLoop || blocks <= 1 || worth <= 1) {
        for (size_t k = 0; k < blocks; ++k)
            function(context, k);
        return;
    }

    std::lock_guard<std::mutex> runLock(m_runMutex);
    const Clock::time_point start = Clock::now();
    // No more threads than the loops before found worth it, than the loop has blocks, or than its
    // work pays for.
    const size_t threads = 1 + std::min({m_wakeCount, blocks - 1, worth - 1});
    m_function = function;
    m_context = context;
    m_blocks = blocks;
    m_error = nullptr;
    m_failed.store(false, std::memory_order_relaxed);
    m_completed.store(0, std::memory_order_relaxed);
    const uint64_t generation = (m_loop.load(std::memory_order_relaxed) >> loopShift) + 1;
    const uint64_t tag = (generation & generationMask) << generationShift;
    for (size_t slot = 0; slot < threads; ++slot) {
        const uint64_t first = slot * blocks / threads, end = (slot + 1) * blocks / threads;
        m_runs[slot].word.store(tag | end << BlockBits | first, std::memory_order_release);
    }
    m_loop.store(generation << loopShift | uint64_t(blocks) << 8 | threads, std::memory_order_release);
    // The threads wake each other as a tree, so the caller starts on its blocks at once. A thread
    // checks for a new loop under its own lock before it sleeps, so none that is woken misses it.
    wakeChildren(0, threads);

    insideLoop = true;
    const size_t own = workBlocks(generation, 0, threads);
    insideLoop = false;
    const Clock::time_point ownDone = Clock::now();

    const auto unfinished = [&] { return m_completed.load(std::memory_order_acquire) != blocks; };
    if (spinWhile(unfinished, finishTime)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return !unfinished(); });
    }
    // On a machine whose processors are all taken, waking a thread is slow, a woken thread may
    // get its processor late or lose it holding a block, and the loop waits for it. The caller's
    // own blocks tell what the loop would have cost it alone; the time the threads saved (or lost)
    // against that is summed over the loops, and each 50 µs saved lets one thread more join the
    // next loops, each 50 µs lost one fewer. A loop the caller runs alone tells nothing about the
    // threads, so while fewer join than the pool has, one more is let in now and then to find out
    // whether they pay again (the load that kept them out may have gone). Which thread runs a
    // block changes no result.
    const Clock::time_point allDone = Clock::now();
    if (own > 0) {
        const auto alone = (ownDone - start) * ptrdiff_t(blocks) / ptrdiff_t(own);
        m_saved += alone - (allDone - start);
    } else {
        m_saved += std::chrono::microseconds(50);
    }
    constexpr std::chrono::microseconds step(50), retry(2000);
    if (m_saved >= step) {
        m_saved = Clock::duration::zero();
        m_wakeCount = std::min(m_wakeCount + 1, m_threads.size());
        m_wakeChanged = allDone;
    } else if (m_saved <= -step) {
        m_saved = Clock::duration::zero();
        if (m_wakeCount > 0)
            --m_wakeCount;
        m_wakeChanged = allDone;
    } else if (m_wakeCount < m_threads.size() && allDone - m_wakeChanged >= retry) {
        ++m_wakeCount;
        m_wakeChanged = allDone;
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

void WorkerPool::wakeChildren(size_t slot, size_t threads)
{
    // The caller wakes thread 1 only (a wake costs the waker a system call that can take longer
    // than a short loop); thread i wakes threads 2i and 2i + 1.
    const size_t first = slot == 0 ? 1 : 2 * slot, last = slot == 0 ? 1 : 2 * slot + 1;
    for (size_t child = first; child <= last && child < threads; ++child) {
        Sleeper &s = *m_sleepers[child - 1];
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.sleeping)
            s.wake.notify_one();
    }
}

size_t WorkerPool::workBlocks(uint64_t generation, size_t slot, size_t threads)
{
    const uint64_t tag = generation & generationMask;
    size_t ran = 0;
    // Blocks done are counted once per thread and loop, not once per block, so that the threads do
    // not queue for the counter's cache line after every block.
    const auto complete = [&](size_t done) {
        const size_t blocks = m_blocks;
        if (m_completed.fetch_add(done, std::memory_order_acq_rel) + done == blocks) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        }
    };
    for (size_t k = 0; k < threads; ++k) {
        std::atomic<uint64_t> &word = m_runs[(slot + k) % threads].word;
        for (;;) {
            // A look first, so that threads done with their own runs do not keep writing the
            // cache lines of runs already empty.
            const uint64_t seen = word.load(std::memory_order_relaxed);
            if ((seen >> generationShift) != tag || (seen & BlockMask) >= ((seen >> BlockBits) & BlockMask))
                break;
            const uint64_t taken = word.fetch_add(1, std::memory_order_acq_rel);
            const size_t end = size_t((taken >> BlockBits) & BlockMask);
            const size_t block = size_t(taken & BlockMask);
            if (block >= end)
                break;
            // Holding a block: the loop's fields stay as they are until it is counted complete.
            // A thread that has counted no block of its loop yet may find that loop ended and take
            // a block of a later one.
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
            if ((taken >> generationShift) != tag) {
                complete(1); // a later loop's block: the thread's main loop turns to that loop
                return 0;
            }
            ++ran;
        }
    }
    if (ran > 0)
        complete(ran);
    return ran;
}

void WorkerPool::threadMain(int index)
{
    workerIndex = index;
    uint64_t seen = 0;
    for (;;) {
        const auto idle = [&] {
            return (m_loop.load(std::memory_order_acquire) >> loopShift) == seen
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
        const uint64_t loop = m_loop.load(std::memory_order_acquire);
        seen = loop >> loopShift;
        const size_t threads = size_t(loop & 0xff);
        // A loop that leaves this thread out: wait for the next.
        if (size_t(index) >= threads)
            continue;
        wakeChildren(size_t(index), threads);
        insideLoop = true;
        workBlocks(seen, size_t(index), threads);
        insideLoop = false;
        // No block left to take: while the others finish theirs, and before the idle wait above.
        const size_t blocks = size_t((loop >> 8) & BlockMask);
        spinWhile(
            [&] {
                return (m_loop.load(std::memory_order_acquire) >> loopShift) == seen
                    && m_completed.load(std::memory_order_acquire) < blocks;
            },
            finishTime);
    }
}
