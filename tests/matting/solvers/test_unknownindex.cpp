#include "matting/solvers/unknownindex.h"
#include "matting/solvers/workerpool.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

struct IndexCase {
    const char *name;
    int32_t width, height;
    kv::Rect rect;
    int unknownPercent;
    int threads; // 0: no pool
};

// Rectangles touching each border (the grown map clipped) or inside the image, dense and sparse
// picks, one row, with and without a pool.
const IndexCase indexCases[] = {
    {"whole_image_dense", 40, 30, kv::Rect(0, 0, 30, 40), 90, 0},
    {"inner_sparse_threads", 60, 50, kv::Rect(7, 5, 44, 51), 20, 3},
    {"bottom_right_corner", 33, 21, kv::Rect(12, 20, 21, 33), 60, 2},
    {"single_row", 50, 9, kv::Rect(4, 3, 5, 47), 50, 4},
};

class UnknownIndexBuild : public MemoryTest, public ::testing::WithParamInterface<IndexCase> {};

// Row-major numbering of exactly the picked pixels of the rectangle, whatever the pool; the map
// over the rectangle grown by 2 holds their numbers and −1 elsewhere; at() agrees with or without
// the map, −1 outside the rectangle.
TEST_P(UnknownIndexBuild, NumbersThePickedPixelsRowMajor)
{
    const IndexCase &c = GetParam();
    std::mt19937 random(3);
    std::vector<uint8_t> picked(size_t(c.width) * size_t(c.height));
    for (uint8_t &p : picked)
        p = int(random() % 100) < c.unknownPercent;
    auto isPicked = [&](int32_t px, int32_t py) { return picked[size_t(py) * size_t(c.width) + size_t(px)] != 0; };
    auto count = [&](int32_t py) {
        int32_t n = 0;
        for (int32_t px = c.rect.left; px < c.rect.right; ++px)
            n += isPicked(px, py);
        return n;
    };

    std::unique_ptr<WorkerPool> pool = c.threads ? std::make_unique<WorkerPool>(c.threads) : nullptr;
    UnknownIndex mapped(&memory), searched(&memory);
    mapped.build(pool.get(), c.rect, c.width, c.height, true, count, isPicked);
    searched.build(pool.get(), c.rect, c.width, c.height, false, count, isPicked);

    const kv::Rect grown(std::max(c.rect.top - 2, 0), std::max(c.rect.left - 2, 0),
                         std::min(c.rect.bottom + 2, c.height), std::min(c.rect.right + 2, c.width));
    EXPECT_EQ(mapped.grown(), grown);
    ASSERT_EQ(mapped.map().size(), size_t(grown.width()) * size_t(grown.height()));
    EXPECT_TRUE(searched.map().empty());
    int32_t next = 0;
    for (int32_t py = grown.top; py < grown.bottom; ++py)
        for (int32_t px = grown.left; px < grown.right; ++px) {
            const bool unknown = c.rect.contains(px, py) && isPicked(px, py);
            const int32_t expected = unknown ? next++ : -1;
            const int32_t inMap =
                mapped.map()[size_t(py - grown.top) * size_t(grown.width()) + size_t(px - grown.left)];
            ASSERT_EQ(inMap, expected) << px << "," << py;
            ASSERT_EQ(mapped.at(px, py), expected) << px << "," << py;
            ASSERT_EQ(searched.at(px, py), expected) << px << "," << py;
            if (unknown) {
                ASSERT_EQ(searched.pixels()[size_t(expected)], py * c.width + px);
                ASSERT_EQ(searched.xs()[size_t(expected)], px);
                ASSERT_EQ(searched.ys()[size_t(expected)], py);
            }
        }
    EXPECT_EQ(mapped.size(), size_t(next));
    EXPECT_EQ(searched.size(), size_t(next));
    EXPECT_EQ(searched.at(-1, 0), -1);
    EXPECT_EQ(searched.at(c.width, c.height), -1);
    mapped.release();
    searched.release();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnknownIndexBuild, ::testing::ValuesIn(indexCases), CaseName());

// An empty rectangle leaves no unknowns and no map, and a rebuild over a smaller rectangle forgets
// the larger one's unknowns.
TEST(UnknownIndexRebuild, EmptyAndSmallerRectanglesForgetTheLastOnes)
{
    CountingMemoryManager memory;
    UnknownIndex index(&memory);
    auto all = [](int32_t) { return int32_t(5); };
    auto yes = [](int32_t, int32_t) { return true; };
    index.build(nullptr, kv::Rect(0, 0, 5, 5), 5, 5, true, all, yes);
    ASSERT_EQ(index.size(), 25u);
    index.build(nullptr, kv::Rect(2, 2, 2, 5), 5, 5, true, all, yes);
    EXPECT_TRUE(index.empty());
    EXPECT_TRUE(index.map().empty());
    EXPECT_EQ(index.at(2, 2), -1);
    index.build(nullptr, kv::Rect(1, 0, 2, 5), 5, 5, false, all, yes);
    EXPECT_EQ(index.size(), 5u);
    EXPECT_EQ(index.at(0, 0), -1);
    EXPECT_EQ(index.at(4, 1), 4);
    index.release();
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

} // namespace
