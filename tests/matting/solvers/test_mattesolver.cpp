#include "mattingsupport.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using mt::WholeImage;

class MatteSolverTest : public MemoryTest {};

// ---- build: what the known pixels of the rectangle get --------------------------------------

struct BuildCase {
    const char *name;
    uint8_t code, mask;
    bool unknown;
    int alphaMap; // expected, -1: unchanged (the sentinel 77)
    bool sourceColour; // result colour becomes the source colour (else the sentinel stays)
    int alpha; // expected result alpha on 0..1 scale: 0, 1, or -1 unchanged
};

const BuildCase buildCases[] = {
    {"unassigned", 0, 255, false, -1, true, 0},
    {"background_49", 49, 255, false, 0, false, 0},
    {"background_50", 50, 255, false, 0, false, 0},
    {"foreground_254", 254, 255, false, 255, true, 1},
    {"foreground_255", 255, 255, false, 255, true, 1},
    {"unknown_in_mask", 128, 255, true, -1, false, -1},
    {"unknown_outside_mask", 128, 0, false, -1, false, -1},
    {"other_code", 100, 255, false, -1, false, -1},
};

class MatteSolverBuild : public MemoryTest, public ::testing::WithParamInterface<std::tuple<BuildCase, int>> {};

TEST_P(MatteSolverBuild, WritesKnownPixelsByCode)
{
    const BuildCase &c = std::get<0>(GetParam());
    const int32_t bpc = std::get<1>(GetParam());
    const int32_t full = bpc == 1 ? 255 : 32768;
    kv::RasterRef source = mt::randomImage(6, 5, bpc, 1);
    kv::RasterRef trimap = mt::grayRaster(6, 5, 50);
    mt::code(*trimap, 3, 2) = c.code;
    WholeImage rig(&memory, source, trimap, 0);
    mt::code(*rig.mask, 3, 2) = c.mask;
    // Sentinels: colour 11, 22, 33, alpha 44, alpha map 77.
    mt::setColor(*rig.result, 3, 2, 11, 22, 33, 44);
    rig.matte.alphaMapRaster()->row(2)[3] = 77;

    rig.matte.build(kv::Rect(1, 1, 4, 5));
    EXPECT_EQ(rig.matte.unknownAt(3, 2) >= 0, c.unknown);
    EXPECT_EQ(rig.matte.unknownCount(), c.unknown ? 1u : 0u);
    EXPECT_EQ(rig.matte.alphaMapRaster()->row(2)[3], c.alphaMap < 0 ? 77 : c.alphaMap);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(mt::channel(*rig.result, 3, 2, ch), c.sourceColour ? mt::channel(*source, 3, 2, ch) : 11 * (ch + 1));
    EXPECT_EQ(mt::channel(*rig.result, 3, 2, 3), c.alpha < 0 ? 44 : c.alpha * full);
    // Outside the rectangle nothing is written.
    EXPECT_EQ(mt::channel(*rig.result, 0, 0, 3), 0);
    EXPECT_EQ(rig.matte.alphaMapRaster()->row(0)[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteSolverBuild,
                         ::testing::Combine(::testing::ValuesIn(buildCases), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<BuildCase, int>> &row) {
                             return std::string(std::get<0>(row.param).name)
                                 + (std::get<1>(row.param) == 1 ? "_8bit" : "_16bit");
                         });

// ---- gathering: the ring walk against a brute-force walk over the pixels -------------------

struct Walk {
    int c = 0;
    std::vector<std::pair<int32_t, int32_t>> f, b;
};

// The walk of the definition, side by side over pixel positions instead of lists.
Walk referenceWalk(const std::vector<uint8_t> &isF, const std::vector<uint8_t> &isB, int32_t w, int32_t h, int32_t x0,
                   int32_t y0, int S, int t)
{
    Walk out;
    int n[2] = {0, 0}, k[2] = {0, 0};
    const std::vector<uint8_t> *maps[2] = {&isF, &isB};
    std::vector<std::pair<int32_t, int32_t>> *picks[2] = {&out.f, &out.b};
    auto side = [&](bool row, int32_t fixed, int32_t lo, int32_t hi) {
        for (int list = 0; list < 2; ++list)
            for (int32_t v = lo; v <= hi; ++v) {
                const int32_t x = row ? v : fixed, y = row ? fixed : v;
                if (!(*maps[list])[size_t(y) * size_t(w) + size_t(x)])
                    continue;
                if (n[list] < S && k[list] % t == 0) {
                    picks[list]->push_back({x, y});
                    ++n[list];
                }
                ++k[list];
            }
    };
    for (int32_t r = 1; n[0] < S || n[1] < S; ++r) {
        const int32_t left = x0 - r, right = x0 + r, top = y0 - r, bottom = y0 + r;
        if (left < 0 && top < 0 && right >= w && bottom >= h) {
            out.c = std::min(n[0], n[1]);
            return out;
        }
        if (top >= 0)
            side(true, top, std::max(left, 0), std::min(right, w - 1));
        if (bottom < h)
            side(true, bottom, std::max(left, 0), std::min(right, w - 1));
        if (left >= 0)
            side(false, left, std::max(top, 0), std::min(bottom, h - 1));
        if (right < w)
            side(false, right, std::max(top, 0), std::min(bottom, h - 1));
    }
    out.c = S;
    return out;
}

struct GatherCase {
    const char *name;
    int foreground, background; // random sample pixels of each kind (-1: a dense band)
    int samples, stride;
};

const GatherCase gatherCases[] = {
    {"plenty_of_both", 120, 150, 15, 2},
    {"few_foreground", 3, 150, 15, 2},
    {"single_background", 100, 1, 15, 2},
    {"no_foreground", 0, 150, 15, 2},
    {"no_samples", 0, 0, 15, 2},
    {"one_of_each", 1, 1, 15, 2},
    {"stride_three", 60, 60, 4, 3},
    {"stride_one_exact_fill", 15, 15, 15, 1},
    {"crowded_rows_and_columns", 330, 420, 15, 2}, // sides of more than eight samples
};

class MatteSolverGather : public MemoryTest, public ::testing::WithParamInterface<GatherCase> {};

// Sample pixels lie scattered in an unknown image, so every one of them is a sample. The solver's
// walk (with its early stops) must give the count and the picks of the full walk for every pixel,
// also after the lists change.
TEST_P(MatteSolverGather, MatchesTheFullWalk)
{
    const GatherCase &c = GetParam();
    const int32_t w = 37, h = 29;
    kv::RasterRef source = mt::randomImage(w, h, 1, 8);
    kv::RasterRef trimap = mt::grayRaster(w, h, 128);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> px(0, w - 1), py(0, h - 1);
    for (int i = 0; i < c.foreground; ++i)
        mt::code(*trimap, px(rng), py(rng)) = 255;
    for (int i = 0; i < c.background; ++i)
        mt::code(*trimap, px(rng), py(rng)) = 50;
    // No sample near the bottom right corner, at first.
    for (int32_t y = h - 12; y < h; ++y)
        for (int32_t x = w - 12; x < w; ++x)
            mt::code(*trimap, x, y) = 128;
    WholeImage rig(&memory, source, trimap, 0);
    rig.settings.samples = c.samples;
    rig.settings.stride = c.stride;
    rig.resample(*trimap);
    // Every unknown pixel, in row-major order as the data term asks or in reverse (a walk may
    // start where the one before allows).
    auto checkEveryPixel = [&](bool reverse) {
        std::vector<uint8_t> isF(size_t(w * h)), isB(size_t(w * h));
        for (int32_t y = 0; y < h; ++y) {
            for (const BoundarySample *s = rig.foreground->rowHead(y); s; s = s->nextInRow)
                isF[size_t(y * w + s->x)] = 1;
            for (const BoundarySample *s = rig.background->rowHead(y); s; s = s->nextInRow)
                isB[size_t(y * w + s->x)] = 1;
        }
        for (int32_t step = 0; step < w * h; ++step) {
            const int32_t p = reverse ? w * h - 1 - step : step, x = p % w, y = p / w;
            if (mt::code(*trimap, x, y) != 128)
                continue;
            const Walk expected = referenceWalk(isF, isB, w, h, x, y, c.samples, c.stride);
            const int got = rig.matte.gatherSamples(x, y);
            ASSERT_EQ(got, expected.c) << "at " << x << "," << y;
            for (int i = 0; i < got; ++i) {
                ASSERT_EQ(rig.matte.foregroundPick(i)->x, expected.f[size_t(i)].first) << "pick " << i;
                ASSERT_EQ(rig.matte.foregroundPick(i)->y, expected.f[size_t(i)].second) << "pick " << i;
                ASSERT_EQ(rig.matte.backgroundPick(i)->x, expected.b[size_t(i)].first) << "pick " << i;
                ASSERT_EQ(rig.matte.backgroundPick(i)->y, expected.b[size_t(i)].second) << "pick " << i;
            }
        }
    };
    checkEveryPixel(false);
    // New samples near the last pixel asked, the corner, and the walks go on from there: what
    // the last walk learned no longer holds.
    for (int32_t y = h - 4; y < h - 1; ++y) {
        mt::code(*trimap, w - 3, y) = 255;
        mt::code(*trimap, w - 5, y) = 50;
    }
    rig.foreground->update(*source, *trimap, source->bounds);
    rig.background->update(*source, *trimap, source->bounds);
    checkEveryPixel(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteSolverGather, ::testing::ValuesIn(gatherCases), CaseName());

// A sample on a ring corner is met in its row and again in its column, and with stride 1 is
// picked twice.
TEST_F(MatteSolverTest, CornerSampleIsPickedTwice)
{
    kv::RasterRef source = mt::randomImage(9, 9, 1, 2);
    kv::RasterRef trimap = mt::grayRaster(9, 9, 128);
    mt::code(*trimap, 2, 2) = 255; // the top-left corner of the ring of radius 2 around (4, 4)
    mt::code(*trimap, 6, 4) = 50;
    mt::code(*trimap, 6, 5) = 50;
    WholeImage rig(&memory, source, trimap, 0);
    rig.settings.samples = 2;
    rig.settings.stride = 1;
    rig.resample(*trimap);
    EXPECT_EQ(rig.matte.gatherSamples(4, 4), 2);
    EXPECT_EQ(rig.matte.foregroundPick(0), rig.matte.foregroundPick(1));
    EXPECT_EQ(rig.matte.foregroundPick(0)->x, 2);
}

// ---- the alpha estimate of one pixel ---------------------------------------------------------

struct EstimateCase {
    const char *name;
    int f[3], b[3], c[3]; // raw B, G, R of the foreground pick, the background pick, the pixel
    int pairs;
    float alpha, confidence; // expected
};

float kappa(float distortion) { return std::exp(-(distortion / 0.01f)); }

// One foreground sample left of the pixel, one background sample right of it.
const EstimateCase estimateCases[] = {
    {"on_the_line", {255, 255, 255}, {0, 0, 0}, {51, 51, 51}, 1, 0.2f, 1.0f},
    {"off_the_line", {0, 0, 255}, {0, 0, 0}, {0, 64, 128}, 1, 128.0f / 255.0f, kappa(4096.0f / 65025.0f)},
    {"beyond_the_foreground_clamps", {128, 128, 128}, {0, 0, 0}, {255, 255, 255}, 1, 1.0f, 0.0f},
    {"behind_the_background_clamps", {200, 200, 200}, {100, 100, 100}, {50, 50, 50}, 1, 0.0f, kappa(0.25f)},
    {"equal_colours_give_one_half", {90, 90, 90}, {90, 90, 90}, {10, 200, 30}, 1, 0.5f, 0.0f},
    {"fewer_pairs_than_needed", {255, 255, 255}, {0, 0, 0}, {51, 51, 51}, 2, 0.5f, 0.0f},
};

class MatteSolverEstimate : public MemoryTest, public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(MatteSolverEstimate, FromOnePair)
{
    const EstimateCase &c = GetParam();
    kv::RasterRef source = mt::colorRaster(5, 3, 1);
    kv::RasterRef trimap = mt::grayRaster(5, 3, 0);
    mt::setColor(*source, 1, 1, c.f[0], c.f[1], c.f[2], 255);
    mt::setColor(*source, 3, 1, c.b[0], c.b[1], c.b[2], 255);
    mt::setColor(*source, 2, 1, c.c[0], c.c[1], c.c[2], 255);
    mt::code(*trimap, 1, 1) = 255;
    mt::code(*trimap, 3, 1) = 50;
    mt::code(*trimap, 2, 1) = 128;
    WholeImage rig(&memory, source, trimap, 0);
    rig.settings.samples = 1;
    rig.settings.pairs = c.pairs;
    rig.resample(*trimap);
    const int n = rig.matte.gatherSamples(2, 1);
    ASSERT_EQ(n, 1);
    const MatteSolver::Estimate e = rig.matte.estimateAlpha(2, 1, n, 0.01f);
    EXPECT_TRUE(e.hasColor);
    EXPECT_FLOAT_EQ(e.alpha, c.alpha);
    // A confidence of e^-98 underflows to a denormal: "0" stands for below 1e-30.
    if (c.confidence == 0.0f)
        EXPECT_LT(e.confidence, 1e-30f);
    else
        EXPECT_NEAR(e.confidence, c.confidence, 1e-4f * c.confidence);
    // The colour is the foreground pick's.
    EXPECT_EQ(e.color[0], c.f[0]);
    EXPECT_EQ(e.color[2], c.f[2]);

    // Through the data term: the estimate, the weights and the colour land where they belong.
    rig.matte.build(source->bounds);
    rig.matte.computeDataTerm();
    const float kk = e.confidence * e.confidence * 0.05f;
    EXPECT_FLOAT_EQ(rig.matte.dataTermAt(2, 1, 0), e.alpha * kk);
    EXPECT_FLOAT_EQ(rig.matte.dataTermAt(2, 1, 1), (1 - e.alpha) * kk);
    EXPECT_EQ(rig.matte.estimateMapRaster()->row(1)[2], int(e.alpha * 255.0f));
    EXPECT_EQ(mt::channel(*rig.result, 2, 1, 2), c.f[2]);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteSolverEstimate, ::testing::ValuesIn(estimateCases), CaseName());

// The two pairs of smallest distortion are averaged, and of equal distortions the lower pair
// number goes first (it gives the colour). Greys lie on one line, so pairs of a grey foreground
// and the grey background B0 have distortion 0; the reddish B1 is off that line.
TEST_F(MatteSolverTest, BestPairsAreAveragedInPairOrder)
{
    kv::RasterRef source = mt::colorRaster(7, 7, 2);
    kv::RasterRef trimap = mt::grayRaster(7, 7, 0);
    auto put = [&](int32_t x, int32_t y, int b, int g, int r, uint8_t code) {
        mt::setColor(*source, x, y, b, g, r, 32768);
        mt::code(*trimap, x, y) = code;
    };
    put(3, 3, 8192, 8192, 8192, 128); // the pixel
    put(3, 2, 16384, 16384, 16384, 255); // F0, top row of the first ring: alpha 0.5 with B0
    put(3, 4, 32768, 32768, 32768, 255); // F1, bottom row: alpha 0.25 with B0
    put(2, 3, 0, 0, 0, 50); // B0, left column
    put(4, 3, 0, 0, 4096, 50); // B1, right column
    WholeImage rig(&memory, source, trimap, 0);
    rig.settings.samples = 2;
    rig.settings.stride = 1;
    rig.resample(*trimap);
    ASSERT_EQ(rig.matte.gatherSamples(3, 3), 2);
    const MatteSolver::Estimate e = rig.matte.estimateAlpha(3, 3, 2, 0.01f);
    EXPECT_FLOAT_EQ(e.alpha, 0.375f);
    EXPECT_FLOAT_EQ(e.confidence, 1.0f);
    EXPECT_EQ(e.color[0], 16384);
}

// ---- the estimate against a plain evaluation of every pair ----------------------------------

// Per pair (F, B) with D = F − B, 1/h = 1/|D|² and E = C − B: a = clamp(E·D · 1/h, 0, 1) and the
// distortion |a·D − E|² · 1/h, the same rounding steps as the solver; equal colours give a = 0.5
// and the largest float. The `pairs` smallest distortions, the lowest pair number on ties.
MatteSolver::Estimate plainEstimate(const MatteSolver &matte, int c, int pairs, const float C[3])
{
    struct Pair {
        float d, a;
        int j;
    };
    std::vector<Pair> all;
    for (int j = 0; j < c; ++j)
        for (int k = 0; k < c; ++k) {
            const BoundarySample *f = matte.foregroundPick(j), *b = matte.backgroundPick(k);
            const float F[3] = {float(f->c0), float(f->c1), float(f->c2)};
            const float B[3] = {float(b->c0), float(b->c1), float(b->c2)};
            float D[3], E[3];
            for (int ch = 0; ch < 3; ++ch) {
                D[ch] = F[ch] - B[ch];
                E[ch] = C[ch] - B[ch];
            }
            const float h = 0.0f + D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
            if (h == 0.0f) {
                all.push_back({FLT_MAX, 0.5f, j});
                continue;
            }
            const float inverse = 1.0f / h;
            const float a = std::min(std::max((0.0f + E[0] * D[0] + E[1] * D[1] + E[2] * D[2]) * inverse, 0.0f), 1.0f);
            const float r0 = a * D[0] - E[0], r1 = a * D[1] - E[1], r2 = a * D[2] - E[2];
            all.push_back({((r0 * r0 + r1 * r1) + r2 * r2) * inverse, a, j});
        }
    std::stable_sort(all.begin(), all.end(), [](const Pair &x, const Pair &y) { return x.d < y.d; });
    float alphaSum = 0.0f, distortionSum = 0.0f;
    for (int m = 0; m < pairs; ++m) {
        alphaSum += all[size_t(m)].a;
        distortionSum += all[size_t(m)].d;
    }
    MatteSolver::Estimate e;
    e.hasColor = true;
    e.alpha = alphaSum / float(pairs);
    e.confidence = std::exp(-((distortionSum / float(pairs)) / 0.01f));
    const BoundarySample *f = matte.foregroundPick(all[0].j);
    e.color[0] = f->c0;
    e.color[1] = f->c1;
    e.color[2] = f->c2;
    return e;
}

struct PairChoiceCase {
    const char *name;
    int samples, pairs, depth;
    int levels; // colours per channel: few levels give equal distortions and equal colours
};

const PairChoiceCase pairChoiceCases[] = {
    {"defaults_8bit", 15, 2, 1, 256},
    {"defaults_16bit", 15, 2, 2, 32769},
    {"ties_and_equal_colours", 15, 2, 1, 2},
    {"one_pair_of_a_padded_row", 3, 1, 1, 3},
    {"three_pairs_two_rows", 9, 3, 1, 4},
    {"eight_pairs", 15, 8, 2, 3},
    {"more_pairs_than_kept_in_lanes", 15, 9, 1, 3},
    {"a_row_of_sixteen", 16, 5, 1, 5},
};

class MatteSolverPairChoice : public MemoryTest, public ::testing::WithParamInterface<PairChoiceCase> {};

// Foreground on the left, background on the right, an unknown band between; colours drawn from
// a few levels so that many pairs tie. Every pixel's estimate equals the plain evaluation, bit for
// bit, and the data term carries it.
TEST_P(MatteSolverPairChoice, MatchesEveryPairEvaluated)
{
    const PairChoiceCase &c = GetParam();
    const int32_t w = 40, h = 24;
    kv::RasterRef source = mt::colorRaster(w, h, c.depth);
    kv::RasterRef trimap = mt::grayRaster(w, h, 128);
    std::mt19937 rng(7 + uint32_t(c.samples * 31 + c.pairs));
    const int32_t full = c.depth == 2 ? 32768 : 255;
    std::uniform_int_distribution<int32_t> level(0, c.levels - 1);
    auto value = [&] { return level(rng) * full / (c.levels - 1); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            mt::setColor(*source, x, y, value(), value(), value(), full);
            if (x < 6 || (x < 12 && y % 5 == 0))
                mt::code(*trimap, x, y) = 255;
            else if (x >= w - 6 || (x >= w - 12 && y % 7 == 3))
                mt::code(*trimap, x, y) = 50;
        }
    WholeImage rig(&memory, source, trimap, 0);
    rig.settings.samples = c.samples;
    rig.settings.pairs = c.pairs;
    rig.resample(*trimap);
    rig.matte.build(source->bounds);
    rig.matte.computeDataTerm();
    int checked = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (mt::code(*trimap, x, y) != 128)
                continue;
            const int n = rig.matte.gatherSamples(x, y);
            ASSERT_GE(n, c.pairs) << "at " << x << "," << y;
            const float C[3] = {float(mt::channel(*source, x, y, 0)), float(mt::channel(*source, x, y, 1)),
                                float(mt::channel(*source, x, y, 2))};
            const MatteSolver::Estimate expected = plainEstimate(rig.matte, n, c.pairs, C);
            const MatteSolver::Estimate e = rig.matte.estimateAlpha(x, y, n, 0.01f);
            ASSERT_EQ(e.alpha, expected.alpha) << "at " << x << "," << y;
            ASSERT_EQ(e.confidence, expected.confidence) << "at " << x << "," << y;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(e.color[ch], expected.color[ch]) << "at " << x << "," << y;
            // A pixel that gathers for itself (each row's unknowns start at a multiple of 3): its
            // data term holds this estimate.
            if (x % 3 == 0) {
                ASSERT_EQ(rig.matte.dataTermAt(x, y, 0), e.alpha * e.confidence * e.confidence * rig.settings.gamma)
                    << "at " << x << "," << y;
            }
            ++checked;
        }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteSolverPairChoice, ::testing::ValuesIn(pairChoiceCases), CaseName());

// No foreground sample anywhere: no pair, no data term, the source colour stays.
TEST_F(MatteSolverTest, WithoutForegroundTheDataTermVanishes)
{
    kv::RasterRef source = mt::randomImage(12, 10, 1, 4);
    kv::RasterRef trimap = mt::grayRaster(12, 10, 128);
    for (int32_t y = 0; y < 10; ++y)
        mt::code(*trimap, 0, y) = 50;
    WholeImage rig(&memory, source, trimap, 0);
    rig.foreground->update(*source, *trimap, source->bounds);
    rig.background->update(*source, *trimap, source->bounds);
    EXPECT_EQ(rig.matte.gatherSamples(6, 5), 0);
    EXPECT_FALSE(rig.matte.estimateAlpha(6, 5, 0, 0.01f).hasColor);
    rig.matte.build(source->bounds);
    for (int32_t x = 1; x < 12; ++x)
        mt::setColor(*rig.result, x, 5, 1, 2, 3, 0);
    rig.matte.computeDataTerm();
    for (int32_t x = 1; x < 12; ++x) {
        EXPECT_EQ(rig.matte.dataTermAt(x, 5, 0), 0.0f);
        EXPECT_EQ(rig.matte.estimateMapRaster()->row(5)[x], 127);
        EXPECT_EQ(mt::channel(*rig.result, x, 5, 1), mt::channel(*source, x, 5, 1));
    }
}

// ---- the operator and the right-hand side against the explicit system ----------------------

// A 14 × 12 scene with foreground on the left, background on the right, an unknown band with a
// hole of unassigned pixels, and unknown pixels outside the solve mask with alphas of their own;
// the band's pixels on the first and last rows have alphas too (a solve of the rows between
// leaves them as they are).
struct Scene {
    explicit Scene(CountingMemoryManager &memory, int32_t bpc)
        : source(mt::randomImage(14, 12, bpc, 21)), trimap(mt::grayRaster(14, 12, 0)),
          rig(&memory, source, makeTrimap(trimap), 0)
    {
        for (int32_t y = 0; y < 12; ++y) {
            mt::code(*rig.mask, 9, y) = 0; // column 9: unknown, outside the mask
            rig.matte.alphaMapRaster()->row(y)[9] = uint8_t(20 * y);
        }
        for (int32_t y : {0, 11})
            for (int32_t x = 4; x < 9; ++x)
                rig.matte.alphaMapRaster()->row(y)[x] = uint8_t(90 + 30 * (x - 4) + y);
    }
    static const kv::RasterRef &makeTrimap(kv::RasterRef &t)
    {
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 14; ++x)
                mt::code(*t, x, y) = x < 4 ? 255 : x >= 10 ? 50 : 128;
        mt::code(*t, 6, 5) = mt::code(*t, 7, 5) = mt::code(*t, 6, 6) = 0;
        mt::code(*t, 0, 0) = 254;
        return t;
    }
    kv::RasterRef source, trimap;
    WholeImage rig;
};

// The explicit matrix and right-hand side from the weights, the codes and the data term.
void explicitSystem(WholeImage &rig, const kv::Rect &rect, std::vector<double> &A, std::vector<double> &b)
{
    MatteSolver &m = rig.matte;
    const size_t n = m.unknownCount();
    const int32_t w = rig.source->width, h = rig.source->height;
    A.assign(n * n, 0.0);
    b.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const int32_t px = m.unknownPixel(i) % w, py = m.unknownPixel(i) / w;
        double diagonal = double(m.dataTermAt(px, py, 0)) + double(m.dataTermAt(px, py, 1));
        b[i] = m.dataTermAt(px, py, 0);
        for (int32_t dy = -2; dy <= 2; ++dy)
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t qx = px + dx, qy = py + dy;
                if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= w || qy >= h)
                    continue;
                const uint8_t code = mt::code(*rig.snapshot, qx, qy);
                if (code == 0)
                    continue;
                const double W = rig.cost.weight(px, py, dx, dy);
                diagonal += W;
                const int32_t j = m.unknownAt(qx, qy);
                const bool inRect = rect.contains(qx, qy);
                if (j >= 0) {
                    EXPECT_TRUE(inRect);
                    A[i * n + size_t(j)] = -W;
                } else if (code >= 254) {
                    b[i] += W;
                } else if (code == 128) {
                    b[i] += W * rig.matte.alphaMapRaster()->row(qy)[qx] / 255.0;
                }
            }
        A[i * n + i] = diagonal;
    }
}

