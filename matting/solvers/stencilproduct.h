#pragma once

#include "imaging/rect.h"
#include "neighborcost.h"
#include "solverbuffer.h"
#include "workerpool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class MemoryManager;

// y = D·x − W·x over a solver's unknowns, W the image-affinity weights of each unknown's 5 × 5
// neighbourhood and D a diagonal of the solver's own: the product of the matte and region solvers.
//
//   y_p = d_p·x_p − Σ_{q in the 5 × 5 of p} W(p, q)·x_q   (x_q = 0 where q is no unknown)
//
// Only weights between two unknowns reach the product (a known neighbour's x is 0), and W is
// symmetric, so each such pair is stored once: an unknown's entry holds its weights k = 0..12
// (k = 5·(dy + 2) + dx + 2: the two rows above, the left of its row and itself), and the other
// 12 (the right of its row, the two rows below) are read as weight 24 − k of the neighbour's
// entry. The image's columns are cut into bands of 64 (band m: columns 64m .. 64m + 63). The
// entries of one row within one band form a block, [weight 0 | … | weight 12], each w floats
// wide, w the columns held: those the products of the five rows around read, at most 2 beyond
// the band on either side (an unknown there is held by both blocks). Beside the table, each block
// has its w values (the x being multiplied) in an array of their own. Columns that are no unknown
// hold zero weights and values. Blocks are laid out row by row, band by band, so a segment reads
// five blocks (its own row's and those of the rows above and below in its band), the product
// streams the table once in the order it is laid out (13 floats per held column) and the values
// row by row, and the lines of the next segment are fetched while one is multiplied.
//
// The product runs over segments: consecutive unknowns of one row and one band, never across a
// multiple of vectorBlock (the blocks of the conjugate gradient). Its inner loops run across a
// segment's unknowns in vector lanes.
//
// Each output is the same sequence of single-precision operations as the one-pixel sum (dy outer,
// dx inner, one subtraction per neighbour, then the diagonal term), whatever the lane width or the
// thread count; a neighbour that is no unknown subtracts a zero product, which changes no sum.
// Owned by one solver, built and used on the thread that runs its solves (the loops spread over a
// pool).
class StencilProduct {
public:
    static constexpr size_t maxSegment = 64;

    explicit StencilProduct(MemoryManager *memory);

    // Table, blocks and segments for the unknowns (x, y) of rect, in row-major order. The weights come
    // from cost: visit(i, w) is called once for every unknown i with its 25 weights (dy outer, dx
    // inner, 0 off the image), for the solver's diagonal and right-hand side, from the pool's
    // threads. When the tiles the unknowns read fit tileBudget bytes (or are all cached already),
    // they are computed and stay cached; otherwise they are computed one tile row at a time and the
    // cache is dropped when the table is built, so a large solve never holds its tiles and its
    // table together.
    template <class Visit>
    void build(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX, const int32_t *unknownY,
               NeighborCost &cost, size_t tileBudget, Visit visit);
    void release();

    size_t unknownCount() const { return m_count; }
    // Weight k = 5·(dy + 2) + dx + 2 of unknown i as the product reads it: W(p, q) from the table
    // when k ≤ 12 (p's own entry) or q is an unknown, 0 otherwise.
    float weight(size_t i, int k) const;

