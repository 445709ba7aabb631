/*
 * Lays out the weight table and computes the matrix-vector product over it. layout turns the
 * sorted unknowns into blocks (where a row's columns are stored) and segments (the runs the
 * product loops over), and later steps find their data through those two. markTiles and readArea
 * tell build which part of the cost image a run of segments reads. A product then takes two passes
 * that share m_values: spread stores x there, and multiply reads it back beside the weights. A
 * range of multiply also reads values of unknowns outside that range, so a spread of part of the
 * vector is not enough.
 */
#include "stencilproduct.h"

#include "implicitmatrix.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Zero values and weights for a row without unknowns near a segment: columns −2 .. maxSegment + 1.
const float zeroRow[StencilProduct::maxSegment + 4] = {};

// Asked once during static initialisation, so multiply only tests a constant on each call.
const bool haveAvx2 = __builtin_cpu_supports("avx2");

} // namespace

StencilProduct::StencilProduct(MemoryManager *memory)
    : m_memory(memory), m_blockOf(memory), m_blocks(memory), m_segmentStart(memory), m_segmentX(memory),
      m_segmentY(memory), m_segmentBlocks(memory), m_segmentHalo(memory), m_table(memory), m_values(memory)
{
}

// Sizes and counts drop to zero together with the blocks, so bytes() reports 0 afterwards and a
// new build has to come before the next weight, spread or multiply.
void StencilProduct::release()
{
    m_blockOf.release();
    m_blocks.release();
    m_segmentStart.release();
    m_segmentX.release();
    m_segmentY.release();
    m_segmentBlocks.release();
    m_segmentHalo.release();
    m_table.release();
    m_values.release();
    m_count = m_segments = 0;
    m_rows = m_bands = 0;
}

// Sums the entries in use; capacity that a buffer keeps from a larger solve is not counted.
size_t StencilProduct::bytes() const
{
    return m_blockOf.size() * sizeof(int32_t) + m_blocks.size() * sizeof(Block)
        + (m_segmentStart.size() + m_segmentX.size() + m_segmentY.size() + m_segmentBlocks.size()
           + m_segmentHalo.size())
        * sizeof(int32_t)
        + (m_table.size() + m_values.size()) * sizeof(float);
}

