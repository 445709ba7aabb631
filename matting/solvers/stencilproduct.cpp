#include "stencilproduct.h"

#include "implicitmatrix.h"
#include "neighborcost.h"
#include "workerpool.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t segmentGrain = 256;

} // namespace

StencilProduct::StencilProduct(MemoryManager *memory)
    : m_memory(memory), m_segmentStart(memory), m_segmentGrid(memory), m_weights(memory), m_grid(memory)
{
}

void StencilProduct::release()
{
    m_segmentStart.release();
    m_segmentGrid.release();
    m_weights.release();
    m_grid.release();
    m_count = m_segments = 0;
}

size_t StencilProduct::bytes() const
{
    return m_segmentStart.size() * sizeof(int32_t) + m_segmentGrid.size() * sizeof(ptrdiff_t)
           + m_weights.size() * sizeof(float) + m_grid.size() * sizeof(float);
}

void StencilProduct::build(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX,
                           const int32_t *unknownY, const NeighborWeightReader &reader)
{
    m_count = n;
    m_gridWidth = ptrdiff_t(rect.width()) + 4;
    m_grid.assign(size_t(m_gridWidth) * size_t(rect.height() + 4), 0.0f);

    // Segments: a new one where the row changes, a pixel is skipped, the segment is full or a
    // block of the conjugate gradient begins.
    m_segmentStart.resize(n + 1);
    m_segmentGrid.resize(n + 1);
    size_t segments = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool starts = i == 0 || unknownY[i] != unknownY[i - 1] || unknownX[i] != unknownX[i - 1] + 1
                            || i - size_t(m_segmentStart[segments - 1]) >= maxSegment || i % vectorBlock == 0;
        if (!starts)
            continue;
        m_segmentStart[segments] = int32_t(i);
        m_segmentGrid[segments] =
            ptrdiff_t(unknownY[i] - rect.top + 2) * m_gridWidth + ptrdiff_t(unknownX[i] - rect.left + 2);
        ++segments;
    }
    m_segmentStart[segments] = int32_t(n);
    m_segments = segments;

    m_weights.resize(25 * n);
    float *table = m_weights.data();
    WorkerPool::forRange(pool, segments, segmentGrain, [&](size_t first, size_t last) {
        float w[25];
        for (size_t s = first; s < last; ++s) {
            const size_t i0 = size_t(m_segmentStart[s]), length = size_t(m_segmentStart[s + 1]) - i0;
            float *block = table + 25 * i0;
            for (size_t j = 0; j < length; ++j) {
                reader.weights(unknownX[i0 + j], unknownY[i0 + j], w);
                for (size_t k = 0; k < 25; ++k)
                    block[k * length + j] = w[k];
            }
        }
    });
}

float StencilProduct::weight(size_t i, int k) const
{
    const size_t s = segmentOf(i);
    const size_t i0 = size_t(m_segmentStart[s]), length = size_t(m_segmentStart[s + 1]) - i0;
    return m_weights[25 * i0 + size_t(k) * length + (i - i0)];
}

void StencilProduct::weightsOf(size_t i, float w[25], size_t &segment) const
{
    if (segment >= m_segments || size_t(m_segmentStart[segment]) > i)
        segment = segmentOf(i);
    while (size_t(m_segmentStart[segment + 1]) <= i)
        ++segment;
    const size_t i0 = size_t(m_segmentStart[segment]), length = size_t(m_segmentStart[segment + 1]) - i0;
    const float *block = m_weights.data() + 25 * i0 + (i - i0);
    for (size_t k = 0; k < 25; ++k)
        w[k] = block[k * length];
}

size_t StencilProduct::segmentOf(size_t i) const
{
    // The last segment that starts at or before unknown i.
    const int32_t *starts = m_segmentStart.data();
    return size_t(std::upper_bound(starts, starts + m_segments, int32_t(i)) - starts) - 1;
}

void StencilProduct::spread(size_t begin, size_t end, const float *x)
{
    if (begin >= end)
        return;
    size_t s = segmentOf(begin);
    float *grid = m_grid.data();
    for (; s < m_segments && size_t(m_segmentStart[s]) < end; ++s) {
        const size_t i0 = size_t(m_segmentStart[s]), i1 = size_t(m_segmentStart[s + 1]);
        const size_t from = std::max(i0, begin), to = std::min(i1, end);
        if (from < to)
            std::memcpy(grid + m_segmentGrid[s] + ptrdiff_t(from - i0), x + from, (to - from) * sizeof(float));
    }
}

void StencilProduct::multiply(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const
{
    if (begin >= end)
        return;
    size_t s = segmentOf(begin);
    const float *grid = m_grid.data();
    const ptrdiff_t gw = m_gridWidth;
    for (; s < m_segments && size_t(m_segmentStart[s]) < end; ++s) {
        const size_t i0 = size_t(m_segmentStart[s]), length = size_t(m_segmentStart[s + 1]) - i0;
        const size_t from = std::max(i0, begin) - i0, to = std::min(i0 + length, end) - i0;
        const float *__restrict w = m_weights.data() + 25 * i0;
        const float *centre = grid + m_segmentGrid[s];
        float sum[maxSegment];
        for (size_t j = from; j < to; ++j)
            sum[j] = 0.0f;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const size_t k = size_t(5 * (dy + 2) + dx + 2);
                const float *__restrict wk = w + k * length;
                const float *__restrict v = centre + dy * gw + dx;
                for (size_t j = from; j < to; ++j)
                    sum[j] -= wk[j] * v[j];
            }
        }
        for (size_t j = from; j < to; ++j)
            y[i0 + j] = sum[j] + diagonal[i0 + j] * x[i0 + j];
    }
}