class MatteSolverSystem : public MemoryTest, public ::testing::WithParamInterface<int> {};

// Column j of the operator is the product with the j-th unit vector. Off the diagonal it is exactly
// −W (one product with 1, the rest with 0); on it the sums differ from the double ones only by
// single-precision rounding. The solve then satisfies the explicit normal equations.
TEST_P(MatteSolverSystem, OperatorAndRightHandSideMatchTheExplicitSystem)
{
    Scene scene(memory, GetParam());
    WholeImage &rig = scene.rig;
    const kv::Rect rect(1, 2, 11, 13); // part of the image: neighbours outside it stay known
    rig.foreground->update(*rig.source, *rig.snapshot, rig.source->bounds);
    rig.background->update(*rig.source, *rig.snapshot, rig.source->bounds);
    rig.matte.build(rect);
    rig.matte.computeDataTerm();
    rig.matte.prepareProducts();
    rig.matte.rightHandSide();
    const size_t n = rig.matte.unknownCount();
    ASSERT_GT(n, 40u);
    std::vector<double> A, b;
    explicitSystem(rig, rect, A, b);

    std::vector<float> e(n, 0.0f), column(n);
    for (size_t j = 0; j < n; ++j) {
        e[j] = 1.0f;
        rig.matte.multiply(e.data(), column.data());
        e[j] = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            if (i == j)
                ASSERT_NEAR(column[i], A[i * n + j], 1e-5 * (1 + std::fabs(A[i * n + j])));
            else
                ASSERT_EQ(double(column[i]), A[i * n + j]) << i << "," << j;
        }
    }
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(rig.matte.rightHandSideVector()[i], b[i], 1e-5 * (1 + std::fabs(b[i])));

    // The full solve: its solution satisfies A·x = b to the conjugate-gradient tolerance.
    const float rho = rig.matte.solve(rect);
    ASSERT_TRUE(rig.matte.lastReport().accepted);
    const float *x = rig.matte.solutionVector();
    double residual = 0;
    for (size_t i = 0; i < n; ++i) {
        double r = b[i];
        for (size_t j = 0; j < n; ++j)
            r -= A[i * n + j] * double(x[j]);
        residual += r * r;
    }
    EXPECT_LE(residual, 2e-4);
    EXPECT_NEAR(residual, double(rho), 1e-4);
    // Each accepted value is snapped and written as a byte to both maps and to the result.
    const int32_t w = rig.source->width, full = GetParam() == 1 ? 255 : 32768;
    for (size_t i = 0; i < n; ++i) {
        const int32_t px = rig.matte.unknownPixel(i) % w, py = rig.matte.unknownPixel(i) / w;
        const float a = MatteSolver::snap(x[i]);
        EXPECT_EQ(rig.matte.alphaMapRaster()->row(py)[px], int(a * 255.0f));
        EXPECT_EQ(rig.matte.estimateMapRaster()->row(py)[px], int(a * 255.0f));
        EXPECT_EQ(mt::channel(*rig.result, px, py, 3), int(a * float(full)));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MatteSolverSystem, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &row) { return row.param == 1 ? "8bit" : "16bit"; });

