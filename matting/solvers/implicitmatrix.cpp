#include "implicitmatrix.h"

#include "solverbuffer.h"
#include "workerpool.h"

#include <cmath>
#include <algorithm>
#include <cstddef>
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

float squaredNorm(int n, const float *a, WorkerPool *pool)
{
    return dotProduct(n, a, a, pool);
}

namespace {

// Sums of several vectors at once: body(begin, end, sums) adds one block's sum of each system into
// sums[0..m); the block sums of each system are added in block order, as sumBlocks does.
template <class Body>
void sumBlocksOf(WorkerPool *pool, size_t count, size_t m, float *out, Body &&body)
{
    const size_t block = WorkerPool::blockSize(count, vectorBlockFor(count));
    const size_t blocks = count ? (count + block - 1) / block : 0;
    std::vector<float> partial(blocks * m, 0.0f);
    WorkerPool::forRange(pool, count, block, [&](size_t begin, size_t end) {
        for (size_t k = begin / block; begin < end; ++k, begin += block)
            body(begin, std::min(begin + block, end), partial.data() + k * m);
    });
    for (size_t c = 0; c < m; ++c) {
        float sum = 0.0f;
        for (size_t k = 0; k < blocks; ++k)
            sum += partial[k * m + c];
        out[c] = sum;
    }
}

} // namespace

