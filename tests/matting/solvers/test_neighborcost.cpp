#include "matting/solvers/neighborcost.h"
#include "matting/solvers/workerpool.h"
#include "mattingsupport.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

namespace {

// Independent reference: the closed-form matting affinity summed over the 3 × 3 windows that hold
// both pixels, in double precision from the raw values, with the regularised covariance inverted
// by Gauss-Jordan elimination.
double referenceWeight(const kv::Raster &img, int32_t px, int32_t py, int32_t qx, int32_t qy)
{
    const double scale = img.bytesPerChannel == 1 ? 255.0 : 32768.0;
    auto colour = [&](int32_t x, int32_t y) {
        std::array<double, 3> c;
        for (int n = 0; n < 3; ++n)
            c[size_t(n)] = mt::channel(img, x, y, 2 - n) / scale;
        return c;
    };
    double total = 0;
    // Window centres within one pixel of both pixels and one pixel off the border.
    for (int32_t cy = std::max({py, qy, 2}) - 1; cy <= std::min({py + 1, qy + 1, img.height - 2}); ++cy) {
        for (int32_t cx = std::max({px, qx, 2}) - 1; cx <= std::min({px + 1, qx + 1, img.width - 2}); ++cx) {
            std::array<double, 3> mu{};
            double s[3][3] = {};
            for (int k = 0; k < 9; ++k) {
                const auto v = colour(cx - 1 + k % 3, cy - 1 + k / 3);
                for (int n = 0; n < 3; ++n) {
                    mu[size_t(n)] += v[size_t(n)] / 9;
                    for (int m = 0; m < 3; ++m)
                        s[n][m] += v[size_t(n)] * v[size_t(m)] / 9;
                }
            }
            double aug[3][6];
            for (int n = 0; n < 3; ++n)
                for (int m = 0; m < 3; ++m) {
                    aug[n][m] = s[n][m] - mu[size_t(n)] * mu[size_t(m)] + (n == m ? 1e-5 / 9 : 0.0);
                    aug[n][m + 3] = n == m ? 1.0 : 0.0;
                }
            for (int col = 0; col < 3; ++col) {
                int pivot = col;
                for (int r = col + 1; r < 3; ++r)
                    if (std::fabs(aug[r][col]) > std::fabs(aug[pivot][col]))
                        pivot = r;
                for (int m = 0; m < 6; ++m)
                    std::swap(aug[col][m], aug[pivot][m]);
                const double d = aug[col][col];
                for (int m = 0; m < 6; ++m)
                    aug[col][m] /= d;
                for (int r = 0; r < 3; ++r) {
                    if (r == col)
                        continue;
                    const double f = aug[r][col];
                    for (int m = 0; m < 6; ++m)
                        aug[r][m] -= f * aug[col][m];
                }
            }
            const auto ip = colour(px, py), iq = colour(qx, qy);
            double form = 0;
            for (int n = 0; n < 3; ++n)
                for (int m = 0; m < 3; ++m)
                    form += (ip[size_t(n)] - mu[size_t(n)]) * aug[n][m + 3] * (iq[size_t(m)] - mu[size_t(m)]);
            total += (1 + form) / 9;
        }
    }
    return total;
}

class NeighborCostTest : public MemoryTest {};

TEST_F(NeighborCostTest, LaysOutTilesWithoutComputingThem)
{
    NeighborCost cost(&memory);
    cost.setImage(mt::randomImage(130, 70, 1, 1));
    const size_t blocks = memory.liveBlocks();
    ASSERT_EQ(cost.columns(), 3);
    ASSERT_EQ(cost.rows(), 2);
    EXPECT_EQ(cost.computedTiles(), 0u);
    const NeighborCost::Tile &first = cost.tileAt(0, 0);
    EXPECT_EQ(first.windowTop, 1);
    EXPECT_EQ(first.windowLeft, 1);
    EXPECT_EQ(first.windowBottom, 65);
    EXPECT_EQ(first.windowRight, 65);
    // The last column and row keep their 64-pixel extent; only the window centres are clipped.
    const NeighborCost::Tile &last = cost.tileAt(2, 1);
    EXPECT_EQ(last.left, 128);
    EXPECT_EQ(last.right, 192);
    EXPECT_EQ(last.top, 64);
    EXPECT_EQ(last.bottom, 128);
    EXPECT_EQ(last.windowLeft, 127);
    EXPECT_EQ(last.windowRight, 129);
    EXPECT_EQ(last.windowTop, 63);
    EXPECT_EQ(last.windowBottom, 69);
    EXPECT_EQ(last.buffer, nullptr);

    cost.tileFor(129, 69);
    EXPECT_EQ(cost.computedTiles(), 1u);
    EXPECT_EQ(memory.liveBlocks(), blocks + 1);
    EXPECT_EQ(NeighborCost::BlockBytes, 233428u);
}

struct ReferenceCase {
    const char *name;
    int32_t width, height, bytesPerChannel;
    uint32_t seed;
};

// Single tiles and images that straddle tile borders, 8 and 16 bits.
const ReferenceCase referenceCases[] = {
    {"single_tile_8bit", 20, 17, 1, 3},
    {"single_tile_16bit", 9, 12, 2, 4},
    {"four_tiles_8bit", 70, 68, 1, 5},
    {"four_tiles_16bit", 67, 66, 2, 6},
};

class NeighborCostReference : public MemoryTest, public ::testing::WithParamInterface<ReferenceCase> {};

// Every weight of every pixel's 5 × 5 neighbourhood against the double-precision closed form.
// Random colours keep each window's covariance well conditioned, so the weights are of order 1 and
// single-precision accumulation of up to nine window terms stays within 1e-5 of the reference.
// The same weights read through the solvers' reader (its fast and its edge path) are the very same
// floats as the lookup rule gives.
TEST_P(NeighborCostReference, MatchesTheClosedFormAffinity)
{
    const ReferenceCase &c = GetParam();
    kv::RasterRef image = mt::randomImage(c.width, c.height, c.bytesPerChannel, c.seed);
    NeighborCost cost(&memory);
    cost.setImage(image);
    const kv::Rect whole(0, 0, c.height, c.width);
    cost.computeTiles(whole, nullptr);
    NeighborWeightReader reader;
    reader.build(cost, whole);
    double worst = 0;
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            float w[25];
            reader.weights(x, y, w);
            for (int32_t dy = -2; dy <= 2; ++dy) {
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t qx = x + dx, qy = y + dy;
                    const float fromReader = w[(dy + 2) * 5 + dx + 2];
                    if (qx < 0 || qy < 0 || qx >= c.width || qy >= c.height) {
                        EXPECT_EQ(fromReader, 0.0f);
                        continue;
                    }
                    const float stored = cost.weight(x, y, dx, dy);
                    ASSERT_EQ(fromReader, stored) << x << "," << y << " +" << dx << "," << dy;
                    // Seen from q the pair is the same stored float.
                    ASSERT_EQ(cost.weight(qx, qy, -dx, -dy), stored);
                    const double expected = referenceWeight(*image, x, y, qx, qy);
                    worst = std::max(worst, std::fabs(double(stored) - expected));
                    ASSERT_NEAR(stored, expected, 1e-5) << x << "," << y << " +" << dx << "," << dy;
                }
            }
        }
    }
    RecordProperty("worst", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighborCostReference, ::testing::ValuesIn(referenceCases), CaseName());

