#include "neighborcost.h"

#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// W(p, q) = Σ over the 3 × 3 windows holding p and q of (1 + (I_p − μ)ᵀ (Σ + ε/9·I₃)⁻¹ (I_q − μ)) / 9,
// μ and Σ the window's mean and covariance, each window's term added in double precision to the
// float of the pair, window after window in raster order of their centres.
//
// A tile is filled row by row of window centres: the 45 pair terms of a row of windows are
// computed several windows at a time (one window per vector lane), and each pixel's record then
// gathers its terms from the three rows of windows around it, in the same window order, so every
// float is the same as window-by-window accumulation gives.

namespace {

// Pixel k of a window is (k mod 3, k div 3) from its top-left corner. The pairs k ≤ k' of a window
// are numbered k' − k after the 9 − j pairs of every j < k: (0, 0) … (0, 8), (1, 1) … (8, 8).
constexpr int pairIndex(int k, int k2) { return k * 9 - k * (k - 1) / 2 + (k2 - k); }

// ε / 9 added to the covariance diagonal: the double 1.1111111111111112e-6.
constexpr double regulariser = 1e-5 / 9.0;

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

// For the record of a pixel p and its slot s (neighbour q = p + (dx, dy)): the windows holding both,
// in the order windows are visited (centre row, then centre column), each as its centre's offset
// from p and the index of the pair (k ≤ k') that p and q form in it.
struct SlotWindows {
    int count;
    int row[9];
    int column[9];
    int pair[9];
};

struct GatherTable {
    SlotWindows entries[13];
};

constexpr GatherTable makeGatherTable()
{
    GatherTable table{};
    for (int s = 0; s < 13; ++s) {
        const int dx = s / 5 - 2, dy = s % 5 - 2;
        SlotWindows &entry = table.entries[s];
        for (int b = -1; b <= 1; ++b) {
            for (int a = -1; a <= 1; ++a) {
                if (dx - a < -1 || dx - a > 1 || dy - b < -1 || dy - b > 1)
                    continue;
                // p and q in the window centred at p + (a, b).
                const int kp = (1 - a) + 3 * (1 - b), kq = (1 - a + dx) + 3 * (1 - b + dy);
                entry.row[entry.count] = b;
                entry.column[entry.count] = a;
                entry.pair[entry.count] = kp < kq ? pairIndex(kp, kq) : pairIndex(kq, kp);
                ++entry.count;
            }
        }
    }
    return table;
}

constexpr GatherTable gatherTable = makeGatherTable();

constexpr int Lanes = 4;
typedef double Doubles __attribute__((vector_size(8 * Lanes)));
typedef float Floats __attribute__((vector_size(4 * Lanes)));
typedef int64_t Mask __attribute__((vector_size(8 * Lanes)));

// Scratch of one tile. Colour rows: the image rows a row of windows reads, channels planar, from
// the column left of the first window centre; three rows in a ring (row y in y mod 3). Pair rows:
// the 45 pair terms of a row of window centres, pair-major, window centre cx at cx − (left − 1);
// terms of centres outside the image are 0; three rows in a ring.
constexpr int ColourSpan = 80; // ≥ 66 centres + lanes + 2
constexpr int PairSpan = 72; // ≥ 66 centres + lanes − 1
struct TileScratch {
    double value[3][3][ColourSpan]; // colour on 0..1, single precision widened
    double raw[3][3][ColourSpan]; // raw channel value
    double pairs[3][45][PairSpan];
};

// The kernel, written once over vectors of Lanes doubles (GCC's vector types): every lane does
// the operations of the one-window form in the same order, so the build for SSE2 registers (two
// lanes at a time) and the one for AVX2 registers give the same bits. Its parts are inlined into
// each build; vectors go through memory and references only, as a vector of four doubles may not
// cross a call of the default target.
#define KERNEL_INLINE inline __attribute__((always_inline))

KERNEL_INLINE void loadDoubles(Doubles &v, const double *p) { std::memcpy(&v, p, sizeof v); }

// sum = float(double(sum) + w) in every lane. The AVX2 build converts whole registers (GCC's generic
// conversion splits them in halves); not forced inline, as its callers are built for the default
// target too, but inlined where the AVX2 kernel calls it.
template <bool Wide>
struct AddToFloats {
    static KERNEL_INLINE void add(Floats &sum, const Doubles &w)
    {
        sum = __builtin_convertvector(__builtin_convertvector(sum, Doubles) + w, Floats);
    }
};
#if defined(__x86_64__) && defined(__GNUC__)
template <>
struct AddToFloats<true> {
    __attribute__((target("avx2"))) static inline void add(Floats &sum, const Doubles &w)
    {
        const __m256d widened = _mm256_add_pd(_mm256_cvtps_pd(__m128(sum)), __m256d(w));
        sum = Floats(_mm256_cvtpd_ps(widened));
    }
};
#endif

// Colour row of image row y into its ring place, columns from x0; 0 past the image.
template <int Bytes>
KERNEL_INLINE void convertRow(TileScratch &scratch, const kv::Raster &img, int32_t x0, int32_t y)
{
    using C = Channels<Bytes>;
    using Sample = typename C::Sample;
    const Sample *row = reinterpret_cast<const Sample *>(img.row(y));
    const int32_t ring = y % 3;
    const int32_t n = std::max(0, std::min(ColourSpan, img.width - x0));
    for (int32_t j = 0; j < n; ++j) {
        const Sample *px = row + ptrdiff_t(x0 + j) * 4;
        for (int c = 0; c < 3; ++c) {
            scratch.raw[ring][c][j] = double(px[2 - c]);
            scratch.value[ring][c][j] = double(C::value(px[2 - c]));
        }
    }
    for (int32_t j = n; j < ColourSpan; ++j)
        for (int c = 0; c < 3; ++c)
            scratch.raw[ring][c][j] = scratch.value[ring][c][j] = 0.0;
}

// The 45 pair terms of the windows centred on row cy of the tile, into their ring place.
template <int Bytes>
KERNEL_INLINE void windowRow(TileScratch &scratch, const NeighborCost::Tile &tile, int32_t cy)
{
    using C = Channels<Bytes>;
    const int32_t base = tile.left - 1;
    double(*out)[PairSpan] = scratch.pairs[cy % 3];
    const double(*val[3])[ColourSpan], (*raw[3])[ColourSpan];
    for (int j = 0; j < 3; ++j) {
        val[j] = scratch.value[(cy - 1 + j) % 3];
        raw[j] = scratch.raw[(cy - 1 + j) % 3];
    }
    const Doubles zero = {};
    const Doubles one = zero + 1.0, nine = zero + 9.0, ninth = zero + 1.0 / 9.0, two = zero + 2.0;
    const Doubles reg = zero + regulariser, divisor = zero + C::meanDivisor;
    for (int32_t cx = tile.windowLeft; cx < tile.windowRight; cx += Lanes) {
        const int32_t j0 = cx - tile.windowLeft; // colour index of the window's left column
        Doubles v[9][3], sum[3] = {zero, zero, zero};
        for (int k = 0; k < 9; ++k)
            for (int n = 0; n < 3; ++n) {
                Doubles r;
                loadDoubles(r, raw[k / 3][n] + j0 + k % 3);
                loadDoubles(v[k][n], val[k / 3][n] + j0 + k % 3);
                sum[n] = sum[n] + r; // whole numbers: exact in any order
            }
        Doubles mu[3];
        for (int n = 0; n < 3; ++n)
            mu[n] = sum[n] / divisor;

        Doubles cov[3][3];
        for (int n = 0; n < 3; ++n) {
            for (int m = n; m < 3; ++m) {
                const Doubles mm = mu[n] * mu[m];
                Doubles acc = zero;
                for (int k = 0; k < 9; ++k)
                    acc = acc + (v[k][n] * v[k][m] - mm);
                cov[n][m] = ninth * acc;
            }
            cov[n][n] = cov[n][n] + reg;
        }
        const Doubles s00 = cov[0][0], s01 = cov[0][1], s02 = cov[0][2];
        const Doubles s11 = cov[1][1], s12 = cov[1][2], s22 = cov[2][2];
        Doubles det = s00 * s11 * s22 - s00 * s12 * s12 - s01 * s01 * s22 + two * s01 * s02 * s12 - s02 * s02 * s11;
        const Mask singular = det == zero;
        det = singular ? one : det;
        const Doubles a00 = (s11 * s22 - s12 * s12) / det;
        const Doubles a01 = -(s01 * s22 - s02 * s12) / det;
        const Doubles a02 = (s01 * s12 - s02 * s11) / det;
        const Doubles a11 = (s00 * s22 - s02 * s02) / det;
        const Doubles a12 = -(s00 * s12 - s01 * s02) / det;
        const Doubles a22 = (s00 * s11 - s01 * s01) / det;

        Doubles d[9][3];
        for (int k = 0; k < 9; ++k)
            for (int n = 0; n < 3; ++n)
                d[k][n] = v[k][n] - mu[n];
        // w = (1 + d_k · A·d_k') / 9 of every pair k ≤ k', A·d_k' formed once for its pairs.
        double *const at = &out[0][0] + (cx - base);
        for (int k2 = 0; k2 < 9; ++k2) {
            const Doubles u0 = a00 * d[k2][0] + a01 * d[k2][1] + a02 * d[k2][2];
            const Doubles u1 = a01 * d[k2][0] + a11 * d[k2][1] + a12 * d[k2][2];
            const Doubles u2 = a02 * d[k2][0] + a12 * d[k2][1] + a22 * d[k2][2];
            for (int k = 0; k <= k2; ++k) {
                Doubles dot = d[k][0] * u0;
                dot = dot + d[k][1] * u1;
                dot = dot + d[k][2] * u2;
                const Doubles w = (one + dot) / nine;
                std::memcpy(at + size_t(pairIndex(k, k2)) * PairSpan, &w, sizeof w);
            }
        }
    }
    // Centres outside the image (and lanes past the last centre) hold no window.
    const int32_t first = tile.windowLeft - base;
    const int32_t last = std::max(first, tile.windowRight - base);
    for (int i = 0; i < 45; ++i) {
        for (int32_t j = 0; j < first; ++j)
            out[i][j] = 0.0;
        for (int32_t j = last; j < PairSpan; ++j)
            out[i][j] = 0.0;
    }
}

// The records of pixel row py: each slot gathers its windows' terms in window order (a term of 0,
// from a centre outside the image, leaves the float as it is). AllRows: the three rows of window
// centres around py all lie in the image, as for every row but the image's first and last two.
template <bool Wide, bool AllRows>
KERNEL_INLINE void gatherRow(const TileScratch &scratch, const NeighborCost::Tile &tile, int32_t columnEnd,
                             float *weights, int32_t py)
{
    const int32_t base = tile.left - 1;
    float *const recordRow = weights + ptrdiff_t(py - tile.top) * NeighborCost::GridRow * NeighborCost::RecordFloats;
    const double *rows[3];
    bool present[3];
    for (int b = 0; b < 3; ++b) {
        const int32_t cy = py - 1 + b;
        present[b] = AllRows || (cy >= tile.windowTop && cy < tile.windowBottom);
        rows[b] = &scratch.pairs[(cy + 3) % 3][0][0];
    }
    for (int32_t px0 = tile.left; px0 < columnEnd; px0 += Lanes) {
        float out[13 * Lanes];
        const ptrdiff_t at = px0 - base;
#pragma GCC unroll 13
        for (int s = 0; s < 13; ++s) {
            const SlotWindows &sw = gatherTable.entries[s];
            Floats sum = {};
#pragma GCC unroll 9
            for (int t = 0; t < sw.count; ++t) {
                if (!AllRows && !present[sw.row[t] + 1])
                    continue;
                Doubles w;
                loadDoubles(w, rows[sw.row[t] + 1] + ptrdiff_t(sw.pair[t]) * PairSpan + at + sw.column[t]);
                AddToFloats<Wide>::add(sum, w);
            }
            for (int j = 0; j < Lanes; ++j)
                out[j * 13 + s] = sum[j];
        }
        std::memcpy(recordRow + ptrdiff_t(px0 - tile.left) * NeighborCost::RecordFloats, out, sizeof out);
    }
}

template <int Bytes, bool Wide>
KERNEL_INLINE void fillTileKernel(const kv::Raster &img, const NeighborCost::Tile &tile, float *weights)
{
    std::vector<TileScratch> scratchBlock(1);
    TileScratch &scratch = scratchBlock.front();
    const int32_t rowEnd = std::min(tile.bottom, img.height);
    const int32_t columnEnd = std::min(tile.right, img.width);
    int32_t nextImageRow = tile.windowTop - 1, nextWindowRow = tile.windowTop;
    for (int32_t py = tile.top; py < rowEnd; ++py) {
        for (; nextWindowRow <= py + 1 && nextWindowRow < tile.windowBottom; ++nextWindowRow) {
            for (; nextImageRow <= nextWindowRow + 1; ++nextImageRow)
                convertRow<Bytes>(scratch, img, tile.windowLeft - 1, nextImageRow);
            windowRow<Bytes>(scratch, tile, nextWindowRow);
        }
        if (py - 1 >= tile.windowTop && py + 1 < tile.windowBottom)
            gatherRow<Wide, true>(scratch, tile, columnEnd, weights, py);
        else
            gatherRow<Wide, false>(scratch, tile, columnEnd, weights, py);
    }
}

template <int Bytes>
void fillTileNarrow(const kv::Raster &img, const NeighborCost::Tile &tile, float *weights)
{
    fillTileKernel<Bytes, false>(img, tile, weights);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int Bytes>
__attribute__((target("avx2"))) void fillTileWide(const kv::Raster &img, const NeighborCost::Tile &tile, float *weights)
{
    fillTileKernel<Bytes, true>(img, tile, weights);
}
const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

std::atomic<bool> wideVectors{true};

#undef KERNEL_INLINE

} // namespace

NeighborCost::NeighborCost(MemoryManager *memoryManager) : memory(memoryManager) {}

NeighborCost::~NeighborCost() { releaseTiles(); }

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
    tile.used = m_clock;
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
    ++m_clock;
    for (size_t i = 0; i < tiles.size() && i < wanted.size(); ++i)
        if (wanted[i])
            tiles[i].used = m_clock;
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

void NeighborCost::trimCache(size_t bytes)
{
    const size_t keep = bytes / BlockBytes;
    std::vector<Tile *> computed;
    for (Tile &t : tiles)
        if (t.buffer)
            computed.push_back(&t);
    if (computed.size() <= keep)
        return;
    // Oldest first; among equals, in raster order, so that the same solves keep the same tiles.
    std::stable_sort(computed.begin(), computed.end(), [](const Tile *a, const Tile *b) { return a->used < b->used; });
    for (size_t i = 0; i + keep < computed.size(); ++i) {
        memory->free(computed[i]->buffer);
        computed[i]->buffer = nullptr;
        computed[i]->weights = nullptr;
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
    float *const weights = tile.buffer + size_t(GridOrigin) * RecordFloats;
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2 && wideVectors.load(std::memory_order_relaxed)) {
        fillTileWide<Bytes>(*image, tile, weights);
        return;
    }
#endif
    fillTileNarrow<Bytes>(*image, tile, weights);
}

void NeighborCost::setWideVectors(bool allowed) { wideVectors.store(allowed, std::memory_order_relaxed); }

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