// The method, with A symmetric positive definite:
//   r = b − A·x, p = r, ρ = r·r
//   repeat: q = A·p, α = ρ / (p·q), x = x + α·p, r = r − α·q, ρ' = r·r, p = r + (ρ'/ρ)·p
// Each line's vector work and the sum it ends with are one pass over blocks on the pool, for every
// system still iterating at once: a blocked matrix takes three passes an iteration (p and its
// spread, the product with p·q, the updates with r·r), any other matrix its products and four.
// Each system takes exactly the steps it would take alone.
void solveConjugateGradients(int n, ConjugateGradientSystem *systems, size_t m, MemoryManager *memory,
                             WorkerPool *pool)
{
    const size_t count = n > 0 ? size_t(n) : 0;
    ScratchBlock block(memory, 4 * m * count * sizeof(float));
    struct State {
        float *r, *p, *q, *t;
        float rho = 0, result = 0, sum = 0;
        int limit = 0, performed = 0;
        bool active = false, spread = false;
    };
    std::vector<State> state(m);
    for (size_t c = 0; c < m; ++c) {
        State &s = state[c];
        s.r = block.as<float>() + 4 * c * count;
        s.p = s.r + count;
        s.q = s.p + count;
        s.t = s.q + count;
        s.limit = systems[c].iterations == 0 ? 100 : systems[c].iterations;
    }
    std::vector<size_t> live; // the systems a pass works on
    std::vector<float> sums(m);

    // y_c = A_c·v_c for the live systems, then then(c, begin, end) in the same pass; the sums it
    // returns land in each system's sum.
    auto productPass = [&](auto vector, auto target, auto &&then) {
        const size_t l = live.size();
        bool blocked = true;
        for (size_t c : live)
            blocked = blocked && systems[c].A->blocked();
        if (blocked) {
            bool spreadAll = true;
            for (size_t c : live)
                spreadAll = spreadAll && state[c].spread;
            if (!spreadAll)
                WorkerPool::forRange(pool, count, vectorBlockFor(count), [&](size_t begin, size_t end) {
                    for (size_t c : live)
                        if (!state[c].spread)
                            systems[c].A->spread(begin, end, vector(c));
                });
        } else {
            for (size_t c : live)
                systems[c].A->multiply(vector(c), target(c));
        }
        sumBlocksOf(pool, count, l, sums.data(), [&](size_t begin, size_t end, float *partial) {
            for (size_t j = 0; j < l; ++j) {
                const size_t c = live[j];
                if (blocked)
                    systems[c].A->multiplyRange(begin, end, vector(c), target(c));
                partial[j] = then(c, begin, end);
            }
        });
        for (size_t j = 0; j < l; ++j) {
            state[live[j]].sum = sums[j];
            state[live[j]].spread = false;
        }
    };
    // r = b − A·x and ρ = r·r (and p = r at the start).
    auto residualPass = [&](bool start) {
        productPass([&](size_t c) { return systems[c].x; }, [&](size_t c) { return state[c].t; },
                    [&](size_t c, size_t begin, size_t end) {
                        State &s = state[c];
                        const float *b = systems[c].b;
                        for (size_t i = begin; i < end; ++i)
                            s.r[i] = b[i] - s.t[i];
                        if (start)
                            for (size_t i = begin; i < end; ++i)
                                s.p[i] = s.r[i];
                        return blockDot(s.r + begin, s.r + begin, end - begin);
                    });
    };

    for (size_t c = 0; c < m; ++c)
        live.push_back(c);
    residualPass(true);
    for (size_t c = 0; c < m; ++c) {
        State &s = state[c];
        s.rho = s.result = s.sum;
        s.active = s.rho > systems[c].tolerance && s.limit > 0;
    }
    auto gather = [&] {
        live.clear();
        for (size_t c = 0; c < m; ++c)
            if (state[c].active)
                live.push_back(c);
        return !live.empty();
    };

    for (int performed = 1; gather(); ++performed) {
        productPass([&](size_t c) { return state[c].p; }, [&](size_t c) { return state[c].q; },
                    [&](size_t c, size_t begin, size_t end) {
                        return blockDot(state[c].p + begin, state[c].q + begin, end - begin);
                    });
        std::vector<float> alpha(m, 0.0f);
        for (size_t c : live) {
            State &s = state[c];
            s.performed = performed;
            const float pi = s.sum;
            alpha[c] = s.rho / pi;
            if (!(pi > 0.0f) || !std::isfinite(pi) || !std::isfinite(alpha[c]))
                s.active = false; // result stays rho: x is the last good iterate
        }
        if (!gather())
            break;
        if (performed % 64 != 0) {
            const size_t l = live.size();
            sumBlocksOf(pool, count, l, sums.data(), [&](size_t begin, size_t end, float *partial) {
                for (size_t j = 0; j < l; ++j) {
                    const size_t c = live[j];
                    State &s = state[c];
                    float *x = systems[c].x;
                    const float a = alpha[c];
                    for (size_t i = begin; i < end; ++i) {
                        x[i] = x[i] + a * s.p[i];
                        s.r[i] = s.r[i] - a * s.q[i];
                    }
                    partial[j] = blockDot(s.r + begin, s.r + begin, end - begin);
                }
            });
            for (size_t j = 0; j < l; ++j)
                state[live[j]].sum = sums[j];
        } else {
            // The recurrence drifts from the true residual; start it again from b − A·x.
            WorkerPool::forRange(pool, count, vectorBlockFor(count), [&](size_t begin, size_t end) {
                for (size_t c : live) {
                    float *x = systems[c].x;
                    const float *p = state[c].p;
                    for (size_t i = begin; i < end; ++i)
                        x[i] = x[i] + alpha[c] * p[i];
                }
            });
            residualPass(false);
        }
        std::vector<float> beta(m, 0.0f);
        for (size_t c : live) {
            State &s = state[c];
            const float rhoNext = s.sum;
            if (rhoNext <= systems[c].tolerance) {
                s.result = rhoNext;
                s.active = false;
                continue;
            }
            beta[c] = rhoNext / s.rho;
            s.rho = s.result = rhoNext;
            if (performed >= s.limit)
                s.active = false;
        }
        if (!gather())
            break;
        // p = r + β·p, fused with the spread of the next product.
        WorkerPool::forRange(pool, count, vectorBlockFor(count), [&](size_t begin, size_t end) {
            for (size_t c : live) {
                State &s = state[c];
                for (size_t i = begin; i < end; ++i)
                    s.p[i] = beta[c] * s.p[i] + s.r[i];
                if (systems[c].A->blocked())
                    systems[c].A->spread(begin, end, s.p);
            }
        });
        for (size_t c : live)
            state[c].spread = systems[c].A->blocked();
    }
    for (size_t c = 0; c < m; ++c) {
        systems[c].iterations = state[c].performed;
        systems[c].result = state[c].result;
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