// The weights as the algorithm states them, one window after another in raster order of the
// centres, each window's 45 pair terms added in double precision to the floats of the image-wide
// records: the order of operations the tiles must reproduce bit for bit, whatever the vector width
// and however a tile gathers its terms.
std::vector<float> windowByWindow(const kv::Raster &img)
{
    const int32_t w = img.width, h = img.height;
    const bool wide = img.bytesPerChannel == 2;
    std::vector<float> records(size_t(w) * size_t(h) * 13, 0.0f);
    for (int32_t cy = 1; cy + 1 < h; ++cy) {
        for (int32_t cx = 1; cx + 1 < w; ++cx) {
            int64_t sum[3] = {0, 0, 0};
            double v[9][3];
            for (int k = 0; k < 9; ++k)
                for (int n = 0; n < 3; ++n) {
                    const int32_t raw = mt::channel(img, cx - 1 + k % 3, cy - 1 + k / 3, 2 - n);
                    sum[n] += raw;
                    v[k][n] = double(wide ? float(raw) * 0x1p-15f : float(raw) / 255.0f);
                }
            double mu[3];
            for (int n = 0; n < 3; ++n)
                mu[n] = double(sum[n]) / (wide ? 294912.0 : 2295.0);
            double c[3][3];
            for (int n = 0; n < 3; ++n) {
                for (int m = n; m < 3; ++m) {
                    double acc = 0.0;
                    for (int k = 0; k < 9; ++k)
                        acc += v[k][n] * v[k][m] - mu[n] * mu[m];
                    c[n][m] = (1.0 / 9.0) * acc;
                }
                c[n][n] += 1e-5 / 9.0;
            }
            double det = c[0][0] * c[1][1] * c[2][2] - c[0][0] * c[1][2] * c[1][2] - c[0][1] * c[0][1] * c[2][2]
                + 2.0 * c[0][1] * c[0][2] * c[1][2] - c[0][2] * c[0][2] * c[1][1];
            if (det == 0.0)
                det = 1.0;
            double a[3][3];
            a[0][0] = (c[1][1] * c[2][2] - c[1][2] * c[1][2]) / det;
            a[0][1] = a[1][0] = -(c[0][1] * c[2][2] - c[0][2] * c[1][2]) / det;
            a[0][2] = a[2][0] = (c[0][1] * c[1][2] - c[0][2] * c[1][1]) / det;
            a[1][1] = (c[0][0] * c[2][2] - c[0][2] * c[0][2]) / det;
            a[1][2] = a[2][1] = -(c[0][0] * c[1][2] - c[0][1] * c[0][2]) / det;
            a[2][2] = (c[0][0] * c[1][1] - c[0][1] * c[0][1]) / det;
            double d[9][3], u[9][3];
            for (int k = 0; k < 9; ++k) {
                for (int n = 0; n < 3; ++n)
                    d[k][n] = v[k][n] - mu[n];
                for (int n = 0; n < 3; ++n)
                    u[k][n] = a[n][0] * d[k][0] + a[n][1] * d[k][1] + a[n][2] * d[k][2];
            }
            for (int k = 0; k < 9; ++k)
                for (int k2 = k; k2 < 9; ++k2) {
                    const double term = (1.0 + (d[k][0] * u[k2][0] + d[k][1] * u[k2][1] + d[k][2] * u[k2][2])) / 9.0;
                    const int s = 5 * (k2 % 3 - k % 3) + (k2 / 3 - k / 3) + 12;
                    const int owner = s <= 12 ? k : k2;
                    const int32_t x = cx - 1 + owner % 3, y = cy - 1 + owner / 3;
                    float &slot = records[(size_t(y) * size_t(w) + size_t(x)) * 13 + size_t(s <= 12 ? s : 24 - s)];
                    slot = float(double(slot) + term);
                }
        }
    }
    return records;
}

