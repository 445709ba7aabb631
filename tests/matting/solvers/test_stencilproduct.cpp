#include "matting/solvers/implicitmatrix.h"
#include "matting/solvers/neighborcost.h"
#include "matting/solvers/stencilproduct.h"
#include "matting/solvers/workerpool.h"
#include "mattingsupport.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct LayoutCase {
    const char *name;
    int32_t width, height, bytesPerChannel;
    kv::Rect rect; // the solve's rectangle
    int unknownPercent; // share of the rectangle's pixels that are unknown
    int threads; // of the pool that builds the table and runs the product (0: none)
    size_t tileBudget; // 0: the tiles are computed tile row by tile row and dropped
};

// Rectangles on the image border and inside it, runs broken by known pixels (sparse ones leave
// rows of short runs and gaps of every width), long rows cut into segments, several tiles, 8 and
// 16 bits, the tiles kept or computed band by band.
constexpr size_t keepTiles = size_t(1) << 30;
const LayoutCase layoutCases[] = {
    {"whole_image_dense_8bit", 150, 90, 1, kv::Rect(0, 0, 90, 150), 100, 0, keepTiles},
    {"whole_image_sparse_16bit", 150, 90, 2, kv::Rect(0, 0, 90, 150), 35, 2, keepTiles},
    {"inner_rect_across_tiles", 200, 140, 1, kv::Rect(50, 40, 120, 190), 70, 8, keepTiles},
    {"thin_strip_on_the_edge", 130, 70, 1, kv::Rect(0, 120, 70, 130), 90, 3, keepTiles},
    {"banded_sparse_over_tile_rows", 170, 200, 1, kv::Rect(0, 0, 200, 170), 15, 4, 0},
    {"banded_dense_inner_rect", 200, 210, 2, kv::Rect(30, 20, 190, 180), 80, 0, 0},
};

class StencilProductLayout : public MemoryTest, public ::testing::WithParamInterface<LayoutCase> {};

// The table holds, for every unknown, the very float that the tile cache's lookup rule gives for
// each of its own 13 weights (the rows above and the left of its row; 0 off the image) and for each
// other neighbour that is an unknown (the pair stored once, in that neighbour's entry), 0 for the
// others; the product is, bit for bit, the one-pixel sum over the neighbours that are unknowns: dy
// outer, dx inner, then the diagonal term.
TEST_P(StencilProductLayout, HoldsTheCachedWeightsAndMultipliesLikeTheOnePixelSum)
{
    const LayoutCase &c = GetParam();
    kv::RasterRef image = mt::randomImage(c.width, c.height, c.bytesPerChannel, 7);
    NeighborCost cost(&memory);
    cost.setImage(image);

    std::mt19937 random(11);
    std::vector<int32_t> xs, ys;
    std::vector<int> unknownAt(size_t(c.width) * size_t(c.height), -1);
    for (int32_t y = c.rect.top; y < c.rect.bottom; ++y)
        for (int32_t x = c.rect.left; x < c.rect.right; ++x)
            if (int(random() % 100) < c.unknownPercent) {
                unknownAt[size_t(y) * size_t(c.width) + size_t(x)] = int(xs.size());
                xs.push_back(x);
                ys.push_back(y);
            }
    const size_t n = xs.size();
    ASSERT_GT(n, 100u);

    std::unique_ptr<WorkerPool> pool = c.threads ? std::make_unique<WorkerPool>(c.threads) : nullptr;
    StencilProduct product(&memory);
    std::vector<float> visited(25 * n, -1.0f);
    product.build(pool.get(), c.rect, n, xs.data(), ys.data(), cost, c.tileBudget,
                  [&](size_t i, const float *w) { std::copy(w, w + 25, visited.begin() + ptrdiff_t(25 * i)); });
    EXPECT_EQ(product.bandedLastBuild(), c.tileBudget == 0);
    EXPECT_EQ(cost.computedTiles() == 0, c.tileBudget == 0) << "a banded build drops its tiles, others keep them";
    for (size_t i = 0; i < n; ++i)
        for (int32_t dy = -2; dy <= 2; ++dy)
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t qx = xs[i] + dx, qy = ys[i] + dy;
                const bool inside = qx >= 0 && qy >= 0 && qx < c.width && qy < c.height;
                const float w = inside ? cost.weight(xs[i], ys[i], dx, dy) : 0.0f;
                ASSERT_EQ(visited[25 * i + size_t((dy + 2) * 5 + dx + 2)], w) << "unknown " << i;
                const bool own = (dy + 2) * 5 + dx + 2 <= 12;
                const bool pairOfUnknowns = inside && unknownAt[size_t(qy) * size_t(c.width) + size_t(qx)] >= 0;
                const float expected = own || pairOfUnknowns ? w : 0.0f;
                ASSERT_EQ(product.weight(i, (dy + 2) * 5 + dx + 2), expected)
                    << "unknown " << i << " at " << xs[i] << "," << ys[i] << " +" << dx << "," << dy;
            }

    std::vector<float> in(n), diagonal(n), out(n, -1.0f);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (size_t i = 0; i < n; ++i) {
        in[i] = value(random);
        diagonal[i] = 2.0f + value(random);
    }
    WorkerPool::forRange(pool.get(), n, vectorBlock, [&](size_t b, size_t e) { product.spread(b, e, in.data()); });
    WorkerPool::forRange(pool.get(), n, vectorBlock,
                         [&](size_t b, size_t e) { product.multiply(b, e, diagonal.data(), in.data(), out.data()); });
    for (size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t dy = -2; dy <= 2; ++dy)
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t qx = xs[i] + dx, qy = ys[i] + dy;
                const bool inside = qx >= 0 && qy >= 0 && qx < c.width && qy < c.height;
                const int j = inside ? unknownAt[size_t(qy) * size_t(c.width) + size_t(qx)] : -1;
                sum -= (inside ? cost.weight(xs[i], ys[i], dx, dy) : 0.0f) * (j >= 0 ? in[size_t(j)] : 0.0f);
            }
        ASSERT_EQ(out[i], sum + diagonal[i] * in[i]) << "unknown " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StencilProductLayout, ::testing::ValuesIn(layoutCases), CaseName());

} // namespace
