/*
 * Turns the undecided pixels of a change mask into keep or solve by solving one sparse linear
 * system over them. Indexing numbers the unknowns and the solve pixels at their sides, the product
 * step then forms the matrix table, diagonal and right-hand side together, and conjugate gradient
 * calls back into the multiply methods. The results are thresholded into the same mask the
 * unknowns were read from. Indexing must therefore come first, and the tables hold until the next
 * indexing.
 */
#include "regionsolver.h"

#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>

namespace {

constexpr float regionTolerance = 1e-4f;
constexpr size_t productGrain = 2048;

} // namespace

RegionSolver::RegionSolver(MemoryManager *memoryManager)
    : memory(memoryManager), m_index(memoryManager), boundary(memoryManager), boundaryIndex(memoryManager),
      x(memoryManager), b(memoryManager), diagonal(memoryManager), m_product(memoryManager)
{
}

void RegionSolver::setData(uint8_t *maskPixels, NeighborCost *cost)
{
    mask = maskPixels;
    neighborCost = cost;
    width = cost->imageWidth();
    height = cost->imageHeight();
}

void RegionSolver::solve(const kv::Rect &rect)
{
    m_iterations = 0;
    indexUnknowns(rect);
    const size_t n = m_index.size();
    if (n == 0)
        return;
    prepareProducts();
    // Zero is the exact answer when no solve pixel borders the region: b is then all zero and
    // every undecided pixel becomes keep.
    x.assign(n, 0.0f);
    // Goes in as the iteration limit and comes back as the count reported by lastIterations.
    int iterations = 100;
    solveConjugateGradient(int(n), this, x.data(), b.data(), regionTolerance, &iterations, memory, m_pool);
    m_iterations = iterations;
    // A poorly converged solve still decides every pixel.
    for (size_t i = 0; i < n; ++i)
        mask[size_t(m_index.pixels()[i])] = decide(x[i]);
}

void RegionSolver::indexUnknowns(const kv::Rect &rect)
{
    m_rect = rect.intersected(kv::Rect(0, 0, height, width));
    // Diagonal and b belong to the previous set of unknowns, so rightHandSide must not reuse them.
    m_tablesBuilt = false;
    boundary.clear();
    const size_t w = size_t(width);
    m_index.build(
        m_pool, m_rect, width, height, false,
        [&](int32_t py) {
            const uint8_t *row = mask + size_t(py) * w;
            return int32_t(std::count(row + m_rect.left, row + m_rect.right, kChange_Candidate));
        },
        [&](int32_t px, int32_t py) { return mask[size_t(py) * w + size_t(px)] == kChange_Candidate; });
    if (m_rect.isEmpty()) {
        indexTop = indexLeft = indexBottom = indexRight = 0;
        boundaryIndex.clear();
        return;
    }
    indexTop = m_index.grown().top;
    indexLeft = m_index.grown().left;
    indexBottom = m_index.grown().bottom;
    indexRight = m_index.grown().right;
    const size_t area = size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop);
    // -1 marks a pixel that is not a border pixel; the table spans the grown rectangle because the
    // 5 x 5 lookups reach two pixels past an unknown.
    boundaryIndex.assign(area, -1);
    const size_t n = m_index.size();
    // Upper bound before trimming: an unknown has four side neighbours, and a pixel gets at most
    // one slot however many unknowns touch it.
    boundary.resize(std::min(area, 4 * n));

    // The pixels to solve beside an undecided one, numbered in the order the unknowns first reach them.
    size_t edges = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t px = m_index.xs()[i], py = m_index.ys()[i];
        const bool inside[4] = {px > 0, py > 0, px < width - 1, py < height - 1};
        const int32_t qx[4] = {px - 1, px, px + 1, px};
        const int32_t qy[4] = {py, py - 1, py, py + 1};
        for (int k = 0; k < 4; ++k) {
            if (!inside[k])
                continue;
            const size_t q = size_t(qy[k]) * w + size_t(qx[k]);
            int32_t &slot = boundaryIndex[indexOf(qx[k], qy[k])];
            // Testing the slot keeps a pixel shared by several unknowns from being listed twice.
            if (mask[q] == kChange_Solve && slot == -1) {
                slot = int32_t(edges);
                boundary[edges++] = int32_t(q);
            }
        }
    }
    boundary.resize(edges);
}

void RegionSolver::prepareProducts()
{
    const size_t n = m_index.size();
    const int32_t *unknownX = m_index.xs().data(), *unknownY = m_index.ys().data();
    diagonal.resize(n);
    b.resize(n);
    m_product.build(m_pool, m_rect, n, unknownX, unknownY, *neighborCost, neighborCost->tileBudget(),
                    [this, unknownX, unknownY](size_t i, const float *w) {
                        const int32_t px = unknownX[i], py = unknownY[i];
                        // Every neighbour inside the mask counts in d, whatever its value; outside
                        // ones read 0. b sums the weights of the border pixels.
                        float s = 0.0f, sum = 0.0f;
                        for (int dy = -2; dy <= 2; ++dy) {
                            const int32_t qy = py + dy;
                            if (qy < 0 || qy >= height)
                                continue;
                            for (int dx = -2; dx <= 2; ++dx) {
                                const int32_t qx = px + dx;
                                if (qx < 0 || qx >= width)
                                    continue;
                                // Row-major 5 x 5 weights with the pixel itself at 12; dy = -1, dx
                                // = 2 gives 1 * 5 + 4 = 9.
                                const float W = w[(dy + 2) * 5 + dx + 2];
                                s += W;
                                // A solve pixel that touches the unknowns only diagonally has no
                                // slot, so its weight enters d but not b and it pulls the result
                                // towards 0. A border pixel counts for every unknown within two
                                // pixels, not just the one beside it.
                                if (boundaryIndex[indexOf(qx, qy)] >= 0)
                                    sum += W;
                            }
                        }
                        diagonal[i] = s;
                        b[i] = sum;
                    });
    m_tablesBuilt = true;
}

void RegionSolver::rightHandSide()
{
    // b is formed beside the diagonal while the weights are at hand.
    if (!m_tablesBuilt)
        prepareProducts();
}

void RegionSolver::multiply(const float *in, float *out)
{
    const size_t n = m_index.size();
    // Spreading ends for all unknowns before any product starts, since a block's stencil also
    // reads unknowns of other blocks.
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n),
                         [&](size_t begin, size_t end) { m_product.spread(begin, end, in); });
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n),
                         [&](size_t begin, size_t end) { m_product.multiply(begin, end, diagonal.data(), in, out); });
}

void RegionSolver::spread(size_t begin, size_t end, const float *in) { m_product.spread(begin, end, in); }

void RegionSolver::multiplyRange(size_t begin, size_t end, const float *in, float *out)
{
    m_product.multiply(begin, end, diagonal.data(), in, out);
}

// Tells the solver which unknowns a block's product depends on: those up to two rows above and
// below it.
bool RegionSolver::reads(size_t begin, size_t end, size_t *first, size_t *last) const
{
    m_index.rowsAround(begin, end, 2, first, last); // the 5 x 5 stencil
    return true;
}