struct OrderCase {
    const char *name;
    int32_t width, height, bytesPerChannel;
    int32_t spread; // random variation around a mid grey: 0 is one flat colour
};

// Widths around the vector width and tile borders (the last window centres of a row fill only
// some lanes), near-singular and flat windows, both depths.
const OrderCase orderCases[] = {
    {"narrowest_8bit", 3, 5, 1, 255},
    {"five_wide_16bit", 5, 4, 2, 32768},
    {"six_wide_8bit", 6, 9, 1, 255},
    {"two_tiles_across_8bit", 131, 7, 1, 255},
    {"tile_and_a_bit_16bit", 66, 67, 2, 32768},
    {"four_tiles_nearly_flat_8bit", 70, 69, 1, 2},
    {"flat_16bit", 68, 10, 2, 0},
};

class NeighborCostOrder : public MemoryTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    void TearDown() override
    {
        NeighborCost::setWideVectors(true);
        MemoryTest::TearDown();
    }
};

// Every slot of every pixel's record, from the AVX2 and from the SSE2 form of the tile kernel, is
// the very float the window-by-window order gives.
TEST_P(NeighborCostOrder, TilesGiveTheWindowByWindowFloats)
{
    const OrderCase &c = GetParam();
    kv::RasterRef image = mt::colorRaster(c.width, c.height, c.bytesPerChannel);
    std::mt19937 rng(c.width * 31 + c.height);
    const int32_t full = c.bytesPerChannel == 1 ? 255 : 32768, mid = full / 2;
    std::uniform_int_distribution<int32_t> offset(-c.spread / 2, c.spread / 2);
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            mt::setColor(*image, x, y, std::clamp(mid + offset(rng), 0, full), std::clamp(mid + offset(rng), 0, full),
                         std::clamp(mid + offset(rng), 0, full), full);
    const std::vector<float> expected = windowByWindow(*image);
    for (bool wide : {true, false}) {
        NeighborCost::setWideVectors(wide);
        NeighborCost cost(&memory);
        cost.setImage(image);
        cost.computeTiles(kv::Rect(0, 0, c.height, c.width), nullptr);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const float *record = cost.tileAt(x / 64, y / 64).record(x, y);
                for (int s = 0; s < NeighborCost::RecordFloats; ++s) {
                    const float want = expected[(size_t(y) * size_t(c.width) + size_t(x)) * 13 + size_t(s)];
                    ASSERT_EQ(std::memcmp(&record[s], &want, sizeof want), 0)
                        << (wide ? "wide" : "sse2") << " pixel " << x << "," << y << " slot " << s << ": " << record[s]
                        << " against " << want;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighborCostOrder, ::testing::ValuesIn(orderCases), CaseName());

struct RowSumCase {
    const char *name;
    int32_t width, height, bytesPerChannel;
    int32_t spread; // random variation around a mid grey; small spreads give near-singular windows
};

const RowSumCase rowSumCases[] = {
    {"random_8bit", 70, 40, 1, 255},
    {"random_16bit", 40, 70, 2, 32768},
    {"nearly_flat_8bit", 66, 66, 1, 3},
    {"nearly_flat_16bit", 66, 30, 2, 40},
};

class NeighborCostRowSum : public MemoryTest, public ::testing::WithParamInterface<RowSumCase> {};

// Σ_q (I_q − μ) over a window is 0, so a pixel's weights over its 5 × 5 neighbourhood sum to the
// number of window centres that cover it, however the colours vary. The colours are rounded to
// single precision before the exact mean is taken from them, so a window's deviations sum to a few
// 1e-8 instead of 0, and near-flat windows (whose inverse covariance reaches 1e5 and more) amplify
// that to about 1e-5 of the weights' size: hence a tolerance of 1e-4 of that size. A weight in the
// wrong slot or record would be off by whole tenths.
TEST_P(NeighborCostRowSum, WeightsSumToTheWindowCount)
{
    const RowSumCase &c = GetParam();
    kv::RasterRef image = mt::colorRaster(c.width, c.height, c.bytesPerChannel);
    std::mt19937 rng(7);
    const int32_t mid = c.bytesPerChannel == 1 ? 128 : 16384;
    std::uniform_int_distribution<int32_t> offset(-c.spread / 2, c.spread / 2);
    const int32_t full = c.bytesPerChannel == 1 ? 255 : 32768;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            mt::setColor(*image, x, y, std::clamp(mid + offset(rng), 0, full), std::clamp(mid + offset(rng), 0, full),
                         std::clamp(mid + offset(rng), 0, full), full);
    NeighborCost cost(&memory);
    cost.setImage(image);
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            double sum = 0, magnitude = 0;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    if (x + dx < 0 || y + dy < 0 || x + dx >= c.width || y + dy >= c.height)
                        continue;
                    const double w = cost.weight(x, y, dx, dy);
                    sum += w;
                    magnitude += std::fabs(w);
                }
            const int32_t columns = std::min(x + 1, c.width - 2) - std::max(x - 1, 1) + 1;
            const int32_t rows = std::min(y + 1, c.height - 2) - std::max(y - 1, 1) + 1;
            ASSERT_NEAR(sum, double(columns * rows), 1e-4 * magnitude) << "pixel " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighborCostRowSum, ::testing::ValuesIn(rowSumCases), CaseName());

struct UniformCase {
    const char *name;
    int32_t px, py, qx, qy;
    int windows; // windows holding both pixels
};

// In a window of one colour Σ is (ε/9)·I, so every pair of its pixels gets 1/9 from it.
const UniformCase uniformCases[] = {
    {"corner_self", 0, 0, 0, 0, 1},
    {"corner_to_diagonal", 0, 0, 2, 2, 1},
    {"next_to_corner_self", 1, 1, 1, 1, 4},
    {"border_self", 5, 0, 5, 0, 3},
    {"interior_self", 5, 5, 5, 5, 9},
    {"interior_horizontal_1", 5, 5, 6, 5, 6},
    {"interior_horizontal_2", 5, 5, 7, 5, 3},
    {"interior_diagonal_2", 5, 5, 7, 7, 1},
    {"across_tile_border", 63, 63, 65, 64, 2},
};

class NeighborCostUniform : public MemoryTest, public ::testing::WithParamInterface<UniformCase> {};

TEST_P(NeighborCostUniform, SharedWindowsGiveOneNinthEach)
{
    const UniformCase &c = GetParam();
    kv::RasterRef image = mt::colorRaster(100, 90, 1);
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 100; ++x)
            mt::setColor(*image, x, y, 90, 140, 200, 255);
    NeighborCost cost(&memory);
    cost.setImage(image);
    EXPECT_NEAR(cost.weight(c.px, c.py, c.qx - c.px, c.qy - c.py), c.windows / 9.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighborCostUniform, ::testing::ValuesIn(uniformCases), CaseName());

TEST_F(NeighborCostTest, ImageNarrowerThanThreePixelsHasNoWeights)
{
    for (const auto &size : {std::pair<int32_t, int32_t>{2, 10}, {10, 2}, {1, 1}}) {
        NeighborCost cost(&memory);
        cost.setImage(mt::randomImage(size.first, size.second, 1, 9));
        for (int32_t y = 0; y < size.second; ++y)
            for (int32_t x = 0; x < size.first; ++x)
                for (int32_t dy = -2; dy <= 2; ++dy)
                    for (int32_t dx = -2; dx <= 2; ++dx)
                        if (x + dx >= 0 && y + dy >= 0 && x + dx < size.first && y + dy < size.second) {
                            ASSERT_EQ(cost.weight(x, y, dx, dy), 0.0f);
                        }
    }
}

std::vector<float> allWeights(NeighborCost &cost, int32_t w, int32_t h)
{
    std::vector<float> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t s = 0; s <= 12; ++s)
                if (x + s / 5 - 2 >= 0 && y + s % 5 - 2 >= 0 && y + s % 5 - 2 < h)
                    out.push_back(cost.weight(x, y, s / 5 - 2, s % 5 - 2));
    return out;
}

