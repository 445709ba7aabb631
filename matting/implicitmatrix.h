#pragma once

#include <cstdint>

class MemoryManager;

// The matrix of a solver's linear system, never stored: multiply() forms y = A·x on demand from
// the solver's own data. MatteSolver, FgColorSolver and RegionSolver implement it; the one
// conjugate-gradient routine below sees nothing else. Called on the thread that runs the solve.
class implicitMatrix {
public:
    virtual ~implicitMatrix() = default;
    // y = A·x over the n unknowns of the solver's current solve; x and y never overlap.
    virtual void multiply(const float *x, float *y) = 0;
};

// Conjugate gradient on A·x = b in single precision. x holds the initial guess on entry and the
// solution on return. tolerance bounds the squared residual r·r. *iterations is the maximum on
// entry (0 means 100, a negative value runs none) and the count performed on return. Returns r·r
// at the end. The one scratch block of 4n floats comes from memory; an exception from it or from
// A->multiply propagates with the block returned (x then holds the last iterate).
// The iteration ends early on a curvature p·(A·p) that is not a positive finite number (the
// matrix is not positive definite along p, or the product overflowed): x keeps the last iterate
// and the result is its squared residual.
float solveConjugateGradient(int n, implicitMatrix *A, float *x, const float *b, float tolerance, int *iterations,
                             MemoryManager *memory);

// Σ a_i·b_i, one single-precision sum in index order (the solvers' results depend on this order).
float dotProduct(int n, const float *a, const float *b);
// Σ a_i², accumulated the same way.
float squaredNorm(int n, const float *a);
