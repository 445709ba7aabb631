#pragma once

#include "implicitmatrix.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class MemoryManager;
class WorkerPool;

// A better start for a large matte solve. Conjugate gradient alone needs iterations in proportion
// to the width of the unknown area, because the smoothness term carries what the known pixels say
// one neighbourhood further per iteration: on an enlarged photo 100 iterations end far from the
// answer. The smooth part of the start's error is taken out on ever coarser grids:
// - a level merges the unknowns of the one below 2 × 2 by cell; its matrix is the one below
//   aggregated (Pᵀ·A·P, P putting a cell's value on each of its unknowns), found exactly by nine
//   products of the matrix below with vectors that are 1 on every third cell in x and y, since no
//   cell reaches further than its 3 × 3 neighbour cells;
// - the start's residual, summed cell by cell, is the right-hand side of the coarsest level's
//   correction, solved there; each level below takes the correction from above onto its cells,
//   scaled by the best step along it, and smooths it by a few iterations; the pixels' start gets
//   the last correction the same way.
// Every step minimises the error in the matrix's norm over a space that holds the step before, so
// the start only gets better: its fine detail (the data term's estimates) stays.
//
// Used by the matte solver on the processing worker; every step is the same bit for bit on any
// number of threads.
class CoarseGuess {
public:
    // A level is made only while the one below has more unknowns than this.
    static constexpr size_t coarsestUnknowns = 16384;

    explicit CoarseGuess(MemoryManager *memory);
    ~CoarseGuess();
    CoarseGuess(const CoarseGuess &) = delete;
    CoarseGuess &operator=(const CoarseGuess &) = delete;

    // A: the matrix of n unknowns at the non-negative grid positions (xs[i], ys[i]); b its
    // right-hand side; x the start on entry, the start corrected on return. Returns the number of
    // coarse levels used; with none (n too small to coarsen) x is left as it is.
    int solve(implicitMatrix &A, size_t n, const int32_t *xs, const int32_t *ys, const float *b, float *x,
              WorkerPool *pool);

private:
    class Level;
    // The level above fine (n unknowns at xs, ys with matrix A), or null when it would not be
    // smaller enough to pay.
    std::unique_ptr<Level> coarsen(implicitMatrix &A, size_t n, const int32_t *xs, const int32_t *ys,
                                   WorkerPool *pool);

    MemoryManager *memory;
    std::vector<std::unique_ptr<Level>> levels;
};