// Needs the unknowns in row-major order, inside rect and at columns of 0 or more: rows are found
// by binary search, and bands by a division that truncates toward zero. The order of work is row
// starts, column extents per band, blocks, then segments, because segments store block numbers.
void StencilProduct::layout(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX,
                            const int32_t *unknownY)
{
    m_count = n;
    m_segments = 0;
    m_top = rect.top;
    m_rows = std::max(rect.height(), 0);
    // Bands are counted from image column 0, not from rect.left, so a column's band is simply x /
    // 64. With rect.right = 130 the last column is 129 and there are 129 / 64 + 1 = 3 bands.
    m_bands = n == 0 ? 0 : (rect.right - 1) / bandColumns + 1;
    const size_t rows = size_t(m_rows), bands = size_t(m_bands), cells = rows * bands;
    // A segment has at least one unknown, so n + 1 entries are the most the final resize below can
    // ask for.
    m_segmentStart.resize(n + 1);
    m_segmentStart[0] = 0;
    if (n == 0) {
        m_blockOf.clear();
        m_blocks.clear();
        m_table.clear();
        m_values.clear();
        return;
    }

    // The unknowns of each row of rect, and the first and last column of those in each band.
    std::vector<size_t> rowStart(rows + 1);
    // A row without unknowns gets the start of the next one, which makes its range empty. For rows
    // 5, 5, 7 and top 5 the starts are 0, 2, 2, and then 3 as the end.
    for (size_t r = 0; r < rows; ++r)
        rowStart[r] = size_t(std::lower_bound(unknownY, unknownY + n, m_top + int32_t(r)) - unknownY);
    rowStart[rows] = n;
    constexpr int32_t none = std::numeric_limits<int32_t>::max();
    // An empty cell has first > last, so min and max need no separate flag, and the comparisons
    // for holds below come out false for it.
    std::vector<int32_t> first(cells, none), last(cells, -none);
    WorkerPool::forRange(pool, rows, 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r)
            for (size_t i = rowStart[r]; i < rowStart[r + 1]; ++i) {
                const size_t cell = r * bands + size_t(unknownX[i] / bandColumns);
                first[cell] = std::min(first[cell], unknownX[i]);
                last[cell] = std::max(last[cell], unknownX[i]);
            }
    });

    // A block holds the columns that the segments of its band in the five rows around read: 2
    // beyond their first and last unknowns, clipped to 2 beyond the band. Where its own row has
    // no unknown among them it is all zeros and not stored.
    std::vector<int32_t> held(2 * cells, 0);
    WorkerPool::forRange(pool, rows, 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r)
            for (size_t m = 0; m < bands; ++m) {
                int32_t a = none, z = -none;
                // The five rows are clipped to rect; testing r >= 2 first keeps the unsigned
                // subtraction from wrapping.
                for (size_t q = r >= 2 ? r - 2 : 0; q <= std::min(r + 2, rows - 1); ++q) {
                    a = std::min(a, first[q * bands + m]);
                    z = std::max(z, last[q * bands + m]);
                }
                // Only segments of band m read this block, and none lies in the five rows, so it
                // is not needed. Leaving here also keeps the sentinels out of the arithmetic
                // below.
                if (a > z)
                    continue;
                const int32_t bandLeft = int32_t(m) * bandColumns;
                // In band 1 (columns 64 to 127), unknowns from 64 to 70 give left = 62 and right =
                // 72, 11 columns. In band 0 left can be −2: columns off the image are held as
                // zeros, so the product needs no test at the image's edge.
                const int32_t left = std::max(bandLeft - halo, a - halo);
                const int32_t right = std::min(bandLeft + bandColumns - 1 + halo, z + halo);
                const size_t cell = r * bands + m;
                // The row's unknowns may lie in the band itself or in the two nearest columns of
                // the bands beside it. If band 1 holds columns from 63 on, an unknown at 63 in
                // band 0 counts and one at 62 does not.
                const bool holds = (first[cell] <= right && last[cell] >= left) || (m > 0 && last[cell - 1] >= left)
                    || (m + 1 < bands && first[cell + 1] <= right);
                if (holds) {
                    held[2 * cell] = left;
                    held[2 * cell + 1] = right - left + 1;
                }
            }
    });
    m_blockOf.resize(cells);
    size_t blocks = 0, columns = 0;
    // Counted first, so that m_blocks is sized once before the numbering pass fills it.
    for (size_t cell = 0; cell < cells; ++cell)
        blocks += held[2 * cell + 1] > 0;
    m_blocks.resize(blocks);
    blocks = 0;
    for (size_t cell = 0; cell < cells; ++cell) {
        const int32_t width = held[2 * cell + 1];
        if (width == 0) {
            m_blockOf[cell] = -1;
            continue;
        }
        m_blockOf[cell] = int32_t(blocks);
        // The running sum places both arrays: after a block 11 columns wide, the next has column
        // 11, its values start at 11 and its weights at 13 · 11 = 143.
        m_blocks[blocks++] = Block{held[2 * cell], width, columns};
        columns += size_t(width);
    }
    m_table.resize(13 * columns);
    m_values.resize(columns);
    // Holes and the columns beyond the unknowns hold zero weights and values; the unknowns' columns
    // are written by fill.
    WorkerPool::forRange(pool, blocks, 256, [&](size_t begin, size_t end) {
        // Blocks lie end to end, so one stretch covers the whole chunk. It has to be cleared in
        // each build: resize keeps or leaves arbitrary contents, and neither fill nor spread
        // writes the columns without unknowns.
        const size_t from = m_blocks[begin].column, to = end < blocks ? m_blocks[end].column : columns;
        std::memset(static_cast<void *>(m_table.data() + 13 * from), 0, 13 * (to - from) * sizeof(float));
        std::memset(static_cast<void *>(m_values.data() + from), 0, (to - from) * sizeof(float));
    });

    // Segments: consecutive columns of one row and one band, cut at the multiples of vectorBlock;
    // counted row by row in parallel, then written from the counts.
    auto segmentEnd = [&](size_t i, size_t rowEnd) {
        // Staying in one band limits a segment to 64 unknowns, which the kernel's sum array of
        // maxSegment relies on. Columns 60 to 70 of one row give at least two segments, cut
        // between 63 and 64. The vectorBlock cut goes by the unknown's index j, not by its column.
        const int32_t m = unknownX[i] / bandColumns;
        size_t j = i + 1;
        while (j < rowEnd && unknownX[j] == unknownX[j - 1] + 1 && unknownX[j] / bandColumns == m
               && j % vectorBlock != 0)
            ++j;
        return j;
    };
    // Counts are stored one place further on, so that after the running sum rowSegments[r] is the
    // first segment of row r: counts 2, 0, 3 become 0, 2, 2, 5.
    std::vector<size_t> rowSegments(rows + 1, 0);
    WorkerPool::forRange(pool, rows, 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            size_t count = 0;
            for (size_t i = rowStart[r]; i < rowStart[r + 1]; i = segmentEnd(i, rowStart[r + 1]))
                ++count;
            rowSegments[r + 1] = count;
        }
    });
    for (size_t r = 0; r < rows; ++r)
        rowSegments[r + 1] += rowSegments[r];
    const size_t segments = rowSegments[rows];
    m_segmentStart.resize(segments + 1);
    m_segmentX.resize(segments);
    m_segmentY.resize(segments);
    m_segmentBlocks.resize(5 * segments);
    m_segmentHalo.resize(2 * segments);
    WorkerPool::forRange(pool, rows, 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            const int32_t y = m_top + int32_t(r);
            size_t s = rowSegments[r];
            // Writes exactly the segments counted for this row, since both passes cut with
            // segmentEnd; rows therefore fill separate ranges and need no locking.
            for (size_t i = rowStart[r]; i < rowStart[r + 1]; ++s) {
                const size_t j = segmentEnd(i, rowStart[r + 1]);
                const int32_t a = unknownX[i], z = unknownX[j - 1], m = a / bandColumns;
                m_segmentStart[s] = int32_t(i);
                m_segmentX[s] = a;
                m_segmentY[s] = y;
                for (int dy = -2; dy <= 2; ++dy)
                    m_segmentBlocks[5 * s + size_t(dy + 2)] = blockAt(y + dy, m);
                // A segment in band 1 that starts at column 65 lies before 66, so band 0's block
                // may hold a copy of its first column; one that reaches 126 may be held by band 2
                // as well. spread keeps those copies up to date.
                m_segmentHalo[2 * s] = a < m * bandColumns + halo ? blockAt(y, m - 1) : -1;
                m_segmentHalo[2 * s + 1] = z >= (m + 1) * bandColumns - halo ? blockAt(y, m + 1) : -1;
                i = j;
            }
        }
    });
    // The end mark lets the last segment's length be taken as a difference, like the others.
    m_segmentStart[segments] = int32_t(n);
    m_segments = segments;
}

