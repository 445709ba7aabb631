#include "samplerings.h"

#include "boundarysamplelist.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

SampleRings::SampleRings(MemoryManager *memory)
    : m_cellCounts(memory), m_rowStart(memory), m_columnStart(memory), m_rowX(memory), m_columnY(memory),
      m_rowSample(memory), m_columnSample(memory)
{
}

void SampleRings::build(const BoundarySampleList &list)
{
    if (m_list == &list && m_revision == list.revision())
        return; // the list has not changed since
    m_list = &list;
    m_revision = list.revision();
    m_count = list.sampleCount();
    m_width = list.listWidth();
    m_height = list.listHeight();
    m_rowStart.resize(size_t(m_height) + 1);
    m_columnStart.resize(size_t(m_width) + 1);
    // The keys are read eight at a time: room for a read past the last one.
    m_rowX.assign(m_count + shortRun, 0);
    m_rowSample.resize(m_count);
    m_columnY.assign(m_count + shortRun, 0);
    m_columnSample.resize(m_count);
    size_t i = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        m_rowStart[size_t(y)] = int32_t(i);
        for (const BoundarySample *s = list.rowHead(y); s; s = s->nextInRow, ++i) {
            m_rowX[i] = s->x;
            m_rowSample[i] = s;
        }
    }
    m_rowStart[size_t(m_height)] = int32_t(i);
    i = 0;
    for (int32_t x = 0; x < m_width; ++x) {
        m_columnStart[size_t(x)] = int32_t(i);
        for (const BoundarySample *s = list.columnHead(x); s; s = s->nextInColumn, ++i) {
            m_columnY[i] = s->y;
            m_columnSample[i] = s;
        }
    }
    m_columnStart[size_t(m_width)] = int32_t(i);

    m_cellsX = (m_width + cellSize - 1) / cellSize;
    m_cellsY = (m_height + cellSize - 1) / cellSize;
    const size_t stride = size_t(m_cellsX) + 1;
    m_cellCounts.assign(stride * (size_t(m_cellsY) + 1), 0);
    for (size_t k = 0; k < m_count; ++k) {
        const BoundarySample *sample = m_rowSample[k];
        m_cellCounts[(size_t(sample->y / cellSize) + 1) * stride + size_t(sample->x / cellSize) + 1] += 1;
    }
    for (size_t cy = 1; cy <= size_t(m_cellsY); ++cy)
        for (size_t cx = 1; cx <= size_t(m_cellsX); ++cx)
            m_cellCounts[cy * stride + cx] += m_cellCounts[cy * stride + cx - 1] + m_cellCounts[(cy - 1) * stride + cx]
                - m_cellCounts[(cy - 1) * stride + cx - 1];
}

int32_t SampleRings::countAround(int32_t x0, int32_t y0, int32_t r) const
{
    // The samples of the cells that the square of ring r (clipped to the image) touches.
    const size_t stride = size_t(m_cellsX) + 1;
    // Unsigned, so that the divisions are shifts.
    const size_t cell = size_t(cellSize);
    const size_t cx0 = size_t(std::max(x0 - r, 0)) / cell, cx1 = size_t(std::min(x0 + r, m_width - 1)) / cell + 1;
    const size_t cy0 = size_t(std::max(y0 - r, 0)) / cell, cy1 = size_t(std::min(y0 + r, m_height - 1)) / cell + 1;
    return m_cellCounts[cy1 * stride + cx1] - m_cellCounts[cy0 * stride + cx1] - m_cellCounts[cy1 * stride + cx0]
        + m_cellCounts[cy0 * stride + cx0];
}

namespace {

// std::lower_bound without a branch per step (the halving is a conditional move): the sides of
// the rings are many short searches whose steps a branch predictor cannot guess. count > 0.
const int16_t *firstNotBelow(const int16_t *keys, size_t count, int32_t value)
{
#if defined(__SSE2__)
    if (count <= size_t(SampleRings::shortRun)) {
        // Up to eight keys at once; those past count (other rows, or the room after the last
        // one) are masked off.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys));
        const unsigned valid = (1u << (2 * count)) - 1u; // two mask bits per key
        const unsigned below = unsigned(_mm_movemask_epi8(_mm_cmplt_epi16(v, _mm_set1_epi16(int16_t(value))))) & valid;
        // The keys are sorted, so those below value are the first ones: the trailing ones of the
        // mask count them (one instruction on any x86-64, where a population count without the
        // target's flag is a library call).
        return keys + __builtin_ctz(~below) / 2;
    }
#endif
    while (count > 1) {
        const size_t half = count / 2;
        keys = keys[half - 1] < value ? keys + half : keys;
        count -= half;
    }
    return keys + (*keys < value);
}

} // namespace

int SampleRings::pick(int32_t x0, int32_t y0, int limit, int stride, const BoundarySample **picks, uint64_t *scratch,
                      Hint *hint) const
{
    if (m_count == 0 || limit <= 0)
        return 0;
    if (m_count <= fewSamples)
        return pickFew(x0, y0, limit, stride, picks, scratch);
    return pickByRings(x0, y0, limit, stride, picks, hint);
}