// ---- acceptance and snapping -----------------------------------------------------------------

struct SnapCase {
    const char *name;
    float value;
    int byte, word;
};

const SnapCase snapCases[] = {
    {"negative", -0.1f, 0, 0},       {"below_0_02", 0.01f, 0, 0},          {"at_0_02_stays", 0.02f, 5, 655},
    {"half", 0.5f, 127, 16384},      {"at_0_98_stays", 0.98f, 249, 32112}, {"above_0_98", 0.985f, 255, 32768},
    {"above_one", 1.7f, 255, 32768},
};

class MatteSolverSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(MatteSolverSnap, SnapsNearZeroAndOne)
{
    const SnapCase &c = GetParam();
    const float a = MatteSolver::snap(c.value);
    EXPECT_EQ(int(a * 255.0f), c.byte);
    EXPECT_EQ(int(a * 32768.0f), c.word);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteSolverSnap, ::testing::ValuesIn(snapCases), CaseName());

// Up to 2^19 unknowns a solution is kept with a finite squared residual of at most 0.3, reached
// within 100 iterations; beyond, the bounds grow with the count, so that a large area is held to
// the same bound per unknown and not refused for its size, and it gets the iterations its wider
// band needs.
TEST(MatteSolverAcceptance, AFiniteResidualWithinTheBoundPerUnknown)
{
    constexpr size_t reference = MatteSolver::referenceUnknowns;
    for (size_t n : {size_t(1), size_t(137175), size_t(480000), reference}) {
        EXPECT_TRUE(MatteSolver::acceptsResidual(0.0f, n));
        EXPECT_TRUE(MatteSolver::acceptsResidual(0.3f, n));
        EXPECT_FALSE(MatteSolver::acceptsResidual(std::nextafter(0.3f, 1.0f), n));
        EXPECT_EQ(MatteSolver::toleranceFor(n), 1e-4f);
        EXPECT_EQ(MatteSolver::iterationLimitFor(n), 100);
    }
    // 4.6 million unknowns: 0.68 is kept (1.5e-7 an unknown, less than 0.3 gives at 2^19), 3 is not.
    EXPECT_TRUE(MatteSolver::acceptsResidual(0.68f, 4600000));
    EXPECT_FALSE(MatteSolver::acceptsResidual(3.0f, 4600000));
    EXPECT_FLOAT_EQ(MatteSolver::toleranceFor(4 * reference), 4e-4f);
    EXPECT_EQ(MatteSolver::iterationLimitFor(4 * reference), 200);
    for (size_t n : {size_t(1), size_t(4600000)}) {
        EXPECT_FALSE(MatteSolver::acceptsResidual(std::numeric_limits<float>::quiet_NaN(), n));
        EXPECT_FALSE(MatteSolver::acceptsResidual(std::numeric_limits<float>::infinity(), n));
    }
    EXPECT_TRUE(std::isnan(MatteSolver::snap(std::numeric_limits<float>::quiet_NaN())));
}

