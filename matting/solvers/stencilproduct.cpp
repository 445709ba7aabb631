#include "stencilproduct.h"

#include "implicitmatrix.h"

#include <algorithm>
#include <cstring>

namespace {

// Zero values and weights for a row without unknowns near a segment: columns −2 .. maxSegment + 1.
const float zeroRow[StencilProduct::maxSegment + 4] = {};

} // namespace

StencilProduct::StencilProduct(MemoryManager *memory)
    : m_memory(memory), m_segmentStart(memory), m_segmentX(memory), m_segmentRuns(memory), m_runList(memory),
      m_weights(memory), m_values(memory)
{
}

void StencilProduct::release()
{
    m_segmentStart.release();
    m_segmentX.release();
    m_segmentRuns.release();
    m_runList.release();
    m_weights.release();
    m_values.release();
    m_count = m_segments = m_runs = 0;
}

size_t StencilProduct::bytes() const
{
    return m_segmentStart.size() * sizeof(int32_t) + m_segmentX.size() * sizeof(int32_t)
           + m_segmentRuns.size() * sizeof(int32_t) + m_runList.size() * sizeof(Run)
           + m_weights.size() * sizeof(float) + m_values.size() * sizeof(float);
}

void StencilProduct::layout(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX, const int32_t *unknownY)
{
    m_count = n;
    m_segments = m_runs = 0;
    // Runs: unknowns of one row less than 9 columns apart share one, so that two runs of a row
    // leave at least 8 columns between their unknowns and no 5 columns touch two of them.
    const int32_t merge = 2 * runPadding;
    size_t runs = 0;
    for (size_t i = 0; i < n; ++i)
        runs += i == 0 || unknownY[i] != unknownY[i - 1] || unknownX[i] - unknownX[i - 1] > merge;
    m_runList.resize(runs);
    const size_t rows = size_t(std::max(rect.height(), 0));
    std::vector<int32_t> rowFirst(rows + 1, 0); // first run of each row of rect
    size_t columns = 0;
    runs = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && unknownY[j] == unknownY[i] && unknownX[j] - unknownX[j - 1] <= merge)
            ++j;
        Run &r = m_runList[runs++];
        r.y = unknownY[i];
        r.left = unknownX[i] - runPadding;
        r.width = unknownX[j - 1] - unknownX[i] + 1 + 2 * runPadding;
        r.start = columns;
        columns += size_t(r.width);
        ++rowFirst[size_t(r.y - rect.top) + 1];
        i = j;
    }
    m_runs = runs;
    for (size_t r = 0; r < rows; ++r)
        rowFirst[r + 1] += rowFirst[r];

    m_weights.resize(13 * columns);
    m_values.resize(columns);
    // Holes and padding hold zero weights and values; the unknowns' columns are written by fill.
    WorkerPool::forRange(pool, runs, 256, [&](size_t first, size_t last) {
        const size_t begin = m_runList[first].start;
        const size_t end = last < runs ? m_runList[last].start : columns;
        std::memset(static_cast<void *>(m_values.data() + begin), 0, (end - begin) * sizeof(float));
        std::memset(static_cast<void *>(m_weights.data() + 13 * begin), 0, 13 * (end - begin) * sizeof(float));
    });

    // Segments. In each of the rows y − 2 .. y + 2 a segment over the columns [a, b] reads the
    // columns [a − 2, b + 2]: these must touch no unknown of that row or lie in the run whose
    // unknowns they touch. A single unknown always qualifies (its 5 columns touch at most one run,
    // and that run's padding covers them), so growing a segment pixel by pixel ends only where
    // the next pixel would break the rule.
    m_segmentStart.resize(n + 1);
    m_segmentX.resize(n + 1);
    m_segmentRuns.resize(5 * (n + 1));
    auto firstUnknown = [&](const Run &r) { return r.left + runPadding; };
    auto lastUnknown = [&](const Run &r) { return r.left + r.width - 1 - runPadding; };
    // The first run of row y whose unknowns end at or after column c, or the row's end.
    auto runFrom = [&](int32_t y, int32_t c, size_t &end) -> size_t {
        if (y < rect.top || y >= rect.bottom) {
            end = 0;
            return 0;
        }
        const size_t begin = size_t(rowFirst[size_t(y - rect.top)]);
        end = size_t(rowFirst[size_t(y - rect.top) + 1]);
        const Run *runsBegin = m_runList.data() + begin, *runsEnd = m_runList.data() + end;
        const Run *found = std::lower_bound(runsBegin, runsEnd, c,
                                            [&](const Run &r, int32_t col) { return lastUnknown(r) < col; });
        return size_t(found - m_runList.data());
    };

    size_t segments = 0;
    size_t ownRun = 0;
    for (size_t i = 0; i < n;) {
        const int32_t y = unknownY[i], a = unknownX[i];
        while (ownRun < runs && (m_runList[ownRun].y != y || lastUnknown(m_runList[ownRun]) < a))
            ++ownRun;
        size_t candidate[5], rowEnd[5];
        int32_t chosen[5];
        for (int dy = -2; dy <= 2; ++dy) {
            const int k = dy + 2;
            candidate[k] = runFrom(y + dy, a - 2, rowEnd[k]);
            const bool touches = candidate[k] < rowEnd[k] && firstUnknown(m_runList[candidate[k]]) <= a + 2;
            chosen[k] = touches ? int32_t(candidate[k]) : -1;
        }
        size_t j = i + 1;
        while (j < n && unknownY[j] == y && unknownX[j] == unknownX[j - 1] + 1 && j - i < maxSegment
               && j % vectorBlock != 0) {
            // Growing to unknownX[j] adds column unknownX[j] + 2 to every row's window.
            const int32_t c = unknownX[j] + 2;
            bool fits = true;
            int32_t next[5];
            for (int k = 0; k < 5 && fits; ++k) {
                next[k] = chosen[k];
                if (chosen[k] >= 0) {
                    const Run &r = m_runList[size_t(chosen[k])];
                    fits = c <= r.left + r.width - 1
                           && (size_t(chosen[k]) + 1 >= rowEnd[k] || firstUnknown(m_runList[size_t(chosen[k]) + 1]) > c);
                } else if (candidate[k] < rowEnd[k] && firstUnknown(m_runList[candidate[k]]) <= c) {
                    const Run &r = m_runList[candidate[k]];
                    fits = r.left <= a - 2 && c <= r.left + r.width - 1;
                    next[k] = int32_t(candidate[k]);
                }
            }
            if (!fits)
                break;
            std::copy(next, next + 5, chosen);
            ++j;
        }
        m_segmentStart[segments] = int32_t(i);
        m_segmentX[segments] = a;
        chosen[2] = int32_t(ownRun);
        std::copy(chosen, chosen + 5, m_segmentRuns.data() + 5 * segments);
        ++segments;
        i = j;
    }
    m_segmentStart[segments] = int32_t(n);
    m_segments = segments;
}