// After a reset (or with tiles computed in parallel) the weights are computed again, the same.
TEST_F(NeighborCostTest, ResetAndParallelTilesGiveTheSameWeights)
{
    kv::RasterRef image = mt::randomImage(150, 140, 2, 11);
    NeighborCost cost(&memory);
    cost.setImage(image);
    const std::vector<float> before = allWeights(cost, 150, 140);
    EXPECT_EQ(cost.computedTiles(), 9u);
    const size_t withTiles = memory.liveBlocks();
    cost.reset();
    EXPECT_EQ(cost.computedTiles(), 0u);
    EXPECT_EQ(memory.liveBlocks(), withTiles - 9);
    EXPECT_EQ(allWeights(cost, 150, 140), before);

    NeighborCost parallel(&memory);
    parallel.setImage(image);
    WorkerPool pool(4);
    parallel.computeTiles(kv::Rect(0, 0, 140, 150), &pool);
    EXPECT_EQ(parallel.computedTiles(), 9u);
    EXPECT_EQ(allWeights(parallel, 150, 140), before);
}

// Past its budget the cache keeps the tiles the latest solves asked for and gives the others back;
// those come again with the same weights.
TEST_F(NeighborCostTest, TrimmedCacheKeepsTheLatestTilesAndRecomputesTheSame)
{
    kv::RasterRef image = mt::randomImage(256, 64, 1, 9); // a row of four tiles
    kv::RasterRef codes = mt::grayRaster(256, 64, 255);
    std::vector<float> all;
    {
        NeighborCost fresh(&memory);
        fresh.setImage(image);
        all = allWeights(fresh, 256, 64);
    }
    NeighborCost cost(&memory);
    cost.setImage(image);
    for (int32_t x : {10, 100, 170, 230}) { // one solve a tile, left to right
        codes->row(32)[x] = 128;
        cost.computeTilesNear(kv::Rect(0, x, 64, x + 1), *codes, 128, nullptr);
    }
    ASSERT_EQ(cost.computedTiles(), 4u);
    cost.computeTilesNear(kv::Rect(0, 0, 64, 20), *codes, 128, nullptr); // the first again
    const size_t blocks = memory.liveBlocks();
    cost.trimCache(2 * NeighborCost::BlockBytes);
    EXPECT_EQ(memory.liveBlocks(), blocks - 2);
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(cost.tileAt(c, 0).weights != nullptr, c == 0 || c == 3) << "tile " << c;
    EXPECT_EQ(allWeights(cost, 256, 64), all);
    cost.trimCache(100 * NeighborCost::BlockBytes);
    EXPECT_EQ(cost.computedTiles(), 4u) << "a cache within its budget keeps everything";
}

