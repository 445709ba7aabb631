#include "neighborcost.h"

#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Pixel k of a window is (k mod 3, k div 3) from its top-left corner. For each pair k ≤ k' the
// slot of the weight and whether it lands in the record of k (else of k').
struct PairSlot {
    uint8_t first;
    uint8_t second;
    uint8_t slot;
    bool inFirst;
};

struct PairTable {
    PairSlot pairs[45];
    constexpr PairTable() : pairs()
    {
        int i = 0;
        for (int k = 0; k < 9; ++k) {
            for (int k2 = k; k2 < 9; ++k2) {
                const int s = 5 * (k2 % 3 - k % 3) + (k2 / 3 - k / 3) + 12;
                pairs[i].first = uint8_t(k);
                pairs[i].second = uint8_t(k2);
                pairs[i].inFirst = s <= 12;
                pairs[i].slot = uint8_t(s <= 12 ? s : 24 - s);
                ++i;
            }
        }
    }
};

constexpr PairTable pairTable;

// ε / 9 added to the covariance diagonal: the double 1.1111111111111112e-6.
constexpr double regulariser = 1e-5 / 9.0;

// w = (1 + d_k · A·d_k') / 9 of every pair k ≤ k' of a window, u_k' being A·d_k'. Two pairs at a
// time where SSE2 is there, with the operations of the one-pair form in the same order.
void pairWeightsOf(const double d[9][3], const double u[9][3], double out[45])
{
    int i = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0), nine = _mm_set1_pd(9.0);
    for (; i + 2 <= 45; i += 2) {
        const PairSlot &a = pairTable.pairs[i], &b = pairTable.pairs[i + 1];
        __m128d dot = _mm_mul_pd(_mm_set_pd(d[b.first][0], d[a.first][0]), _mm_set_pd(u[b.second][0], u[a.second][0]));
        dot = _mm_add_pd(dot, _mm_mul_pd(_mm_set_pd(d[b.first][1], d[a.first][1]),
                                         _mm_set_pd(u[b.second][1], u[a.second][1])));
        dot = _mm_add_pd(dot, _mm_mul_pd(_mm_set_pd(d[b.first][2], d[a.first][2]),
                                         _mm_set_pd(u[b.second][2], u[a.second][2])));
        _mm_storeu_pd(out + i, _mm_div_pd(_mm_add_pd(one, dot), nine));
    }
#endif
    for (; i < 45; ++i) {
        const int k = pairTable.pairs[i].first, k2 = pairTable.pairs[i].second;
        out[i] = (1.0 + (d[k][0] * u[k2][0] + d[k][1] * u[k2][1] + d[k][2] * u[k2][2])) / 9.0;
    }
}

template <int Bytes>
struct Channels;

template <>
struct Channels<1> {
    using Sample = uint8_t;
    static constexpr double meanDivisor = 2295.0; // 9 × 255
    static float value(Sample raw) { return float(raw) / 255.0f; }
};

template <>
struct Channels<2> {
    using Sample = uint16_t;
    static constexpr double meanDivisor = 294912.0; // 9 × 32768
    static float value(Sample raw) { return float(raw) * 0x1p-15f; }
};

} // namespace

NeighborCost::NeighborCost(MemoryManager *memoryManager) : memory(memoryManager) {}

NeighborCost::~NeighborCost()
{
    releaseTiles();
}

void NeighborCost::setImage(const kv::RasterRef &raster)
{
    releaseTiles();
    image = raster;
    width = raster ? raster->width : 0;
    height = raster ? raster->height : 0;
    tileColumns = (width + TileSize - 1) / TileSize;
    tileRows = (height + TileSize - 1) / TileSize;
    tiles.assign(size_t(tileColumns) * size_t(tileRows), Tile());
    for (int32_t r = 0; r < tileRows; ++r) {
        for (int32_t c = 0; c < tileColumns; ++c) {
            Tile &t = tiles[size_t(r) * size_t(tileColumns) + size_t(c)];
            t.top = r * TileSize;
            t.left = c * TileSize;
            t.bottom = t.top + TileSize;
            t.right = t.left + TileSize;
            t.windowTop = std::max(t.top - 1, 1);
            t.windowLeft = std::max(t.left - 1, 1);
            t.windowBottom = std::min(t.bottom + 1, height - 1);
            t.windowRight = std::min(t.right + 1, width - 1);
        }
    }
}