int SampleRings::pickByRings(int32_t x0, int32_t y0, int limit, int stride, const BoundarySample **picks,
                             Hint *hint) const
{
    int n = 0, skip = 0; // visits until the next one taken
    // Distinct samples met so far. Each sample lies on exactly one ring, so once every sample has
    // been met no later ring adds a pick, and the walk out to the enclosing ring can stop there.
    size_t met = 0;
    // A sample on the pixel itself lies on no ring.
    const int16_t *rowBegin = m_rowX.data() + m_rowStart[size_t(y0)];
    const int16_t *rowEnd = m_rowX.data() + m_rowStart[size_t(y0) + 1];
    const size_t self = size_t(std::binary_search(rowBegin, rowEnd, int16_t(x0)));
    // Rings nearer than the last walk's first sample allows hold nothing: start beyond them.
    int32_t start = 1;
    if (hint && hint->rings == this && hint->revision == m_revision && hint->firstRing > 0) {
        const int32_t moved = std::max(std::abs(x0 - hint->x), std::abs(y0 - hint->y));
        int32_t nearest = hint->firstRing - moved;
        if (hint->self)
            nearest = std::min(nearest, moved); // that sample is moved away from here
        start = std::max(start, nearest);
    }
    int32_t firstRing = 0;
    for (int32_t r = start; n < limit && met < m_count; ++r) {
        const int32_t left = x0 - r, right = x0 + r, top = y0 - r, bottom = y0 + r;
        if (left < 0 && top < 0 && right >= m_width && bottom >= m_height)
            break;
        // Rings whose cells hold no sample beyond those met (and the pixel's own) are empty: the
        // walk goes on at the first ring that reaches a cell more, visiting nothing before it.
        if (size_t(countAround(x0, y0, r)) == met + self) {
            int32_t next = INT32_MAX;
            if (left > 0)
                next = std::min(next, x0 - (left / cellSize) * cellSize + 1);
            if (top > 0)
                next = std::min(next, y0 - (top / cellSize) * cellSize + 1);
            if (right < m_width - 1)
                next = std::min(next, (right / cellSize + 1) * cellSize - x0);
            if (bottom < m_height - 1)
                next = std::min(next, (bottom / cellSize + 1) * cellSize - y0);
            if (next == INT32_MAX)
                break; // every cell of the image is reached and holds nothing more
            r = next - 1;
            continue;
        }
        const int32_t x1 = std::max(left, 0), x2 = std::min(right, m_width - 1);
        const int32_t y1 = std::max(top, 0), y2 = std::min(bottom, m_height - 1);

        // One side of the ring: the samples from lo to hi of one row or column, in list order.
        auto walk = [&](const int16_t *keys, const BoundarySample *const *samples, int32_t begin, int32_t end,
                        int32_t lo, int32_t hi, bool column) {
            // Once the picks are full the walk ends with this ring: its other visits change nothing.
            if (n == limit || begin == end || keys[begin] > hi || keys[end - 1] < lo)
                return;
            const int16_t *it = firstNotBelow(keys + begin, size_t(end - begin), lo);
            for (; it != keys + end && *it <= hi; ++it) {
                // Every stride-th visit is taken: a countdown rather than a division per visit.
                if (skip == 0) {
                    picks[n++] = samples[it - keys];
                    if (n == limit)
                        return;
                    skip = stride - 1;
                } else {
                    --skip;
                }
                met += !column || (*it != top && *it != bottom);
            }
        };
        const int32_t picked = n, skipped = skip;
        if (top >= 0)
            walk(m_rowX.data(), m_rowSample.data(), m_rowStart[size_t(top)], m_rowStart[size_t(top) + 1], x1, x2,
                 false);
        if (bottom < m_height)
            walk(m_rowX.data(), m_rowSample.data(), m_rowStart[size_t(bottom)], m_rowStart[size_t(bottom) + 1], x1, x2,
                 false);
        if (left >= 0)
            walk(m_columnY.data(), m_columnSample.data(), m_columnStart[size_t(left)], m_columnStart[size_t(left) + 1],
                 y1, y2, true);
        if (right < m_width)
            walk(m_columnY.data(), m_columnSample.data(), m_columnStart[size_t(right)],
                 m_columnStart[size_t(right) + 1], y1, y2, true);
        if (firstRing == 0 && (n != picked || skip != skipped))
            firstRing = r; // the ring held a visit
    }
    if (hint)
        *hint = Hint{this, m_revision, x0, y0, firstRing, self != 0};
    return n;
}

// Rather than walking rings out to the farthest of a few samples, every visit of the walk is
// written down with its place in the walk (ring, side, position along the side) and the visits
// are put in that order. A sample on a ring corner has two visits, in its row and in its column.
// Every sample of the image lies on a ring inside the enclosing one, so all of them are visited.
int SampleRings::pickFew(int32_t x0, int32_t y0, int limit, int stride, const BoundarySample **picks,
                         uint64_t *visits) const
{
    // Sort keys: ring (16 bits), side (2), position along the side (16), sample number (30).
    size_t count = 0;
    for (size_t i = 0; i < m_count; ++i) {
        const BoundarySample *s = m_rowSample[i];
        const int32_t dx = s->x - x0, dy = s->y - y0;
        const int32_t r = std::max(std::abs(dx), std::abs(dy));
        const uint64_t ring = uint64_t(r) << 48;
        // Sides in walking order: top row, bottom row (by x), left column, right column (by y).
        if (dy == -r)
            visits[count++] = ring | (uint64_t(0) << 46) | (uint64_t(s->x) << 30) | i;
        if (dy == r)
            visits[count++] = ring | (uint64_t(1) << 46) | (uint64_t(s->x) << 30) | i;
        if (dx == -r)
            visits[count++] = ring | (uint64_t(2) << 46) | (uint64_t(s->y) << 30) | i;
        if (dx == r)
            visits[count++] = ring | (uint64_t(3) << 46) | (uint64_t(s->y) << 30) | i;
    }
    std::sort(visits, visits + count);
    int n = 0;
    for (size_t v = 0; v < count && n < limit; v += size_t(stride))
        picks[n++] = m_rowSample[size_t(visits[v] & 0x3fffffffu)];
    return n;
}
