#include "implicitmatrix.h"

#include "solverbuffer.h"
#include "workerpool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

float blockDot(const float *a, const float *b, size_t count)
{
    // Eight independent sums: the loop runs as two vector lanes of four, and each partial sum
    // still adds its elements in index order.
    float s[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (size_t k = 0; k < 8; ++k)
            s[k] += a[i + k] * b[i + k];
    for (size_t k = 0; i < count; ++i, ++k)
        s[k] += a[i] * b[i];
    float sum = 0.0f;
    for (float v : s)
        sum += v;
    return sum;
}

float dotProduct(int n, const float *a, const float *b, WorkerPool *pool)
{
    if (n <= 0)
        return 0.0f;
    return WorkerPool::sumBlocks(pool, size_t(n), vectorBlockFor(size_t(n)),
                                 [&](size_t begin, size_t end) { return blockDot(a + begin, b + begin, end - begin); });
}

float squaredNorm(int n, const float *a, WorkerPool *pool) { return dotProduct(n, a, a, pool); }

namespace {

// The least work worth a thread of its own, in elements summed over the systems: a solve of fewer
// is over before more threads would have joined its passes. One count for every pass of a solve,
// so that its threads stay the same from pass to pass and keep looking for the next one instead of
// falling asleep between.
constexpr size_t elementsPerThread = 4096;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// One system's vectors (in the solve's scratch block) and the scalars of its iteration. `sum` is
// what the latest pass summed for it; `spread` says that its matrix has already been handed the
// vector the next product multiplies.
struct SystemState {
    float *r, *p, *q, *t;
    float rho = 0, result = 0, sum = 0, alpha = 0, beta = 0;
    int limit = 0, performed = 0;
    bool active = false, spread = false;
};

// The passes of the conjugate-gradient iteration over the vectors, and how they are scheduled.
// Each pass works on every system still iterating (the live ones), in blocks on the pool, and
// ends with the sum its step needs, left in each live system's `sum`. An iteration takes two:
// the product (p = r + β·p, its spread and q = A·p with p·q) and the updates (x, r with r·r). A
// block's product needs only the spread p of the blocks its matrix rows reach (reads()); a block
// takes the p update of each of those from a flag of its own, doing it at once when no thread has
// yet, waiting for it when one is on it, so the pass has no barrier between update and product. A
// matrix that cannot tell what it reads spreads every block first, one pass more; any other matrix
// multiplies whole. The sums are added in block order, so the thread count changes no bit.
class ConjugateGradientPasses {
public:
    ConjugateGradientPasses(int n, ConjugateGradientSystem *solved, size_t systemCount, MemoryManager *memory,
                            WorkerPool *threads, size_t unknownsPerThread);

    SystemState &operator[](size_t c) { return state[c]; }
    // The systems the passes work on: at first every one, then those gather() found active.
    const std::vector<size_t> &live() const { return liveSystems; }
    // The active systems become the live ones; false when none is left.
    bool gather();

    // r = b − A·x and r·r, and at the start p = r.
    void residual(bool start);
    // p = r + β·p (not in the first iteration, where p = r), q = A·p and p·q.
    void product(bool update);
    // x = x + α·p, r = r − α·q and r·r.
    void step();
    // x = x + α·p, then r = b − A·x from it afresh and r·r.
    void restart();

private:
    // One pass: body(k, begin, end, partial) works on block k and leaves one sum per live system
    // in partial[0..live); the sums of the blocks are added in block order into sums.
    template <class Body>
    void sumPass(Body &&body);
    // y_c = A_c·v_c for the live systems, every block spread first, then then(c, begin, end) in
    // the same pass; the sums it returns land in each system's sum.
    template <class Vector, class Target, class Then>
    void productPass(Vector vector, Target target, Then &&then);
    // p = r + β·p over [begin, end) for the live systems (unless `update` is false), and its spread
    // when the matrix is blocked.
    void updateDirection(bool update, size_t begin, size_t end);
    // The product pass of a blocked matrix that tells what it reads: each block's p update and
    // spread done once, by whichever thread needs it first.
    void localProduct(bool update);

    const size_t count;
    const size_t m;
    ConjugateGradientSystem *const systems;
    WorkerPool *const pool;
    ScratchBlock scratch;
    std::vector<SystemState> state;
    size_t block = 0, blocks = 0;
    std::vector<size_t> liveSystems;
    std::vector<float> partial, sums;
    size_t perThread = 0;
    bool blocked = false, local = false;
    // Which blocks' spread each block's product reads: [needFirst[k], needLast[k]].
    std::vector<size_t> needFirst, needLast;
    // Per block: pass << 1 once a thread has taken its p update, pass << 1 | 1 once it is done.
    std::unique_ptr<std::atomic<uint32_t>[]> updated;
    uint32_t pass = 0;
};

ConjugateGradientPasses::ConjugateGradientPasses(int n, ConjugateGradientSystem *solved, size_t systemCount,
                                                 MemoryManager *memory, WorkerPool *threads, size_t unknownsPerThread)
    : count(n > 0 ? size_t(n) : 0), m(systemCount), systems(solved), pool(threads),
      scratch(memory, 4 * systemCount * count * sizeof(float)), state(systemCount)
{
    for (size_t c = 0; c < m; ++c) {
        SystemState &s = state[c];
        s.r = scratch.as<float>() + 4 * c * count;
        s.p = s.r + count;
        s.q = s.p + count;
        s.t = s.q + count;
    }
    block = WorkerPool::blockSize(count, vectorBlockFor(count));
    blocks = count ? (count + block - 1) / block : 0;
    liveSystems.reserve(m);
    partial.resize(blocks * m);
    sums.resize(m);
    perThread = unknownsPerThread ? unknownsPerThread : std::max<size_t>(elementsPerThread / std::max<size_t>(m, 1), 1);

    blocked = count > 0;
    for (size_t c = 0; c < m; ++c)
        blocked = blocked && systems[c].A->blocked();
    local = blocked;
    needFirst.resize(local ? blocks : 0);
    needLast.resize(local ? blocks : 0);
    for (size_t k = 0; local && k < blocks; ++k) {
        const size_t begin = k * block, end = std::min(begin + block, count);
        size_t lo = k, hi = k;
        for (size_t c = 0; c < m && local; ++c) {
            size_t first = 0, last = 0;
            local = systems[c].A->reads(begin, end, &first, &last);
            if (local && first < last) {
                lo = std::min(lo, first / block);
                hi = std::max(hi, std::min(last - 1, count - 1) / block);
            }
        }
        needFirst[k] = lo;
        needLast[k] = hi;
    }
    updated.reset(local ? new std::atomic<uint32_t>[blocks] : nullptr);
    for (size_t k = 0; local && k < blocks; ++k)
        updated[k].store(0, std::memory_order_relaxed);

    for (size_t c = 0; c < m; ++c)
        liveSystems.push_back(c);
}

bool ConjugateGradientPasses::gather()
{
    liveSystems.clear();
    for (size_t c = 0; c < m; ++c)
        if (state[c].active)
            liveSystems.push_back(c);
    return !liveSystems.empty();
}

template <class Body>
void ConjugateGradientPasses::sumPass(Body &&body)
{
    const size_t l = liveSystems.size();
    WorkerPool::forRange(
        pool, count, block,
        [&](size_t begin, size_t end) {
            for (size_t k = begin / block; begin < end; ++k, begin += block)
                body(k, begin, std::min(begin + block, end), partial.data() + k * l);
        },
        perThread);
    for (size_t j = 0; j < l; ++j) {
        float sum = 0.0f;
        for (size_t k = 0; k < blocks; ++k)
            sum += partial[k * l + j];
        sums[j] = sum;
    }
}

template <class Vector, class Target, class Then>
void ConjugateGradientPasses::productPass(Vector vector, Target target, Then &&then)
{
    const size_t l = liveSystems.size();
    if (blocked) {
        bool spreadAll = true;
        for (size_t c : liveSystems)
            spreadAll = spreadAll && state[c].spread;
        if (!spreadAll)
            WorkerPool::forRange(
                pool, count, block,
                [&](size_t begin, size_t end) {
                    for (size_t c : liveSystems)
                        if (!state[c].spread)
                            systems[c].A->spread(begin, end, vector(c));
                },
                perThread);
    } else {
        for (size_t c : liveSystems)
            systems[c].A->multiply(vector(c), target(c));
    }
    sumPass([&](size_t, size_t begin, size_t end, float *part) {
        for (size_t j = 0; j < l; ++j) {
            const size_t c = liveSystems[j];
            if (blocked)
                systems[c].A->multiplyRange(begin, end, vector(c), target(c));
            part[j] = then(c, begin, end);
        }
    });
    for (size_t j = 0; j < l; ++j) {
        state[liveSystems[j]].sum = sums[j];
        state[liveSystems[j]].spread = false;
    }
}

void ConjugateGradientPasses::residual(bool start)
{
    productPass([&](size_t c) { return systems[c].x; }, [&](size_t c) { return state[c].t; },
                [&](size_t c, size_t begin, size_t end) {
                    SystemState &s = state[c];
                    const float *b = systems[c].b;
                    for (size_t i = begin; i < end; ++i)
                        s.r[i] = b[i] - s.t[i];
                    if (start)
                        for (size_t i = begin; i < end; ++i)
                            s.p[i] = s.r[i];
                    return blockDot(s.r + begin, s.r + begin, end - begin);
                });
}

void ConjugateGradientPasses::updateDirection(bool update, size_t begin, size_t end)
{
    for (size_t c : liveSystems) {
        SystemState &s = state[c];
        if (update)
            for (size_t i = begin; i < end; ++i)
                s.p[i] = s.beta * s.p[i] + s.r[i];
        if (blocked)
            systems[c].A->spread(begin, end, s.p);
    }
}

void ConjugateGradientPasses::product(bool update)
{
    if (local) {
        localProduct(update);
        return;
    }
    if (update || blocked) {
        // p = r + β·p, fused with the spread of the product that follows.
        WorkerPool::forRange(
            pool, count, block, [&](size_t begin, size_t end) { updateDirection(update, begin, end); }, perThread);
        for (size_t c : liveSystems)
            state[c].spread = blocked;
    }
    productPass([&](size_t c) { return state[c].p; }, [&](size_t c) { return state[c].q; },
                [&](size_t c, size_t begin, size_t end) {
                    return blockDot(state[c].p + begin, state[c].q + begin, end - begin);
                });
}

void ConjugateGradientPasses::localProduct(bool update)
{
    ++pass;
    const uint32_t taken = pass << 1, done = taken | 1;
    // Block j's p update and spread, once per pass, by whichever thread needs it first.
    auto ensure = [&](size_t j) {
        std::atomic<uint32_t> &flag = updated[j];
        uint32_t seen = flag.load(std::memory_order_acquire);
        if (seen == done)
            return;
        if (seen != taken && flag.compare_exchange_strong(seen, taken, std::memory_order_acq_rel)) {
            const size_t begin = j * block, end = std::min(begin + block, count);
            try {
                updateDirection(update, begin, end);
            } catch (...) {
                flag.store(done, std::memory_order_release); // the error ends the solve
                throw;
            }
            flag.store(done, std::memory_order_release);
            return;
        }
        for (unsigned spins = 0; flag.load(std::memory_order_acquire) != done; ++spins) {
            if (spins < 256)
                relax();
            else
                std::this_thread::yield(); // the thread on it lost its processor
        }
    };
    const size_t l = liveSystems.size();
    sumPass([&](size_t k, size_t begin, size_t end, float *part) {
        for (size_t j = needFirst[k]; j <= needLast[k]; ++j)
            ensure(j);
        for (size_t jj = 0; jj < l; ++jj) {
            const size_t c = liveSystems[jj];
            SystemState &s = state[c];
            systems[c].A->multiplyRange(begin, end, s.p, s.q);
            part[jj] = blockDot(s.p + begin, s.q + begin, end - begin);
        }
    });
    for (size_t j = 0; j < l; ++j)
        state[liveSystems[j]].sum = sums[j];
}

void ConjugateGradientPasses::step()
{
    const size_t l = liveSystems.size();
    sumPass([&](size_t, size_t begin, size_t end, float *part) {
        for (size_t j = 0; j < l; ++j) {
            const size_t c = liveSystems[j];
            SystemState &s = state[c];
            float *x = systems[c].x;
            const float a = s.alpha;
            for (size_t i = begin; i < end; ++i) {
                x[i] = x[i] + a * s.p[i];
                s.r[i] = s.r[i] - a * s.q[i];
            }
            part[j] = blockDot(s.r + begin, s.r + begin, end - begin);
        }
    });
    for (size_t j = 0; j < l; ++j)
        state[liveSystems[j]].sum = sums[j];
}

void ConjugateGradientPasses::restart()
{
    WorkerPool::forRange(
        pool, count, block,
        [&](size_t begin, size_t end) {
            for (size_t c : liveSystems) {
                float *x = systems[c].x;
                const float *p = state[c].p;
                const float a = state[c].alpha;
                for (size_t i = begin; i < end; ++i)
                    x[i] = x[i] + a * p[i];
            }
        },
        perThread);
    residual(false);
}

} // namespace

// The method, with A symmetric positive definite:
//   r = b − A·x, p = r, ρ = r·r
//   repeat: q = A·p, α = ρ / (p·q), x = x + α·p, r = r − α·q, ρ' = r·r, p = r + (ρ'/ρ)·p
// every system on its own scalars, the passes over the vectors shared (ConjugateGradientPasses).
// Each system takes exactly the steps it would take alone, on any number of threads.
void solveConjugateGradients(int n, ConjugateGradientSystem *systems, size_t m, MemoryManager *memory, WorkerPool *pool,
                             size_t unknownsPerThread)
{
    ConjugateGradientPasses passes(n, systems, m, memory, pool, unknownsPerThread);
    passes.residual(true);
    for (size_t c = 0; c < m; ++c) {
        SystemState &s = passes[c];
        s.limit = systems[c].iterations == 0 ? 100 : systems[c].iterations;
        s.rho = s.result = s.sum;
        s.active = s.rho > systems[c].tolerance && s.limit > 0;
    }

    for (int performed = 1; passes.gather(); ++performed) {
        passes.product(performed > 1);
        for (size_t c : passes.live()) {
            SystemState &s = passes[c];
            s.performed = performed;
            const float pi = s.sum;
            s.alpha = s.rho / pi;
            if (!(pi > 0.0f) || !std::isfinite(pi) || !std::isfinite(s.alpha))
                s.active = false; // result stays rho: x is the last good iterate
        }
        if (!passes.gather())
            break;
        if (performed % 64 != 0)
            passes.step();
        else
            passes.restart(); // the recurrence drifts from the true residual
        for (size_t c : passes.live()) {
            SystemState &s = passes[c];
            const float rhoNext = s.sum;
            if (rhoNext <= systems[c].tolerance) {
                s.result = rhoNext;
                s.active = false;
                continue;
            }
            s.beta = rhoNext / s.rho;
            s.rho = s.result = rhoNext;
            if (performed >= s.limit)
                s.active = false;
        }
    }
    for (size_t c = 0; c < m; ++c) {
        systems[c].iterations = passes[c].performed;
        systems[c].result = passes[c].result;
    }
}

float solveConjugateGradient(int n, implicitMatrix *A, float *x, const float *b, float tolerance, int *iterations,
                             MemoryManager *memory, WorkerPool *pool)
{
    ConjugateGradientSystem system{A, x, b, tolerance, *iterations, 0.0f};
    solveConjugateGradients(n, &system, 1, memory, pool);
    *iterations = system.iterations;
    return system.result;
}