NeighborCost::Tile &NeighborCost::tileFor(int32_t x, int32_t y)
{
    Tile &t = tiles[size_t(y / TileSize) * size_t(tileColumns) + size_t(x / TileSize)];
    if (!t.weights)
        computeTile(t);
    return t;
}

float NeighborCost::weight(int32_t x, int32_t y, int32_t dx, int32_t dy)
{
    const int32_t s = 5 * dx + dy + 12;
    if (s <= 12)
        return tileFor(x, y).record(x, y)[s];
    const int32_t qx = x + dx;
    const int32_t qy = y + dy;
    return tileFor(qx, qy).record(qx, qy)[24 - s];
}

void NeighborCost::allocateTile(Tile &tile)
{
    void *block = nullptr;
    try {
        block = memory->allocate(BlockBytes);
    } catch (const std::bad_alloc &) {
        // Under memory pressure the cache goes as a whole; its tiles are computed again on demand.
        releaseTiles();
        block = memory->allocate(BlockBytes);
    }
    tile.buffer = static_cast<float *>(block);
    tile.weights = nullptr;
}

void NeighborCost::computeTile(Tile &tile)
{
    allocateTile(tile);
    fillTile(tile);
}

void NeighborCost::computeTiles(const kv::Rect &area, WorkerPool *pool)
{
    const kv::Rect clipped = area.intersected(kv::Rect(0, 0, height, width));
    if (clipped.isEmpty())
        return;
    const int32_t c0 = clipped.left / TileSize, c1 = (clipped.right - 1) / TileSize;
    const int32_t r0 = clipped.top / TileSize, r1 = (clipped.bottom - 1) / TileSize;
    computeMissing(pool, [&](std::vector<Tile *> &missing) {
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c) {
                Tile &t = tiles[size_t(r) * size_t(tileColumns) + size_t(c)];
                if (!t.weights)
                    missing.push_back(&t);
            }
    });
}

void NeighborCost::computeTilesNear(const kv::Rect &area, const kv::Raster &codes, uint8_t code, WorkerPool *pool)
{
    const kv::Rect clipped = area.intersected(kv::Rect(0, 0, height, width));
    if (clipped.isEmpty())
        return;
    // Tiles that hold a pixel at most 2 away from one of the code: a 5 × 5 neighbourhood touches
    // at most the tiles of its four corners.
    std::vector<uint8_t> wanted(tiles.size(), 0);
    for (int32_t y = clipped.top; y < clipped.bottom; ++y) {
        const uint8_t *row = codes.row(y);
        const int32_t ty0 = std::max(y - 2, 0) / TileSize, ty1 = std::min(y + 2, height - 1) / TileSize;
        const uint8_t *p = row + clipped.left;
        const uint8_t *end = row + clipped.right;
        while ((p = static_cast<const uint8_t *>(std::memchr(p, code, size_t(end - p))))) {
            const int32_t x = int32_t(p - row);
            const int32_t tx0 = std::max(x - 2, 0) / TileSize, tx1 = std::min(x + 2, width - 1) / TileSize;
            for (int32_t ty = ty0; ty <= ty1; ++ty)
                for (int32_t tx = tx0; tx <= tx1; ++tx)
                    wanted[size_t(ty) * size_t(tileColumns) + size_t(tx)] = 1;
            // Every pixel up to the next tile column's reach adds nothing new.
            const int32_t skip = std::max((tx1 + 1) * TileSize - 2, x + 1);
            if (skip >= clipped.right)
                break;
            p = row + skip;
        }
    }
    const size_t count = size_t(std::count(wanted.begin(), wanted.end(), uint8_t(1)));
    if (count > m_tileBudget / BlockBytes)
        return;
    computeWanted(wanted, pool);
}