void StencilProduct::markTiles(const NeighborCost &cost, size_t first, size_t last, std::vector<uint8_t> &wanted) const
{
    const int32_t width = cost.imageWidth(), height = cost.imageHeight();
    const size_t columns = size_t(cost.columns());
    for (size_t s = first; s < last; ++s) {
        const Run &run = m_runList[size_t(m_segmentRuns[5 * s + 2])];
        const int32_t length = m_segmentStart[s + 1] - m_segmentStart[s];
        const int32_t x0 = std::max(m_segmentX[s] - 2, 0), x1 = std::min(m_segmentX[s] + length + 1, width - 1);
        const int32_t y0 = std::max(run.y - 2, 0), y1 = std::min(run.y + 2, height - 1);
        for (int32_t ty = y0 / NeighborCost::TileSize; ty <= y1 / NeighborCost::TileSize; ++ty)
            for (int32_t tx = x0 / NeighborCost::TileSize; tx <= x1 / NeighborCost::TileSize; ++tx)
                wanted[size_t(ty) * columns + size_t(tx)] = 1;
    }
}

kv::Rect StencilProduct::readArea(size_t first, size_t last, int32_t width, int32_t height) const
{
    int32_t top = m_runList[size_t(m_segmentRuns[5 * first + 2])].y - 2;
    int32_t bottom = m_runList[size_t(m_segmentRuns[5 * (last - 1) + 2])].y + 3;
    int32_t left = width, right = 0;
    for (size_t s = first; s < last; ++s) {
        left = std::min(left, m_segmentX[s] - 2);
        right = std::max(right, m_segmentX[s] + (m_segmentStart[s + 1] - m_segmentStart[s]) + 2);
    }
    return kv::Rect(std::max(top, 0), std::max(left, 0), std::min(bottom, height), std::min(right, width));
}