// Only sets marks, so the caller clears wanted between bands. The last column read is the
// segment's last unknown plus 2, that is start + length + 1, clipped to the image like the other
// sides.
void StencilProduct::markTiles(const NeighborCost &cost, size_t first, size_t last, std::vector<uint8_t> &wanted) const
{
    const int32_t width = cost.imageWidth(), height = cost.imageHeight();
    const size_t columns = size_t(cost.columns());
    for (size_t s = first; s < last; ++s) {
        const int32_t length = m_segmentStart[s + 1] - m_segmentStart[s];
        const int32_t x0 = std::max(m_segmentX[s] - 2, 0), x1 = std::min(m_segmentX[s] + length + 1, width - 1);
        const int32_t y0 = std::max(m_segmentY[s] - 2, 0), y1 = std::min(m_segmentY[s] + 2, height - 1);
        for (int32_t ty = y0 / NeighborCost::TileSize; ty <= y1 / NeighborCost::TileSize; ++ty)
            for (int32_t tx = x0 / NeighborCost::TileSize; tx <= x1 / NeighborCost::TileSize; ++tx)
                wanted[size_t(ty) * columns + size_t(tx)] = 1;
    }
}

// Needs first < last. Segments are in row order, so the first and last give the rows, while the
// columns take a scan. The bounds are half-open: a last row of 10 is read down to row 12, so
// bottom is 13.
kv::Rect StencilProduct::readArea(size_t first, size_t last, int32_t width, int32_t height) const
{
    int32_t top = m_segmentY[first] - 2;
    int32_t bottom = m_segmentY[last - 1] + 3;
    int32_t left = width, right = 0;
    for (size_t s = first; s < last; ++s) {
        left = std::min(left, m_segmentX[s] - 2);
        right = std::max(right, m_segmentX[s] + (m_segmentStart[s + 1] - m_segmentStart[s]) + 2);
    }
    return kv::Rect(std::max(top, 0), std::max(left, 0), std::min(bottom, height), std::min(right, width));
}