// ---- gamma 0, tiny images ----------------------------------------------------------------------

// Without a data term nothing is estimated: colours stay, the data term is 0 and the initial
// guess is whatever the estimate map holds from the solve before.
TEST_F(MatteSolverTest, GammaZeroWritesNoEstimate)
{
    Scene scene(memory, 1);
    WholeImage &rig = scene.rig;
    rig.run();
    std::vector<uint8_t> estimates(rig.matte.estimateMapRaster()->buffer,
                                   rig.matte.estimateMapRaster()->buffer + rig.matte.estimateMapRaster()->byteCount());
    for (int32_t x = 4; x < 9; ++x)
        mt::setColor(*rig.result, x, 3, 1, 2, 3, mt::channel(*rig.result, x, 3, 3));
    rig.settings.gamma = 0.0f;
    rig.matte.build(rig.source->bounds);
    rig.matte.computeDataTerm();
    for (int32_t x = 4; x < 9; ++x) {
        EXPECT_EQ(rig.matte.dataTermAt(x, 3, 0), 0.0f);
        EXPECT_EQ(rig.matte.dataTermAt(x, 3, 1), 0.0f);
        EXPECT_EQ(mt::channel(*rig.result, x, 3, 0), 1);
    }
    EXPECT_TRUE(std::equal(estimates.begin(), estimates.end(), rig.matte.estimateMapRaster()->buffer));
}