// A memory manager that lets `granted` tile-sized requests through, then refuses `refusals`.
// Only the tiles within reach of the unknown codes are computed: a 5 × 5 neighbourhood on a tile
// corner reaches four tiles, one inside a tile that tile alone, codes outside the area none; the
// weights they hold are those of the full computation.
TEST_F(NeighborCostTest, TilesNearTheUnknownCodesOnly)
{
    kv::RasterRef image = mt::randomImage(200, 140, 1, 5);
    kv::RasterRef codes = mt::grayRaster(200, 140, 255);
    codes->row(64)[64] = 128; // tiles (0, 0), (1, 0), (0, 1), (1, 1)
    codes->row(10)[150] = 128; // tile (2, 0)
    codes->row(100)[62] = 128; // tiles (0, 1), (1, 1): already wanted
    codes->row(130)[190] = 128; // tile (3, 2), but outside the area below
    NeighborCost near(&memory);
    near.setImage(image);
    WorkerPool pool(3);
    near.computeTilesNear(kv::Rect(0, 0, 120, 200), *codes, 128, &pool);
    EXPECT_EQ(near.computedTiles(), 5u);
    for (auto [c, r] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}})
        EXPECT_NE(near.tileAt(c, r).weights, nullptr) << c << "," << r;

    NeighborCost full(&memory);
    full.setImage(image);
    full.computeTiles(kv::Rect(0, 0, 140, 200), nullptr);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 192; ++x) {
            const NeighborCost::Tile &t = near.tileAt(x / 64, y / 64);
            if (!t.weights)
                continue;
            for (int s = 0; s < NeighborCost::RecordFloats; ++s)
                ASSERT_EQ(t.record(x, y)[s], full.tileAt(x / 64, y / 64).record(x, y)[s]) << x << "," << y;
        }
}

