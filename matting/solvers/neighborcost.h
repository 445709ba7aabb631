#pragma once

#include "imaging/rasterref.h"
#include "imaging/rect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class MemoryManager;
class WorkerPool;

// Image-affinity weights of one image (the closed-form matting affinities, 3×3 windows,
// ε = 1e-5): for every pixel p and every q at most two pixels away in x and y, W(p, q) summed over
// the windows that hold both. The weights are kept in tiles of 64 × 64 pixels computed on first
// use and cached until the image changes, the controller resets or memory runs short.
//
// Each pixel has a record of 13 floats: slot s = 5·dx + dy + 12 holds W(p, p + (dx, dy)) for the
// offsets with s ≤ 12; the weight to each other neighbour q is slot 24 − s of q's record.
//
// Owned by the matting controller (one at full and one at half resolution). setImage, reset and
// destruction run on the GUI thread while the processing worker is idle; tiles are computed and
// read on the worker, inside solves. No lock.
class NeighborCost {
public:
    static constexpr int32_t TileSize = 64;
    static constexpr int32_t RecordFloats = 13;
    static constexpr int32_t GridRow = 66; // records per grid row of a tile block
    static constexpr int32_t GridOrigin = 67; // records in front of the grid origin
    static constexpr size_t BlockFloats = size_t(67) * 67 * RecordFloats;
    static constexpr size_t BlockBytes = BlockFloats * sizeof(float); // 233428

    struct Tile {
        int32_t top = 0;
        int32_t left = 0;
        int32_t bottom = 0; // top + 64, not clipped to the image
        int32_t right = 0; // left + 64, not clipped to the image
        int32_t windowTop = 0; // window centres that touch the tile, one pixel off the border
        int32_t windowLeft = 0;
        int32_t windowBottom = 0;
        int32_t windowRight = 0;
        float *buffer = nullptr; // the block; null while not computed
        float *weights = nullptr; // buffer + 871 floats once the weights are in
        uint64_t used = 0; // the latest solve that computed or asked for it (trimCache)

        // Record of a pixel of this tile.
        const float *record(int32_t x, int32_t y) const
        {
            return weights + (ptrdiff_t(y - top) * GridRow + (x - left)) * RecordFloats;
        }
    };

    explicit NeighborCost(MemoryManager *memory);
    virtual ~NeighborCost();

    NeighborCost(const NeighborCost &) = delete;
    NeighborCost &operator=(const NeighborCost &) = delete;

    // Holds the image (B, G, R, A; 1 or 2 bytes per channel) and lays out its tiles, none computed.
    void setImage(const kv::RasterRef &image);
    // The tile of pixel (x, y), computed first when it is not.
    Tile &tileFor(int32_t x, int32_t y);
    // Allocates, zeroes and fills one tile. A failed allocation drops every tile of this instance
    // and asks once more; a second failure propagates.
    void computeTile(Tile &tile);
    // Computes every missing tile that overlaps area (clipped to the image), the blocks taken one
    // after another on this thread and the tiles filled in parallel on pool (null: this thread).
    // The result is the same as computing them one by one through tileFor.
    void computeTiles(const kv::Rect &area, WorkerPool *pool);
    // The same for the tiles that hold a pixel at most 2 away from a pixel of area whose code in
    // codes (1 byte a pixel, the image's size) is `code`: the tiles the 5 × 5 neighbourhoods of a
    // solve's unknowns read. A whole-image solve computes no tile far from every unknown.
    // When those tiles do not fit the tile budget, none is computed here: a solve that large builds
    // its product table tile row by tile row (StencilProduct) and never holds all of them.
    void computeTilesNear(const kv::Rect &area, const kv::Raster &codes, uint8_t code, WorkerPool *pool);
    // Computes the missing tiles flagged in wanted (one byte a tile, row-major), as computeTiles.
    void computeWanted(const std::vector<uint8_t> &wanted, WorkerPool *pool);
    void releaseTiles();
    // Returns the blocks of one row of tiles.
    void releaseTileRow(int32_t row);

    // Bytes of tiles a solve may hold at once before it computes them band by band and drops them
    // (the cache then keeps the tiles of small solves, the stroke path, as before).
    static constexpr size_t defaultTileBudget = size_t(128) << 20;
    void setTileBudget(size_t bytes) { m_tileBudget = bytes; }
    size_t tileBudget() const { return m_tileBudget; }
    // Bytes of tiles kept between solves: painting all over a large picture would otherwise keep
    // the weights of every pixel (57 bytes each). Far more than the area a user works on at a
    // time; the tiles beyond it are computed again when needed, to the same bits.
    static constexpr size_t defaultCacheBudget = size_t(256) << 20;
    // Releases the tiles used longest ago (by the last computeTilesNear, computeWanted or
    // computation that touched them) until at most `bytes` of tiles are kept. Never during a solve.
    void trimCache(size_t bytes);
    void reset() { releaseTiles(); }

