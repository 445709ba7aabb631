#include "matting/solvers/boundarysamplelist.h"
#include "mattingsupport.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Colour = std::tuple<int, int, int>;
using Model = std::map<std::pair<int32_t, int32_t>, Colour>; // (y, x) -> colour at its update

// The lists must hold exactly the model's samples: each row in increasing x, each column in
// increasing y, every sample in both, with its colour; and the count must match.
void expectListsMatch(const BoundarySampleList &list, const Model &model, int32_t w, int32_t h)
{
    size_t inRows = 0;
    for (int32_t y = 0; y < h; ++y) {
        int32_t last = -1;
        for (const BoundarySample *s = list.rowHead(y); s; s = s->nextInRow) {
            ASSERT_EQ(s->y, y);
            ASSERT_GT(s->x, last) << "row " << y << " out of order";
            last = s->x;
            const auto it = model.find({y, s->x});
            ASSERT_NE(it, model.end()) << "unexpected sample " << s->x << "," << y;
            EXPECT_EQ(Colour(s->c0, s->c1, s->c2), it->second);
            ++inRows;
        }
    }
    EXPECT_EQ(inRows, model.size());
    size_t inColumns = 0;
    for (int32_t x = 0; x < w; ++x) {
        int32_t last = -1;
        for (const BoundarySample *s = list.columnHead(x); s; s = s->nextInColumn) {
            ASSERT_EQ(s->x, x);
            ASSERT_GT(s->y, last) << "column " << x << " out of order";
            last = s->y;
            ASSERT_EQ(model.count({s->y, x}), 1u);
            ++inColumns;
        }
    }
    EXPECT_EQ(inColumns, model.size());
    EXPECT_EQ(list.sampleCount(), model.size());
}

// Brute force: the samples of rect as the trimap stands, replacing the model's samples there.
void rebuild(Model &model, const kv::Raster &source, const kv::Raster &trimap, const kv::Rect &r, uint8_t code)
{
    for (auto it = model.begin(); it != model.end();)
        it = r.contains(it->first.second, it->first.first) ? model.erase(it) : std::next(it);
    const int32_t w = trimap.width, h = trimap.height;
    auto at = [&](int32_t x, int32_t y) { return trimap.row(y)[x]; };
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            if (at(x, y) != code)
                continue;
            const bool edge = (x > 0 && at(x - 1, y) == 128) || (x + 1 < w && at(x + 1, y) == 128)
                || (y > 0 && at(x, y - 1) == 128) || (y + 1 < h && at(x, y + 1) == 128);
            if (edge)
                model[{y, x}] =
                    Colour(mt::channel(source, x, y, 0), mt::channel(source, x, y, 1), mt::channel(source, x, y, 2));
        }
}

struct RandomCase {
    const char *name;
    int32_t width, height, bytesPerChannel;
    uint8_t code;
};

const RandomCase randomCases[] = {
    {"foreground_8bit", 41, 29, 1, 255},
    {"background_16bit", 29, 41, 2, 50},
    {"background_8bit_wide", 83, 9, 1, 50}, // rows of several 16-pixel runs and a ragged end
};

class BoundarySampleRandom : public MemoryTest, public ::testing::WithParamInterface<RandomCase> {};

