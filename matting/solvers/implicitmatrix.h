#pragma once

#include <cstddef>
#include <cstdint>

class MemoryManager;
class WorkerPool;

// The matrix of a solver's linear system, never stored: multiply() forms y = A·x on demand from
// the solver's own data. MatteSolver, FgColorSolver and RegionSolver implement it; the one
// conjugate-gradient routine below sees nothing else. Called on the thread that runs the solve.
class implicitMatrix {
public:
    virtual ~implicitMatrix() = default;
    // y = A·x over the n unknowns of the solver's current solve; x and y never overlap.
    virtual void multiply(const float *x, float *y) = 0;

    // The same product in two steps over blocks of unknowns, for a solve that runs its vector
    // updates in the same passes: spread makes x[begin, end) visible to the products, and
    // multiplyRange forms y[begin, end) once every block it reads (reads(), below; without it,
    // every block) is spread. A matrix that answers false to blocked() is multiplied whole.
    virtual bool blocked() const { return false; }
    virtual void spread(size_t begin, size_t end, const float *x)
    {
        (void)begin;
        (void)end;
        (void)x;
    }
    virtual void multiplyRange(size_t begin, size_t end, const float *x, float *y)
    {
        (void)begin;
        (void)end;
        (void)x;
        (void)y;
    }
    // The unknowns [*first, *last) whose spread values multiplyRange(begin, end) reads, so that a
    // solve can form a block's product as soon as those are spread instead of after every block.
    // false: not known (every block is spread first).
    virtual bool reads(size_t begin, size_t end, size_t *first, size_t *last) const
    {
        (void)begin;
        (void)end;
        (void)first;
        (void)last;
        return false;
    }
};

// Conjugate gradient on A·x = b in single precision. x holds the initial guess on entry and the
// solution on return. tolerance bounds the squared residual r·r. *iterations is the maximum on
// entry (0 means 100, a negative value runs none) and the count performed on return. Returns r·r
// at the end. The one scratch block of 4n floats comes from memory; an exception from it or from
// A->multiply propagates with the block returned (x then holds the last iterate).
// The iteration ends early on a curvature p·(A·p) that is not a positive finite number (the
// matrix is not positive definite along p, or the product overflowed): x keeps the last iterate
// and the result is its squared residual.
// The vector updates and sums run on pool (null: the caller) in blocks of vectorBlockFor(n)
// elements, two passes an iteration for a blocked matrix that tells what it reads; the sums are the
// block-order sums of dotProduct, so the thread count changes no bit.
float solveConjugateGradient(int n, implicitMatrix *A, float *x, const float *b, float tolerance, int *iterations,
                             MemoryManager *memory, WorkerPool *pool = nullptr);

// Several systems of the same size solved at once, each exactly as solveConjugateGradient would
// solve it alone, their passes over the vectors shared (the colour solver's three channels, whose
// matrices read the same coefficients). iterations: the maximum on entry, the count performed on
// return; result: the final r·r. One scratch block of 4n floats per system. perThread: the fewest
// unknowns worth a thread of their own in a pass (0: a default that suits a 5 × 5 product on one
// system); a cheaper product pays for fewer threads, and those it leaves out sleep.
struct ConjugateGradientSystem {
    implicitMatrix *A;
    float *x;
    const float *b;
    float tolerance;
    int iterations;
    float result;
};
void solveConjugateGradients(int n, ConjugateGradientSystem *systems, size_t m, MemoryManager *memory,
                             WorkerPool *pool = nullptr, size_t perThread = 0);

// Elements per block of the vector loops and sums over count elements: a multiple of vectorBlock,
// 512 (small, so that the threads of a pass finish it together), grown for long vectors so that a
// pass has about a thousand blocks and the threads do not queue for the shared counter. Depends on
// the count only.
constexpr size_t vectorBlock = 512;
constexpr size_t vectorBlockFor(size_t count)
{
    return count / 1024 <= vectorBlock ? vectorBlock : (count / 1024 + vectorBlock - 1) / vectorBlock * vectorBlock;
}

// Σ a_i·b_i in single precision, in a fixed order that no thread count changes: per block of
// vectorBlock elements, element i goes to partial sum i mod 8, the eight partial sums are added in
// order, and the block sums are added in block order; blocks of vectorBlockFor(n).
float dotProduct(int n, const float *a, const float *b, WorkerPool *pool = nullptr);
// Σ a_i², accumulated the same way.
float squaredNorm(int n, const float *a, WorkerPool *pool = nullptr);
// The sum of one block in the order above.
float blockDot(const float *a, const float *b, size_t count);