class TileRefusingManager : public CountingMemoryManager {
public:
    void *allocate(size_t bytes) override
    {
        if (bytes == NeighborCost::BlockBytes && refusals > 0) {
            if (granted > 0) {
                --granted;
            } else {
                --refusals;
                throw std::bad_alloc();
            }
        }
        return CountingMemoryManager::allocate(bytes);
    }
    int granted = 0;
    int refusals = 0;
};

class NeighborCostMemory : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(memory.liveBlocks(), 0u); }
    TileRefusingManager memory;
};

// A failed tile allocation drops the whole cache and asks once more; a second failure propagates,
// leaving the cache empty. Dropped tiles are computed again when next read, with the same weights.
TEST_F(NeighborCostMemory, RetriesOnceAfterDroppingTheCache)
{
    kv::RasterRef image = mt::randomImage(130, 70, 1, 12);
    NeighborCost cost(&memory);
    cost.setImage(image);
    const float early = cost.weight(1, 1, 0, 0);
    cost.tileFor(70, 1);
    ASSERT_EQ(cost.computedTiles(), 2u);

    memory.refusals = 1;
    cost.tileFor(129, 69);
    EXPECT_EQ(cost.computedTiles(), 1u);
    EXPECT_EQ(cost.weight(1, 1, 0, 0), early);

    memory.refusals = 2;
    EXPECT_THROW(cost.tileFor(129, 1), std::bad_alloc);
    EXPECT_EQ(cost.computedTiles(), 0u);

    // The batch form restarts once after a refusal, and gives up on the second.
    memory.refusals = 1;
    cost.computeTiles(kv::Rect(0, 0, 70, 130), nullptr);
    EXPECT_EQ(cost.computedTiles(), 6u);
    cost.reset();
    memory.refusals = 2;
    EXPECT_THROW(cost.computeTiles(kv::Rect(0, 0, 70, 130), nullptr), std::bad_alloc);
    // A refusal in the middle of a batch, after the restart: the batch's blocks are not kept.
    cost.reset();
    memory.granted = 2;
    memory.refusals = 2;
    EXPECT_THROW(cost.computeTiles(kv::Rect(0, 0, 70, 130), nullptr), std::bad_alloc);
    EXPECT_EQ(cost.computedTiles(), 0u);
    memory.refusals = 0;
    EXPECT_EQ(cost.weight(1, 1, 0, 0), early);
}

} // namespace
