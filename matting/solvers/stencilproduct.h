#pragma once

#include "imaging/rect.h"
#include "solverbuffer.h"

#include <cstddef>
#include <cstdint>

class MemoryManager;
class NeighborWeightReader;
class WorkerPool;

// y = D·x − W·x over a solver's unknowns, W the image-affinity weights of each unknown's 5 × 5
// neighbourhood and D a diagonal of the solver's own: the product of the matte and region solvers.
//
//   y_p = d_p·x_p − Σ_{q in the 5 × 5 of p} W(p, q)·x_q   (x_q = 0 where q is no unknown)
//
// The unknowns are cut into segments: runs of consecutive unknowns on one row, at most
// maxSegment long and never across a multiple of vectorBlock (the blocks of the conjugate
// gradient). A segment's 25 weights per unknown are stored together, weight k of all its unknowns
// side by side (k = 5·(dy + 2) + dx + 2), segment after segment in the order the product reads
// them, so one pass streams the table once, for the unknown pixels only, and the inner loops run
// across the unknowns of a segment in vector lanes. x is spread into a grid over the rectangle
// grown by 2 (zero wherever no unknown is) so that a segment reads its neighbours' values as five
// contiguous rows.
//
// Each output is the same sequence of single-precision operations as the one-pixel sum (dy outer,
// dx inner, one subtraction per neighbour, then the diagonal term), whatever the lane width or the
// thread count. Owned by one solver, built and used on the thread that runs its solves (the loops
// spread over a pool).
class StencilProduct {
public:
    static constexpr size_t maxSegment = 64;

    explicit StencilProduct(MemoryManager *memory);

    // Segments, weights and the zeroed grid for the unknowns (x, y) of rect, in row-major order,
    // weights read through reader.
    void build(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX, const int32_t *unknownY,
               const NeighborWeightReader &reader);
    void release();

    size_t unknownCount() const { return m_count; }
    // Weight k of unknown i, from the table.
    float weight(size_t i, int k) const;
    // The 25 weights of unknown i (dy outer, dx inner, 0 off the image). segment: a hint that a
    // loop over increasing i passes from call to call (start it at 0).
    void weightsOf(size_t i, float w[25], size_t &segment) const;

    // The two passes of the product over the unknowns [begin, end): spread writes x into the grid;
    // once every unknown is spread, multiply forms y = diagonal·x − W·x.
    void spread(size_t begin, size_t end, const float *x);
    void multiply(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const;

    // Bytes held (table, segments, grid).
    size_t bytes() const;

private:
    size_t segmentOf(size_t i) const;

    MemoryManager *m_memory;
    size_t m_count = 0;
    size_t m_segments = 0;
    ptrdiff_t m_gridWidth = 0;
    SolverBuffer<int32_t> m_segmentStart;   // m_segments + 1: first unknown of each segment
    SolverBuffer<ptrdiff_t> m_segmentGrid;  // grid offset of each segment's first unknown
    SolverBuffer<float> m_weights;          // 25 per unknown
    SolverBuffer<float> m_grid;
};