// ---- solves too large for the tile budget -------------------------------------------------------

class MatteSolverBanded : public MemoryTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// A solve whose tiles do not fit the budget computes them band by band, gives back its data term
// and coordinates before the iterations and every buffer after: the matte and the colours are the
// same bits as with the tiles cached, and a second solve on the returned buffers repeats them.
TEST_P(MatteSolverBanded, SameMatteAsWithTheTilesCached)
{
    const int depth = std::get<0>(GetParam()), threads = std::get<1>(GetParam());
    const int32_t w = 150, h = 140;
    kv::RasterRef source = mt::randomImage(w, h, depth, 21);
    kv::RasterRef trimap = mt::grayRaster(w, h, 128);
    std::mt19937 random(5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t edge = 60 + int32_t(y % 17); // a ragged band of unknowns, holes in it
            if (x < edge - 25 || (x < edge && random() % 9 == 0))
                mt::code(*trimap, x, y) = 255;
            else if (x > edge + 30)
                mt::code(*trimap, x, y) = 50;
        }
    auto bytes = [](const kv::Raster &r) { return std::vector<uint8_t>(r.buffer, r.buffer + r.byteCount()); };

    mt::WholeImage cached(&memory, source, trimap, threads);
    cached.run();
    mt::WholeImage banded(&memory, source, trimap, threads);
    banded.cost.setTileBudget(0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        banded.run();
        EXPECT_EQ(bytes(*banded.result), bytes(*cached.result));
        EXPECT_EQ(bytes(*banded.matte.estimateMapRaster()), bytes(*cached.matte.estimateMapRaster()));
        EXPECT_EQ(banded.cost.computedTiles(), 0u) << "a banded solve drops its tiles";
    }
}