StencilProduct::RowView StencilProduct::rowView(size_t segment, int dy) const
{
    const int32_t id = m_segmentBlocks[5 * segment + size_t(dy + 2)];
    // With stride 0 each weight slot falls on the same zeros, so the kernel runs unchanged over a
    // missing row. zeroRow's maxSegment + 4 entries cover the longest segment with 2 columns on
    // either side.
    if (id < 0)
        return {zeroRow, zeroRow, 0};
    const Block &block = m_blocks[size_t(id)];
    // Cannot be negative: the block's left was taken from the first unknown of the five rows
    // around it, this segment's row among them, less 2.
    const size_t column = size_t(m_segmentX[segment] - 2 - block.left);
    return {m_values.data() + block.column + column, m_table.data() + 13 * block.column + column, size_t(block.width)};
}

// For k = 13 (dx = 1, dy = 0) it reads slot 24 − 13 = 11 of the right-hand neighbour, whose dx is
// −1 and so points back at unknown i.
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

// Needs i < m_count and at least one segment; as the first start is 0, the search then never
// returns the beginning. With starts 0, 5, 9, unknown 8 is in segment 1.
size_t StencilProduct::segmentOf(size_t i) const
{
    // The last segment that starts at or before unknown i.
    const int32_t *starts = m_segmentStart.data();
    return size_t(std::upper_bound(starts, starts + m_segments, int32_t(i)) - starts) - 1;
}

// Ranges may start and end inside a segment. An unknown writes only its own column and that
// column's copies, so separate ranges can be spread at the same time.
void StencilProduct::spread(size_t begin, size_t end, const float *x)
{
    if (begin >= end)
        return;
    float *allValues = m_values.data();
    for (size_t s = segmentOf(begin); s < m_segments && size_t(m_segmentStart[s]) < end; ++s) {
        const size_t i0 = size_t(m_segmentStart[s]), i1 = size_t(m_segmentStart[s + 1]);
        const size_t from = std::max(i0, begin), to = std::min(i1, end);
        if (from >= to)
            continue;
        const int32_t x0 = m_segmentX[s];
        const Block &own = m_blocks[size_t(m_segmentBlocks[5 * s + 2])];
        // Shifted so that it is indexed by unknown number: with own.column = 100, own.left = 62,
        // x0 = 70 and i0 = 10, unknown 12 (column 72) goes to position 110.
        float *__restrict values = allValues + own.column + size_t(x0 - own.left) - i0;
        for (size_t i = from; i < to; ++i)
            values[i] = x[i];
        // The columns 2 or less from the band's edges are held by the neighbouring band's block too.
        for (int side = 0; side < 2; ++side) {
            const int32_t id = m_segmentHalo[2 * s + size_t(side)];
            if (id < 0)
                continue;
            const Block &block = m_blocks[size_t(id)];
            // Left: the columns before 64m + 2; right: those from 64(m + 1) − 2.
            const int32_t m = x0 / bandColumns;
            // How many of the segment's columns come before the limit. In band 1 a start at 64
            // gives 2 on the left side; a start at 100 gives 26 on the right, so copying begins at
            // column 126. A start at 127 would give −1, hence the max with 0.
            const size_t cut =
                size_t(std::max(side == 0 ? m * bandColumns + halo - x0 : (m + 1) * bandColumns - halo - x0, 0));
            const size_t first = side == 0 ? from : std::max(from, i0 + cut),
                         last = side == 0 ? std::min(to, i0 + cut) : to;
            for (size_t i = first; i < last; ++i) {
                const int32_t column = x0 + int32_t(i - i0);
                // The neighbouring block follows its own band's unknowns and may stop short of
                // these columns.
                if (column >= block.left && column < block.left + block.width)
                    allValues[block.column + size_t(column - block.left)] = x[i];
            }
        }
    }
}