// Random updates of random rectangles over a trimap that changes between them; after each, the
// lists equal a brute-force rebuild. Pixels outside an update keep their earlier status even when a
// neighbour inside it changed. Codes 254 and 49 appear and must never count.
TEST_P(BoundarySampleRandom, MatchBruteForceAfterRandomUpdates)
{
    const RandomCase &c = GetParam();
    std::mt19937 rng(2024);
    kv::RasterRef source = mt::randomImage(c.width, c.height, c.bytesPerChannel, 77);
    kv::RasterRef trimap = mt::grayRaster(c.width, c.height);
    const uint8_t codes[] = {0, 49, 50, 128, 128, 254, 255, 255, 50};
    std::uniform_int_distribution<int> pick(0, 8);
    auto scramble = [&](int count) {
        std::uniform_int_distribution<int32_t> px(0, c.width - 1), py(0, c.height - 1);
        for (int i = 0; i < count; ++i)
            mt::code(*trimap, px(rng), py(rng)) = codes[pick(rng)];
    };
    scramble(c.width * c.height);
    BoundarySampleList list(QSize(c.width, c.height), c.code);
    Model model;
    for (int round = 0; round < 40; ++round) {
        std::uniform_int_distribution<int32_t> x0(0, c.width - 1), y0(0, c.height - 1);
        const int32_t left = x0(rng), top = y0(rng);
        std::uniform_int_distribution<int32_t> xw(1, c.width - left), yh(1, c.height - top);
        const kv::Rect r(top, left, top + yh(rng), left + xw(rng));
        const kv::Rect area = round % 10 == 0 ? kv::Rect(0, 0, c.height, c.width) : r;
        list.update(*source, *trimap, area);
        rebuild(model, *source, *trimap, area, c.code);
        expectListsMatch(list, model, c.width, c.height);
        if (HasFailure())
            return;
        // The same update again changes nothing.
        list.update(*source, *trimap, area);
        expectListsMatch(list, model, c.width, c.height);
        scramble(20);
    }
    list.clear();
    model.clear();
    expectListsMatch(list, model, c.width, c.height);
    for (int32_t y = 0; y < c.height; ++y)
        EXPECT_EQ(list.rowHead(y), nullptr);
    for (int32_t x = 0; x < c.width; ++x)
        EXPECT_EQ(list.columnHead(x), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundarySampleRandom, ::testing::ValuesIn(randomCases), CaseName());

struct EdgeCase {
    const char *name;
    int32_t x, y; // the pixel under test, of code 255 (or `own`)
    uint8_t own; // its code
    int32_t ux, uy; // where the one unknown pixel is (-1: none)
    bool sample;
};

// A 5 × 4 trimap of background with one pixel of interest and at most one unknown.
const EdgeCase edgeCases[] = {
    {"no_unknown_neighbour", 2, 1, 255, -1, -1, false},
    {"unknown_left", 2, 1, 255, 1, 1, true},
    {"unknown_right", 2, 1, 255, 3, 1, true},
    {"unknown_above", 2, 1, 255, 2, 0, true},
    {"unknown_below", 2, 1, 255, 2, 2, true},
    {"unknown_diagonal_only", 2, 1, 255, 3, 2, false},
    {"top_row_unknown_below", 2, 0, 255, 2, 1, true},
    {"left_column_unknown_right", 0, 2, 255, 1, 2, true},
    {"bottom_right_corner_unknown_above", 4, 3, 255, 4, 2, true},
    {"code_254_never", 2, 1, 254, 1, 1, false},
};

class BoundarySampleEdges : public MemoryTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(BoundarySampleEdges, QualifiesByItsFourNeighbours)
{
    const EdgeCase &c = GetParam();
    kv::RasterRef source = mt::randomImage(5, 4, 1, 3);
    kv::RasterRef trimap = mt::grayRaster(5, 4, 50);
    mt::code(*trimap, c.x, c.y) = c.own;
    if (c.ux >= 0)
        mt::code(*trimap, c.ux, c.uy) = 128;
    BoundarySampleList foreground(QSize(5, 4), 255);
    foreground.update(*source, *trimap, kv::Rect(0, 0, 4, 5));
    ASSERT_EQ(foreground.sampleCount(), c.sample ? 1u : 0u);
    if (c.sample) {
        const BoundarySample *s = foreground.rowHead(c.y);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->x, c.x);
        EXPECT_EQ(foreground.columnHead(c.x), s);
        EXPECT_EQ(s->c2, mt::channel(*source, c.x, c.y, 2));
    }
    // A background list of the same trimap counts its own code only (49 would not count).
    BoundarySampleList background(QSize(5, 4), 50);
    mt::code(*trimap, 0, 0) = 49;
    background.update(*source, *trimap, kv::Rect(0, 0, 4, 5));
    for (int32_t y = 0; y < 4; ++y)
        for (const BoundarySample *s = background.rowHead(y); s; s = s->nextInRow)
            EXPECT_EQ(mt::code(*trimap, s->x, s->y), 50);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundarySampleEdges, ::testing::ValuesIn(edgeCases), CaseName());

// Samples freed by one update are handed out again by the next: the pool does not grow when the
// same number of samples is rebuilt over and over.
class BoundarySamplePool : public MemoryTest {};

TEST_F(BoundarySamplePool, FreedSamplesAreHandedOutAgain)
{
    kv::RasterRef source = mt::randomImage(64, 64, 1, 5);
    kv::RasterRef trimap = mt::grayRaster(64, 64, 255);
    for (int32_t y = 0; y < 64; ++y)
        mt::code(*trimap, 32, y) = 128;
    BoundarySampleList list(QSize(64, 64), 255);
    list.update(*source, *trimap, kv::Rect(0, 0, 64, 64));
    ASSERT_EQ(list.sampleCount(), 128u);
    std::vector<const BoundarySample *> first;
    for (int32_t y = 0; y < 64; ++y)
        for (const BoundarySample *s = list.rowHead(y); s; s = s->nextInRow)
            first.push_back(s);
    std::sort(first.begin(), first.end());
    for (int round = 0; round < 5; ++round)
        list.update(*source, *trimap, kv::Rect(0, 0, 64, 64));
    std::vector<const BoundarySample *> later;
    for (int32_t y = 0; y < 64; ++y)
        for (const BoundarySample *s = list.rowHead(y); s; s = s->nextInRow)
            later.push_back(s);
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, first);
}

} // namespace