INSTANTIATE_TEST_SUITE_P(DepthsAndThreads, MatteSolverBanded,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &param) {
                             return std::to_string(8 * std::get<0>(param.param)) + "bit_"
                                 + std::to_string(std::get<1>(param.param)) + "threads";
                         });

struct TinyCase {
    const char *name;
    int32_t width, height;
};

const TinyCase tinyCases[] = {{"one_pixel", 1, 1}, {"one_row", 7, 1}, {"one_column", 1, 7}, {"two_by_two", 2, 2}};

class MatteSolverTiny : public MemoryTest, public ::testing::WithParamInterface<TinyCase> {};

// Images without a single weight window still solve to a defined matte (no sample or weight is
// read outside the image: the sanitizer builds run this).
TEST_P(MatteSolverTiny, SolveWithoutWindows)
{
    const TinyCase &c = GetParam();
    kv::RasterRef source = mt::randomImage(c.width, c.height, 1, 6);
    kv::RasterRef trimap = mt::grayRaster(c.width, c.height, 128);
    mt::code(*trimap, 0, 0) = c.width * c.height > 2 ? 255 : 128;
    mt::code(*trimap, c.width - 1, c.height - 1) = c.width * c.height > 2 ? 50 : 128;
    WholeImage rig(&memory, source, trimap, 2);
    const float rho = rig.run();
    EXPECT_TRUE(std::isfinite(rho));
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            if (mt::code(*trimap, x, y) == 128) {
                EXPECT_LE(mt::channel(*rig.result, x, y, 3), 255);
            }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteSolverTiny, ::testing::ValuesIn(tinyCases), CaseName());

} // namespace
