#include "implicitmatrix.h"

#include "solverbuffer.h"

#include <cmath>
#include <cstddef>

float dotProduct(int n, const float *a, const float *b)
{
    float sum = 0.0f;
    for (ptrdiff_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

float squaredNorm(int n, const float *a)
{
    float sum = 0.0f;
    for (ptrdiff_t i = 0; i < n; ++i)
        sum += a[i] * a[i];
    return sum;
}

float solveConjugateGradient(int n, implicitMatrix *A, float *x, const float *b, float tolerance, int *iterations,
                             MemoryManager *memory)
{
    const size_t count = n > 0 ? size_t(n) : 0;
    ScratchBlock block(memory, 4 * count * sizeof(float));
    float *r = block.as<float>();
    float *p = r + count;
    float *q = p + count;
    float *t = q + count;

    // r = b - A·x; the vector updates below are the method's t = α·p; x = x + t and so on, written
    // as one expression per element with the same single-precision roundings.
    A->multiply(x, t);
    for (size_t i = 0; i < count; ++i)
        r[i] = b[i] - t[i];
    float rho = squaredNorm(n, r);
    for (size_t i = 0; i < count; ++i)
        p[i] = r[i];

    const int limit = *iterations == 0 ? 100 : *iterations;
    int performed = 0;
    float result = rho;
    if (rho > tolerance && limit > 0) {
        for (;;) {
            ++performed;
            A->multiply(p, q);
            const float pi = dotProduct(n, p, q);
            if (!(pi > 0.0f) || !std::isfinite(pi))
                break; // result stays rho: x is the last good iterate
            const float alpha = rho / pi;
            if (!std::isfinite(alpha))
                break;
            for (size_t i = 0; i < count; ++i)
                x[i] = x[i] + alpha * p[i];
            if (performed % 64 != 0) {
                for (size_t i = 0; i < count; ++i)
                    r[i] = r[i] - alpha * q[i];
            } else {
                // The recurrence drifts from the true residual; start it again from b - A·x.
                A->multiply(x, t);
                for (size_t i = 0; i < count; ++i)
                    r[i] = b[i] - t[i];
            }
            const float rhoNext = squaredNorm(n, r);
            if (rhoNext <= tolerance) {
                result = rhoNext;
                break;
            }
            const float beta = rhoNext / rho;
            for (size_t i = 0; i < count; ++i)
                p[i] = beta * p[i] + r[i];
            rho = rhoNext;
            result = rho;
            if (performed >= limit)
                break;
        }
    }
    *iterations = performed;
    return result;
}