StencilProduct::RowView StencilProduct::rowView(size_t segment, int dy) const
{
    const int32_t r = m_segmentRuns[5 * segment + size_t(dy + 2)];
    if (r < 0)
        return {zeroRow, zeroRow, 0};
    const Run &run = m_runList[size_t(r)];
    const size_t column = run.start + size_t(m_segmentX[segment] - 2 - run.left);
    return {m_values.data() + column, m_weights.data() + 13 * run.start + size_t(m_segmentX[segment] - 2 - run.left),
            size_t(run.width)};
}

float StencilProduct::weight(size_t i, int k) const
{
    const size_t s = segmentOf(i);
    const size_t j = i - size_t(m_segmentStart[s]);
    const int dx = k % 5 - 2, dy = k / 5 - 2;
    if (k <= 12) {
        const RowView own = rowView(s, 0);
        return own.weights[size_t(k) * own.stride + 2 + j];
    }
    const RowView row = rowView(s, dy);
    return row.weights[size_t(24 - k) * row.stride + size_t(2 + dx) + j];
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
    for (size_t s = segmentOf(begin); s < m_segments && size_t(m_segmentStart[s]) < end; ++s) {
        const size_t i0 = size_t(m_segmentStart[s]), i1 = size_t(m_segmentStart[s + 1]);
        const size_t from = std::max(i0, begin), to = std::min(i1, end);
        if (from >= to)
            continue;
        const Run &run = m_runList[size_t(m_segmentRuns[5 * s + 2])];
        float *values = m_values.data() + run.start + size_t(m_segmentX[s] - run.left);
        std::memcpy(values + (from - i0), x + from, (to - from) * sizeof(float));
    }
}

void StencilProduct::multiply(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const
{
    if (begin >= end)
        return;
    for (size_t s = segmentOf(begin); s < m_segments && size_t(m_segmentStart[s]) < end; ++s) {
        const size_t i0 = size_t(m_segmentStart[s]), length = size_t(m_segmentStart[s + 1]) - i0;
        const size_t from = std::max(i0, begin) - i0, to = std::min(i0 + length, end) - i0;
        RowView rows[5];
        for (int dy = -2; dy <= 2; ++dy)
            rows[dy + 2] = rowView(s, dy);
        const RowView &own = rows[2];
        float sum[maxSegment];
        for (size_t j = from; j < to; ++j)
            sum[j] = 0.0f;
        for (int dy = -2; dy <= 2; ++dy) {
            const RowView &row = rows[dy + 2];
            for (int dx = -2; dx <= 2; ++dx) {
                const int k = 5 * (dy + 2) + dx + 2;
                // p's own weight k, or the neighbour's weight 24 − k read at the neighbour's column.
                const float *__restrict wk = k <= 12 ? own.weights + size_t(k) * own.stride + 2
                                                     : row.weights + size_t(24 - k) * row.stride + size_t(2 + dx);
                const float *__restrict v = row.values + (2 + dx);
                for (size_t j = from; j < to; ++j)
                    sum[j] -= wk[j] * v[j];
            }
        }
        for (size_t j = from; j < to; ++j)
            y[i0 + j] = sum[j] + diagonal[i0 + j] * x[i0 + j];
    }
}
