#pragma once

#include "imaging/rect.h"
#include "implicitmatrix.h"
#include "neighborcost.h"
#include "pixelcodes.h"
#include "solverbuffer.h"
#include "stencilproduct.h"
#include "unknownindex.h"

#include <cstddef>
#include <cstdint>

class MemoryManager;
class WorkerPool;

// Decides the undecided pixels (128) of the half-resolution change mask: the value 1 spreads from
// the pixels to solve (255) that border the undecided region into it along the image affinities
// (a harmonic interpolation solved by conjugate gradient); an undecided pixel that reaches 0.02
// becomes 255, any other 0.
//
//   for every undecided p:  d_p·x_p − Σ_{q undecided} W(p, q)·x_q = Σ_{q border} W(p, q)
//   d_p = Σ_{q in the image} W(p, q), over p's 5 × 5 neighbourhood (W(p, p) included)
//
// "border": pixels to solve (255) next to an undecided pixel. The matrix D − W is the product of
// StencilProduct; d and b are formed while its table is built.
//
// Owned by the matting controller, one per loaded image, over the half-resolution mask and
// neighbour weights that the controller owns. solve() runs on the processing worker, which alone
// writes the mask; setData, construction and destruction run on the GUI thread while the worker is
// idle. The loops over the unknowns may be spread over a WorkerPool with the same results.
class RegionSolver : public implicitMatrix {
public:
    explicit RegionSolver(MemoryManager *memory);
    ~RegionSolver() override = default;

    RegionSolver(const RegionSolver &) = delete;
    RegionSolver &operator=(const RegionSolver &) = delete;

    // The mask's pixels (rows of exactly width bytes) and its weights, whose image is already set.
    void setData(uint8_t *mask, NeighborCost *neighborCost);
    void setWorkerPool(WorkerPool *pool) { m_pool = pool; }

    // Decides the undecided pixels of rect (half-resolution pixels inside the mask).
    void solve(const kv::Rect &rect);

    void multiply(const float *x, float *y) override;
    bool blocked() const override { return true; }
    void spread(size_t begin, size_t end, const float *x) override;
    void multiplyRange(size_t begin, size_t end, const float *x, float *y) override;
    bool reads(size_t begin, size_t end, size_t *first, size_t *last) const override;

    // Steps of solve, callable on their own by tests. prepareProducts builds the product's table,
    // the diagonal and, beside it, b; rightHandSide() builds them when they are not built yet.
    void indexUnknowns(const kv::Rect &rect);
    void prepareProducts();
    void rightHandSide();

    static uint8_t decide(float value) { return value < 0.02f ? kChange_Keep : kChange_Solve; }

    size_t unknownCount() const { return m_index.size(); }
    size_t boundaryCount() const { return boundary.size(); }
    int32_t boundaryPixel(size_t i) const { return boundary[i]; }
    const float *rightHandSideVector() const { return b.data(); }
    int lastIterations() const { return m_iterations; }

private:
    size_t indexOf(int32_t px, int32_t py) const
    {
        return size_t(indexRight - indexLeft) * size_t(py - indexTop) + size_t(px - indexLeft);
    }

    MemoryManager *memory = nullptr;
    uint8_t *mask = nullptr;
    NeighborCost *neighborCost = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    UnknownIndex m_index; // the undecided pixels of the rectangle
    SolverBuffer<int32_t> boundary;
    SolverBuffer<int32_t> boundaryIndex;
    int32_t indexTop = 0, indexLeft = 0, indexBottom = 0, indexRight = 0;
    SolverBuffer<float> x;
    SolverBuffer<float> b;

    // Per-solve tables of the product, as in the matte solver.
    kv::Rect m_rect;
    SolverBuffer<float> diagonal;
    StencilProduct m_product;
    bool m_tablesBuilt = false;

    WorkerPool *m_pool = nullptr;
    int m_iterations = 0;
};