void NeighborCost::computeWanted(const std::vector<uint8_t> &wanted, WorkerPool *pool)
{
    computeMissing(pool, [&](std::vector<Tile *> &missing) {
        for (size_t i = 0; i < tiles.size() && i < wanted.size(); ++i)
            if (wanted[i] && !tiles[i].weights)
                missing.push_back(&tiles[i]);
    });
}

void NeighborCost::releaseTileRow(int32_t row)
{
    if (row < 0 || row >= tileRows)
        return;
    for (int32_t c = 0; c < tileColumns; ++c) {
        Tile &t = tiles[size_t(row) * size_t(tileColumns) + size_t(c)];
        if (t.buffer)
            memory->free(t.buffer);
        t.buffer = nullptr;
        t.weights = nullptr;
    }
}

template <class Collect>
void NeighborCost::computeMissing(WorkerPool *pool, Collect collectTiles)
{
    std::vector<Tile *> missing;
    auto collect = [&] {
        missing.clear();
        collectTiles(missing);
    };
    collect();
    if (missing.empty())
        return;

    // Blocks are taken on this thread, one after another, with the retry of computeTile. A retry
    // drops the whole cache, blocks of this batch included: the batch then starts again once, and
    // a failure after that propagates.
    bool restarted = false;
    for (size_t i = 0; i < missing.size(); ++i) {
        Tile &t = *missing[i];
        if (t.buffer)
            continue;
        try {
            t.buffer = static_cast<float *>(memory->allocate(BlockBytes));
        } catch (const std::bad_alloc &) {
            if (restarted) {
                // Blocks taken for this batch and not filled go back with the cache.
                releaseTiles();
                throw;
            }
            restarted = true;
            releaseTiles();
            collect();
            i = size_t(-1);
        }
    }
    WorkerPool::forRange(pool, missing.size(), 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            fillTile(*missing[i]);
    });
}

void NeighborCost::releaseTiles()
{
    for (Tile &t : tiles) {
        if (t.buffer)
            memory->free(t.buffer);
        t.buffer = nullptr;
        t.weights = nullptr;
    }
}

size_t NeighborCost::computedTiles() const
{
    return size_t(std::count_if(tiles.begin(), tiles.end(), [](const Tile &t) { return t.weights != nullptr; }));
}

void NeighborCost::fillTile(Tile &tile)
{
    std::memset(tile.buffer, 0, BlockBytes);
    if (image->bytesPerChannel == 1)
        fillTile8(tile);
    else
        fillTile16(tile);
    tile.weights = tile.buffer + size_t(GridOrigin) * RecordFloats;
}

void NeighborCost::fillTile8(Tile &tile) { fillTileT<1>(tile); }

void NeighborCost::fillTile16(Tile &tile) { fillTileT<2>(tile); }