    // The two passes of the product over the unknowns [begin, end): spread writes x into the blocks;
    // once every unknown is spread, multiply forms y = diagonal·x − W·x.
    void spread(size_t begin, size_t end, const float *x);
    void multiply(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const;

    // Bytes held (table, blocks, segments).
    size_t bytes() const;
    // Whether the latest build computed its tiles band by band and dropped them.
    bool bandedLastBuild() const { return m_banded; }

private:
    static constexpr int32_t bandColumns = 64;
    static constexpr int32_t halo = 2;
    // Tile rows of unknowns per band of a banded build: two bands' fewer pool passes build the
    // large tables faster, but the extra tile rows held raise the solve's peak.
    static constexpr int32_t bandTileRows = 1;
    struct Block {
        int32_t left; // first column held
        int32_t width; // columns held
        size_t column; // its first column's position in the values; its weight k at 13 · column + k · width
    };
    // Where a segment reads one of its five rows: values and weights of the column 2 before its
    // first unknown, and the stride between weight slots (0 for a row without unknowns near).
    struct RowView {
        const float *values;
        const float *weights;
        size_t stride;
    };

    void layout(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX, const int32_t *unknownY);
    size_t segmentOf(size_t i) const;
    RowView rowView(size_t segment, int dy) const;
    static void prefetch(const RowView rows[5], size_t length);
    void multiplyKernel(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const;
    void multiplyAvx2(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const;
    void multiplyPlain(size_t begin, size_t end, const float *diagonal, const float *x, float *y) const;
    // The block of band m in row y, or −1.
    int32_t blockAt(int32_t y, int32_t m) const
    {
        if (y < m_top || y >= m_top + m_rows || m < 0 || m >= m_bands)
            return -1;
        return m_blockOf[size_t(y - m_top) * size_t(m_bands) + size_t(m)];
    }
    // Calls put(block position of column x) for each block of row y that holds column x.
    template <class Put>
    void forEachHolder(int32_t x, int32_t y, Put put) const
    {
        const int32_t m = x / bandColumns;
        for (int32_t b = m - 1; b <= m + 1; ++b) {
            const int32_t id = blockAt(y, b);
            if (id < 0)
                continue;
            const Block &block = m_blocks[size_t(id)];
            if (x >= block.left && x < block.left + block.width)
                put(block, size_t(x - block.left));
        }
    }
    // Marks in wanted (one byte a tile of cost) the tiles read by the segments [first, last).
    void markTiles(const NeighborCost &cost, size_t first, size_t last, std::vector<uint8_t> &wanted) const;
    // The tile rows the segments [first, last) read.
    kv::Rect readArea(size_t first, size_t last, int32_t width, int32_t height) const;
    template <class Visit>
    void fill(WorkerPool *pool, size_t first, size_t last, const int32_t *unknownX, const int32_t *unknownY,
              const NeighborWeightReader &reader, Visit &visit);

    MemoryManager *m_memory;
    size_t m_count = 0;
    size_t m_segments = 0;
    bool m_banded = false;
    int32_t m_top = 0, m_rows = 0, m_bands = 0;
    SolverBuffer<int32_t> m_blockOf; // m_rows × m_bands: block of each row and band, −1 for none
    SolverBuffer<Block> m_blocks;
    SolverBuffer<int32_t> m_segmentStart; // m_segments + 1: first unknown of each segment
    SolverBuffer<int32_t> m_segmentX; // column of each segment's first unknown
    SolverBuffer<int32_t> m_segmentY; // row of each segment
    SolverBuffer<int32_t> m_segmentBlocks; // 5 per segment: block of the rows dy = −2..2, −1 for none
    SolverBuffer<int32_t>
        m_segmentHalo; // 2 per segment: the blocks of the bands left and right that hold some of its columns, or −1
    SolverBuffer<float> m_table; // the blocks' weights: 13 per held column
    SolverBuffer<float> m_values; // the blocks' values: 1 per held column
};

template <class Visit>
void StencilProduct::fill(WorkerPool *pool, size_t first, size_t last, const int32_t *unknownX, const int32_t *unknownY,
                          const NeighborWeightReader &reader, Visit &visit)
{
    WorkerPool::forRange(pool, last - first, 64, [&](size_t b, size_t e) {
        float w[25];
        for (size_t s = first + b; s < first + e; ++s) {
            const size_t i0 = size_t(m_segmentStart[s]), length = size_t(m_segmentStart[s + 1]) - i0;
            const int32_t x0 = m_segmentX[s], y = m_segmentY[s], m = x0 / bandColumns;
            const Block &own = m_blocks[size_t(m_segmentBlocks[5 * s + 2])];
            const bool edge = x0 < m * bandColumns + halo || x0 + int32_t(length) > (m + 1) * bandColumns - halo;
            for (size_t j = 0; j < length; ++j) {
                reader.weights(unknownX[i0 + j], unknownY[i0 + j], w);
                // Slot k holds weight k of the neighbourhood: the rows above and the left of p's row.
                auto put = [&](const Block &block, size_t column) {
                    float *entry = m_table.data() + 13 * block.column + column;
                    for (size_t k = 0; k < 13; ++k)
                        entry[k * size_t(block.width)] = w[k];
                };
                if (edge)
                    forEachHolder(x0 + int32_t(j), y, put);
                else
                    put(own, size_t(x0 - own.left) + j);
                visit(i0 + j, static_cast<const float *>(w));
            }
        }
    });
}

template <class Visit>
void StencilProduct::build(WorkerPool *pool, const kv::Rect &rect, size_t n, const int32_t *unknownX,
                           const int32_t *unknownY, NeighborCost &cost, size_t tileBudget, Visit visit)
{
    layout(pool, rect, n, unknownX, unknownY);
    m_banded = false;
    if (n == 0)
        return;
    const int32_t width = cost.imageWidth(), height = cost.imageHeight();
    NeighborWeightReader reader;
    std::vector<uint8_t> wanted(size_t(cost.columns()) * size_t(cost.rows()), 0);
    markTiles(cost, 0, m_segments, wanted);
    size_t missing = 0, marked = 0;
    for (size_t t = 0; t < wanted.size(); ++t) {
        marked += wanted[t];
        missing +=
            wanted[t] && !cost.tileAt(int32_t(t % size_t(cost.columns())), int32_t(t / size_t(cost.columns()))).weights;
    }
    if (missing == 0 || marked * NeighborCost::BlockBytes <= tileBudget) {
        cost.computeWanted(wanted, pool);
        reader.build(cost, readArea(0, m_segments, width, height));
        fill(pool, 0, m_segments, unknownX, unknownY, reader, visit);
        return;
    }
    // Band by band: the segments of bandTileRows tile rows of unknowns read the tiles of those
    // rows and of the rows above and below; the rows above are dropped once no later band reads them.
    m_banded = true;
    cost.releaseTiles();
    const int32_t bandRows = NeighborCost::TileSize * bandTileRows;
    int32_t kept = 0; // the first tile row not dropped yet
    size_t first = 0;
    while (first < m_segments) {
        const int32_t band = m_segmentY[first] / bandRows;
        size_t last = first;
        while (last < m_segments && m_segmentY[last] / bandRows == band)
            ++last;
        std::fill(wanted.begin(), wanted.end(), uint8_t(0));
        markTiles(cost, first, last, wanted);
        cost.computeWanted(wanted, pool);
        reader.build(cost, readArea(first, last, width, height));
        fill(pool, first, last, unknownX, unknownY, reader, visit);
        for (; kept < (band + 1) * bandTileRows - 1; ++kept)
            cost.releaseTileRow(kept);
        first = last;
    }
    cost.releaseTiles();
}