    // W(p, q) for q = p + (dx, dy), read by the lookup rule (q must lie in the image).
    float weight(int32_t x, int32_t y, int32_t dx, int32_t dy);

    int32_t imageWidth() const { return width; }
    int32_t imageHeight() const { return height; }
    int32_t columns() const { return tileColumns; }
    int32_t rows() const { return tileRows; }
    const Tile &tileAt(int32_t column, int32_t row) const
    {
        return tiles[size_t(row) * size_t(tileColumns) + size_t(column)];
    }
    size_t computedTiles() const;

    // Tiles are filled with 4-lane AVX2 vectors where the processor has them, else with SSE2; both
    // give the same bits. false keeps every instance on SSE2 (tests and benchmarks compare the two).
    static void setWideVectors(bool allowed);

private:
    template <class Collect>
    void computeMissing(WorkerPool *pool, Collect collect);
    void allocateTile(Tile &tile);
    void fillTile(Tile &tile);
    void fillTile8(Tile &tile);
    void fillTile16(Tile &tile);
    template <int Bytes>
    void fillTileT(Tile &tile);

    int32_t width = 0;
    int32_t height = 0;
    int32_t tileColumns = 0;
    int32_t tileRows = 0;
    MemoryManager *memory = nullptr;
    kv::RasterRef image;
    std::vector<Tile> tiles;
    size_t m_tileBudget = defaultTileBudget;
    // Counts the solves that asked for tiles, for trimCache's order.
    uint64_t m_clock = 0;
};

// The weights of one solve, read without a tile lookup per weight: the tile of every row and
// tile column of the solve's area is resolved once. weights() gives the 25 weights of a pixel's
// 5 × 5 neighbourhood (dy outer, dx inner, 0 where the neighbour lies outside the image), read
// by the same rule as NeighborCost::weight and so the same floats.
//
// Built by a solver on the worker thread after NeighborCost::computeTiles over the same area; valid
// while no tile is released. Reads only, so a built reader may be shared by the pool's threads.
class NeighborWeightReader {
public:
    // area: every pixel whose weights are asked for, grown by 2 and clipped to the image. Tiles
    // are not computed here: those the pixels asked for read must be computed first.
    void build(NeighborCost &cost, const kv::Rect &area);

    inline void weights(int32_t x, int32_t y, float w[25]) const;

    // Offset from p's record of the float that holds W(p, p + (dx, dy)) when the neighbour whose
    // record holds it lies in p's tile.
    static constexpr ptrdiff_t offset(int dx, int dy)
    {
        return 5 * dx + dy + 12 <= 12
            ? 5 * dx + dy + 12
            : (ptrdiff_t(dy) * NeighborCost::GridRow + dx) * NeighborCost::RecordFloats + 24 - (5 * dx + dy + 12);
    }
    // True when every weight of p's neighbourhood can be read at offset() from p's record, which
    // is then stored in rp: the neighbours lie in the image and the ones that hold weights in p's
    // tile (most pixels); otherwise weightsNearEdge gives them.
    bool interior(int32_t x, int32_t y, const float *&rp) const
    {
        const int32_t lx = x & 63, ly = y & 63;
        if (lx > 61 || ly < 2 || ly > 61 || x + 2 >= m_width || y + 2 >= m_height)
            return false;
        rp = record(x, y);
        return true;
    }
    void weightsNearEdge(int32_t x, int32_t y, float w[25]) const;

private:
    const float *record(int32_t x, int32_t y) const
    {
        return m_rows[size_t(y - m_area.top) * m_columnsPerRow + size_t((x >> 6) - m_firstColumn)]
            + ptrdiff_t(x & 63) * NeighborCost::RecordFloats;
    }

    kv::Rect m_area;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_firstColumn = 0;
    size_t m_columnsPerRow = 0;
    std::vector<const float *> m_rows; // record of the tile column's first pixel in each row
};

inline void NeighborWeightReader::weights(int32_t x, int32_t y, float w[25]) const
{
    const float *rp = nullptr;
    if (!interior(x, y, rp)) {
        weightsNearEdge(x, y, w);
        return;
    }
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            w[(dy + 2) * 5 + dx + 2] = rp[offset(dx, dy)];
}