void StencilProduct::prefetch(const RowView rows[5], size_t length)
{
    // The lines a segment's product reads: its own entries and values, the values of the rows
    // above, and the slots it reads of the rows below (weights 24 − k ≤ 9). Each is a short run of
    // a block's slot, too short and too scattered for the hardware to fetch ahead by itself.
    const size_t floats = length + 4;
    // 16 floats are 64 bytes, a usual cache line. The extra fetch of the last float covers the
    // line that a run not aligned to a line spills into.
    auto lines = [floats](const float *p) {
        for (size_t f = 0; f < floats; f += 16)
            __builtin_prefetch(p + f);
        __builtin_prefetch(p + floats - 1);
    };
    for (int dy = -2; dy <= 2; ++dy) {
        const RowView &row = rows[dy + 2];
        if (row.stride == 0)
            continue;
        lines(row.values);
        // The kernel reads slots 5 to 9 of the row below, 0 to 4 of the one after it and 0 to 12
        // of the segment's own row. Weights towards the rows above sit in the own entry, so only
        // values are fetched there.
        const size_t firstSlot = dy == 1 ? 5 : 0, slotCount = dy == 0 ? 13 : dy > 0 ? 5 : 0;
        for (size_t k = firstSlot; k < firstSlot + slotCount; ++k)
            lines(row.weights + k * row.stride);
    }
}

// Forced inline so that its loops are compiled anew inside each caller, with that caller's
// instruction set.
inline __attribute__((always_inline)) void StencilProduct::multiplyKernel(size_t begin, size_t end,
                                                                          const float *diagonal, const float *x,
                                                                          float *y) const
{
    size_t s = segmentOf(begin);
    RowView rows[5], next[5];
    for (int dy = -2; dy <= 2; ++dy)
        next[dy + 2] = rowView(s, dy);
    for (; s < m_segments && size_t(m_segmentStart[s]) < end; ++s) {
        const size_t i0 = size_t(m_segmentStart[s]), length = size_t(m_segmentStart[s + 1]) - i0;
        const size_t from = std::max(i0, begin) - i0, to = std::min(i0 + length, end) - i0;
        std::copy(next, next + 5, rows);
        // Same test as the loop's, so next is always fresh when another segment follows. The index
        // s + 2 is at most m_segments, the end mark.
        if (s + 1 < m_segments && size_t(m_segmentStart[s + 1]) < end) {
            for (int dy = -2; dy <= 2; ++dy)
                next[dy + 2] = rowView(s + 1, dy);
            prefetch(next, size_t(m_segmentStart[s + 2] - m_segmentStart[s + 1]));
        }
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
                // row.values starts 2 columns before the segment, so entry j is the neighbour's
                // column x0 + j + dx. The centre, k = 12, is subtracted like the others; the
                // diagonal passed in is added on top.
                const float *__restrict v = row.values + (2 + dx);
                for (size_t j = from; j < to; ++j)
                    sum[j] -= wk[j] * v[j];
            }
        }
        // x is read here only for the diagonal term; the neighbours' values are those spread
        // stored, so x must not change between the two passes.
        for (size_t j = from; j < to; ++j)
            y[i0 + j] = sum[j] + diagonal[i0 + j] * x[i0 + j];
    }
}

// The same operations in 8 lanes where the processor has them (no fused multiply-add: the bits
// are those of the 4-lane or scalar loop).
__attribute__((target("avx2"))) void StencilProduct::multiplyAvx2(size_t begin, size_t end, const float *diagonal,
                                                                  const float *x, float *y) const
{
    multiplyKernel(begin, end, diagonal, x, y);
}

void StencilProduct::multiplyPlain(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const
{
    multiplyKernel(begin, end, diagonal, x, y);
}

void StencilProduct::multiply(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const
{
    // Also guards the empty solve: without segments segmentOf would wrap below zero and the kernel
    // would look up a row view for it before its loop.
    if (begin >= end)
        return;
    if (haveAvx2)
        multiplyAvx2(begin, end, diagonal, x, y);
    else
        multiplyPlain(begin, end, diagonal, x, y);
}