template <int Bytes>
void NeighborCost::fillTileT(Tile &tile)
{
    using C = Channels<Bytes>;
    using Sample = typename C::Sample;
    float *const weights = tile.buffer + size_t(GridOrigin) * RecordFloats;
    const kv::Raster &img = *image;

    for (int32_t cy = tile.windowTop; cy < tile.windowBottom; ++cy) {
        const Sample *rows[3];
        for (int j = 0; j < 3; ++j)
            rows[j] = reinterpret_cast<const Sample *>(img.row(cy - 1 + j));
        for (int32_t cx = tile.windowLeft; cx < tile.windowRight; ++cx) {
            // Window statistics: mean from the raw sums, colours on 0..1, channels red, green, blue.
            int64_t sum[3] = {0, 0, 0};
            double v[9][3];
            for (int k = 0; k < 9; ++k) {
                const Sample *px = rows[k / 3] + ptrdiff_t(cx - 1 + k % 3) * 4;
                for (int n = 0; n < 3; ++n) {
                    const Sample raw = px[2 - n];
                    sum[n] += raw;
                    v[k][n] = double(C::value(raw));
                }
            }
            double mu[3];
            for (int n = 0; n < 3; ++n)
                mu[n] = double(sum[n]) / C::meanDivisor;

            double cov[3][3];
            for (int n = 0; n < 3; ++n) {
                for (int m = n; m < 3; ++m) {
                    double acc = 0.0;
                    for (int k = 0; k < 9; ++k)
                        acc += v[k][n] * v[k][m] - mu[n] * mu[m];
                    cov[n][m] = (1.0 / 9.0) * acc;
                }
                cov[n][n] += regulariser;
            }
            const double s00 = cov[0][0], s01 = cov[0][1], s02 = cov[0][2];
            const double s11 = cov[1][1], s12 = cov[1][2], s22 = cov[2][2];
            double det = s00 * s11 * s22 - s00 * s12 * s12 - s01 * s01 * s22 + 2.0 * s01 * s02 * s12
                         - s02 * s02 * s11;
            if (det == 0.0)
                det = 1.0;
            const double a00 = (s11 * s22 - s12 * s12) / det;
            const double a01 = -(s01 * s22 - s02 * s12) / det;
            const double a02 = (s01 * s12 - s02 * s11) / det;
            const double a11 = (s00 * s22 - s02 * s02) / det;
            const double a12 = -(s00 * s12 - s01 * s02) / det;
            const double a22 = (s00 * s11 - s01 * s01) / det;

            double d[9][3], u[9][3];
            for (int k = 0; k < 9; ++k) {
                for (int n = 0; n < 3; ++n)
                    d[k][n] = v[k][n] - mu[n];
                u[k][0] = a00 * d[k][0] + a01 * d[k][1] + a02 * d[k][2];
                u[k][1] = a01 * d[k][0] + a11 * d[k][1] + a12 * d[k][2];
                u[k][2] = a02 * d[k][0] + a12 * d[k][1] + a22 * d[k][2];
            }

            // Grid index of each window pixel; negative ones lie before the block and are skipped.
            ptrdiff_t grid[9];
            for (int k = 0; k < 9; ++k)
                grid[k] = ptrdiff_t(cy - 1 + k / 3 - tile.top) * GridRow + (cx - 1 + k % 3 - tile.left);

            double pairWeights[45];
            pairWeightsOf(d, u, pairWeights);
            for (int i = 0; i < 45; ++i) {
                const PairSlot &pair = pairTable.pairs[i];
                const double w = pairWeights[i];
                const ptrdiff_t g = pair.inFirst ? grid[pair.first] : grid[pair.second];
                if (g < 0)
                    continue;
                float &slot = weights[g * RecordFloats + pair.slot];
                slot = float(double(slot) + w);
            }
        }
    }
}

void NeighborWeightReader::build(NeighborCost &cost, const kv::Rect &area)
{
    m_width = cost.imageWidth();
    m_height = cost.imageHeight();
    m_area = area.intersected(kv::Rect(0, 0, m_height, m_width));
    m_rows.clear();
    if (m_area.isEmpty()) {
        m_columnsPerRow = 0;
        return;
    }
    m_firstColumn = m_area.left / NeighborCost::TileSize;
    const int32_t lastColumn = (m_area.right - 1) / NeighborCost::TileSize;
    m_columnsPerRow = size_t(lastColumn - m_firstColumn + 1);
    m_rows.resize(size_t(m_area.height()) * m_columnsPerRow);
    for (int32_t y = m_area.top; y < m_area.bottom; ++y) {
        for (int32_t c = m_firstColumn; c <= lastColumn; ++c) {
            // Tiles not computed stay unread: the solvers read weights of their unknowns only,
            // whose tiles they computed.
            const NeighborCost::Tile &t = cost.tileAt(c, y / NeighborCost::TileSize);
            m_rows[size_t(y - m_area.top) * m_columnsPerRow + size_t(c - m_firstColumn)] =
                t.weights ? t.record(t.left, y) : nullptr;
        }
    }
}

void NeighborWeightReader::weightsNearEdge(int32_t x, int32_t y, float w[25]) const
{
    const float *rp = record(x, y);
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int32_t qx = x + dx, qy = y + dy;
            float value = 0.0f;
            if (qx >= 0 && qx < m_width && qy >= 0 && qy < m_height) {
                const int s = 5 * dx + dy + 12;
                value = s <= 12 ? rp[s] : record(qx, qy)[24 - s];
            }
            w[(dy + 2) * 5 + dx + 2] = value;
        }
    }
}
