#include "implicitmatrix.h"

#include "solverbuffer.h"
#include "workerpool.h"

#include <cmath>
#include <cstddef>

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
    return WorkerPool::sumBlocks(pool, size_t(n), vectorBlock,
                                 [&](size_t begin, size_t end) { return blockDot(a + begin, b + begin, end - begin); });
}

float squaredNorm(int n, const float *a, WorkerPool *pool)
{
    return dotProduct(n, a, a, pool);
}

// The method, with A symmetric positive definite:
//   r = b − A·x, p = r, ρ = r·r
//   repeat: q = A·p, α = ρ / (p·q), x = x + α·p, r = r − α·q, ρ' = r·r, p = r + (ρ'/ρ)·p
// Each line's vector work and the sum it ends with are one pass over blocks on the pool: a
// blocked matrix takes three passes an iteration (p and its spread, the product with p·q, the
// updates with r·r), any other matrix its product and four.
float solveConjugateGradient(int n, implicitMatrix *A, float *x, const float *b, float tolerance, int *iterations,
                             MemoryManager *memory, WorkerPool *pool)
{
    const size_t count = n > 0 ? size_t(n) : 0;
    ScratchBlock block(memory, 4 * count * sizeof(float));
    float *r = block.as<float>();
    float *p = r + count;
    float *q = p + count;
    float *t = q + count;
    const bool blocked = A->blocked();

    auto forBlocks = [&](auto &&body) { WorkerPool::forRange(pool, count, vectorBlock, body); };
    auto sumBlocks = [&](auto &&body) { return WorkerPool::sumBlocks(pool, count, vectorBlock, body); };
    // y = A·v, then the pass's own work; a blocked matrix spreads v first unless the pass before
    // did (spread set).
    bool spread = false;
    auto product = [&](const float *v, float *y, auto &&then) {
        if (blocked) {
            if (!spread)
                forBlocks([&](size_t begin, size_t end) { A->spread(begin, end, v); });
            spread = false;
            return sumBlocks([&](size_t begin, size_t end) {
                A->multiplyRange(begin, end, v, y);
                return then(begin, end);
            });
        }
        A->multiply(v, y);
        return sumBlocks(then);
    };
    // r = b − A·x and ρ = r·r (and p = r at the start).
    auto residual = [&](bool start) {
        return product(x, t, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                r[i] = b[i] - t[i];
            if (start)
                for (size_t i = begin; i < end; ++i)
                    p[i] = r[i];
            return blockDot(r + begin, r + begin, end - begin);
        });
    };
    float rho = residual(true);

    const int limit = *iterations == 0 ? 100 : *iterations;
    int performed = 0;
    float result = rho;
    if (rho > tolerance && limit > 0) {
        for (;;) {
            ++performed;
            const float pi = product(p, q, [&](size_t begin, size_t end) { return blockDot(p + begin, q + begin, end - begin); });
            if (!(pi > 0.0f) || !std::isfinite(pi))
                break; // result stays rho: x is the last good iterate
            const float alpha = rho / pi;
            if (!std::isfinite(alpha))
                break;
            float rhoNext;
            if (performed % 64 != 0) {
                rhoNext = sumBlocks([&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) {
                        x[i] = x[i] + alpha * p[i];
                        r[i] = r[i] - alpha * q[i];
                    }
                    return blockDot(r + begin, r + begin, end - begin);
                });
            } else {
                // The recurrence drifts from the true residual; start it again from b − A·x.
                forBlocks([&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i)
                        x[i] = x[i] + alpha * p[i];
                });
                rhoNext = residual(false);
            }
            if (rhoNext <= tolerance) {
                result = rhoNext;
                break;
            }
            const float beta = rhoNext / rho;
            rho = rhoNext;
            result = rho;
            if (performed >= limit)
                break;
            // p = r + β·p, fused with the spread of the next product.
            forBlocks([&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    p[i] = beta * p[i] + r[i];
                if (blocked)
                    A->spread(begin, end, p);
            });
            spread = blocked;
        }
    }
    *iterations = performed;
    return result;
}
