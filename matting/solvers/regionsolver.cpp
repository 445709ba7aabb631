#include "regionsolver.h"

#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>

namespace {

constexpr uint8_t maskUndecided = 128;
constexpr uint8_t maskSolve = 255;
constexpr float regionTolerance = 1e-4f;
constexpr size_t productGrain = 2048;

} // namespace

RegionSolver::RegionSolver(MemoryManager *memoryManager)
    : memory(memoryManager), unknowns(memoryManager), unknownIndex(memoryManager), boundary(memoryManager),
      boundaryIndex(memoryManager), x(memoryManager), b(memoryManager), unknownX(memoryManager),
      unknownY(memoryManager), diagonal(memoryManager), m_product(memoryManager)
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
    const size_t n = unknowns.size();
    if (n == 0)
        return;
    prepareProducts();
    x.assign(n, 0.0f);
    int iterations = 100;
    solveConjugateGradient(int(n), this, x.data(), b.data(), regionTolerance, &iterations, memory, m_pool);
    m_iterations = iterations;
    // A poorly converged solve still decides every pixel.
    for (size_t i = 0; i < n; ++i)
        mask[size_t(unknowns[i])] = decide(x[i]);
}

void RegionSolver::indexUnknowns(const kv::Rect &rect)
{
    m_rect = rect.intersected(kv::Rect(0, 0, height, width));
    m_tablesBuilt = false;
    unknowns.clear();
    boundary.clear();
    if (m_rect.isEmpty()) {
        indexTop = indexLeft = indexBottom = indexRight = 0;
        unknownIndex.clear();
        boundaryIndex.clear();
        return;
    }
    indexTop = std::max(m_rect.top - 2, 0);
    indexLeft = std::max(m_rect.left - 2, 0);
    indexBottom = std::min(m_rect.bottom + 2, height);
    indexRight = std::min(m_rect.right + 2, width);
    const size_t area = size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop);
    unknownIndex.assign(area, -1);
    boundaryIndex.assign(area, -1);
    const size_t most = size_t(m_rect.width()) * size_t(m_rect.height());
    unknowns.resize(most);
    unknownX.resize(most);
    unknownY.resize(most);
    boundary.resize(std::min(area, 4 * most));

    size_t count = 0, edges = 0;
    const size_t w = size_t(width);
    for (int32_t py = m_rect.top; py < m_rect.bottom; ++py) {
        for (int32_t px = m_rect.left; px < m_rect.right; ++px) {
            const size_t p = size_t(py) * w + size_t(px);
            if (mask[p] != maskUndecided)
                continue;
            unknownIndex[indexOf(px, py)] = int32_t(count);
            unknowns[count] = int32_t(p);
            unknownX[count] = px;
            unknownY[count] = py;
            ++count;
            const bool inside[4] = {px > 0, py > 0, px < width - 1, py < height - 1};
            const int32_t qx[4] = {px - 1, px, px + 1, px};
            const int32_t qy[4] = {py, py - 1, py, py + 1};
            for (int k = 0; k < 4; ++k) {
                if (!inside[k])
                    continue;
                const size_t q = size_t(qy[k]) * w + size_t(qx[k]);
                int32_t &slot = boundaryIndex[indexOf(qx[k], qy[k])];
                if (mask[q] == maskSolve && slot == -1) {
                    slot = int32_t(edges);
                    boundary[edges++] = int32_t(q);
                }
            }
        }
    }
    unknowns.resize(count);
    unknownX.resize(count);
    unknownY.resize(count);
    boundary.resize(edges);
}

void RegionSolver::prepareProducts()
{
    const size_t n = unknowns.size();
    diagonal.resize(n);
    b.resize(n);
    m_product.build(m_pool, m_rect, n, unknownX.data(), unknownY.data(), *neighborCost, neighborCost->tileBudget(),
                    [this](size_t i, const float *w) {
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
                                const float W = w[(dy + 2) * 5 + dx + 2];
                                s += W;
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
    const size_t n = unknowns.size();
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n), [&](size_t begin, size_t end) { m_product.spread(begin, end, in); });
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n),
                         [&](size_t begin, size_t end) { m_product.multiply(begin, end, diagonal.data(), in, out); });
}

void RegionSolver::spread(size_t begin, size_t end, const float *in)
{
    m_product.spread(begin, end, in);
}

void RegionSolver::multiplyRange(size_t begin, size_t end, const float *in, float *out)
{
    m_product.multiply(begin, end, diagonal.data(), in, out);
}
