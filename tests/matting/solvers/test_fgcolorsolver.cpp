#include "matting/solvers/fgcolorsolver.h"
#include "matting/solvers/workerpool.h"
#include "mattingsupport.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Source, result (alpha = the matte), trimap and mask rasters for one colour solver.
struct ColourRig {
    ColourRig(CountingMemoryManager &memory, int32_t w, int32_t h, int32_t bpc)
        : source(mt::colorRaster(w, h, bpc)), result(mt::colorRaster(w, h, bpc)), trimap(mt::grayRaster(w, h, 128)),
          mask(mt::grayRaster(w, h, 255)), solver(&memory), full(bpc == 1 ? 255 : 32768)
    {
        solver.setImages(source, result, trimap, mask);
    }
    // A pixel with its source colour, its current (result) colour and its alpha.
    void put(int32_t x, int32_t y, std::array<int, 3> sourceColour, std::array<int, 3> current, int alpha)
    {
        mt::setColor(*source, x, y, sourceColour[0], sourceColour[1], sourceColour[2], full);
        mt::setColor(*result, x, y, current[0], current[1], current[2], alpha);
    }
    int colour(int32_t x, int32_t y, int ch) const { return mt::channel(*result, x, y, ch); }

    kv::RasterRef source, result, trimap, mask;
    FgColorSolver solver;
    int full;
};

struct ThresholdCase {
    const char *name;
    int32_t bpc, alpha;
    bool unknown, opaque;
};

const ThresholdCase thresholdCases[] = {
    {"transparent_8bit", 1, 0, false, false},  {"faint_8bit", 1, 1, true, false},
    {"at_245_8bit", 1, 245, true, false},      {"at_246_8bit", 1, 246, false, true},
    {"opaque_8bit", 1, 255, false, true},      {"transparent_16bit", 2, 0, false, false},
    {"at_31482_16bit", 2, 31482, true, false}, {"at_31483_16bit", 2, 31483, false, true},
    {"opaque_16bit", 2, 32768, false, true},
};

class FgColorThreshold : public MemoryTest, public ::testing::WithParamInterface<ThresholdCase> {};

// Above the threshold a pixel is known foreground and gets its source colour, whatever its mask.
TEST_P(FgColorThreshold, DecidesUnknownAndOpaque)
{
    const ThresholdCase &c = GetParam();
    for (const uint8_t maskValue : {uint8_t(255), uint8_t(0)}) {
        ColourRig rig(memory, 3, 3, c.bpc);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x)
                rig.put(x, y, {10, 20, 30}, {10, 20, 30}, 0);
        rig.put(1, 1, {100, 150, 200}, {1, 2, 3}, c.alpha);
        mt::code(*rig.mask, 1, 1) = maskValue;
        rig.solver.compute(kv::Rect(0, 0, 3, 3));
        const bool solved = c.unknown && maskValue == 255;
        EXPECT_EQ(rig.solver.unknownCount(), solved ? 1u : 0u);
        if (c.opaque) {
            EXPECT_EQ(rig.colour(1, 1, 0), 100);
            EXPECT_EQ(rig.colour(1, 1, 2), 200);
        } else if (!solved) {
            EXPECT_EQ(rig.colour(1, 1, 2), 3) << "kept";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FgColorThreshold, ::testing::ValuesIn(thresholdCases), CaseName());

TEST(FgColorWeights, AlphaDifferencesOnTheByteScale)
{
    EXPECT_EQ(FgColorSolver::pairWeight(0, false), 0);
    EXPECT_EQ(FgColorSolver::pairWeight(127, false), 127);
    EXPECT_EQ(FgColorSolver::pairWeight(255, false), 255);
    // 16384 is half of full scale: 127.5 before rounding, rounded up.
    EXPECT_EQ(FgColorSolver::pairWeight(24576 - 8192, true), 128);
    EXPECT_EQ(FgColorSolver::pairWeight(16383, true), 127);
    EXPECT_EQ(FgColorSolver::pairWeight(32768, true), 255);
    EXPECT_EQ(FgColorSolver::pairWeight(64, true), 0);
    EXPECT_EQ(FgColorSolver::pairWeight(65, true), 1);
}

struct NeighbourCase {
    const char *name;
    int32_t bpc;
    bool vertical; // the pixels run down a column instead of along a row
    int rect; // 0: the whole line; 1: the unknown pixel alone
    int before, after; // alpha of the pixels before and after the unknown (-1: no pixel, the edge)
    bool afterInMask;
    std::array<int, 3> expected; // fractions of 200 in each channel (see below), or -1 own colour
};

// A line of three pixels: before (source colour red 200), the unknown (half alpha, current colour
// green 200) and after (source colour blue 200). Opaque neighbours pull towards their source
// colour, a transparent one towards the pixel's own colour, a semi-transparent one outside the
// mask takes no part; all pair weights are equal here, so the answer is the mean of the pulls.
const NeighbourCase neighbourCases[] = {
    {"opaque_both_sides", 1, false, 0, 255, 255, true, {100, 0, 100}},
    {"opaque_both_sides_rect_is_the_pixel", 1, false, 1, 255, 255, true, {100, 0, 100}},
    {"opaque_both_sides_column", 1, true, 1, 255, 255, true, {100, 0, 100}},
    {"opaque_both_sides_16bit", 2, false, 1, 32768, 32768, true, {100, 0, 100}},
    {"transparent_after_anchors_own_colour", 1, false, 0, 255, 0, true, {0, 100, 100}},
    {"semi_transparent_outside_mask_takes_no_part", 1, false, 0, 255, 100, false, {0, 0, 200}},
    {"last_column_has_no_right_neighbour", 1, false, 0, 255, -1, true, {0, 0, 200}},
    {"last_row_has_no_lower_neighbour", 2, true, 1, 32768, -1, true, {0, 0, 200}},
};

class FgColorNeighbours : public MemoryTest, public ::testing::WithParamInterface<NeighbourCase> {};

TEST_P(FgColorNeighbours, PullTowardsTheirColours)
{
    const NeighbourCase &c = GetParam();
    const int32_t length = c.after < 0 ? 2 : 3;
    const int32_t w = c.vertical ? 1 : length, h = c.vertical ? length : 1;
    ColourRig rig(memory, w, h, c.bpc);
    const int scale = c.bpc == 1 ? 1 : 128; // 200 at 8 bits, 25600 at 16 bits
    auto at = [&](int32_t i) {
        return c.vertical ? std::pair<int32_t, int32_t>{0, i} : std::pair<int32_t, int32_t>{i, 0};
    };
    rig.put(at(0).first, at(0).second, {0, 0, 200 * scale}, {0, 0, 0}, c.before);
    rig.put(at(1).first, at(1).second, {7, 7, 7}, {0, 200 * scale, 0}, rig.full / 2);
    if (c.after >= 0) {
        rig.put(at(2).first, at(2).second, {200 * scale, 0, 0}, {50, 50, 50}, c.after);
        mt::code(*rig.mask, at(2).first, at(2).second) = c.afterInMask ? 255 : 0;
    }
    const kv::Rect rect =
        c.rect == 0 ? kv::Rect(0, 0, h, w) : kv::Rect(at(1).second, at(1).first, at(1).second + 1, at(1).first + 1);
    rig.solver.compute(rect);
    ASSERT_EQ(rig.solver.unknownCount(), 1u);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(rig.colour(at(1).first, at(1).second, ch), c.expected[size_t(ch)] * scale, scale)
            << "channel " << ch;
    if (c.after >= 0 && !c.afterInMask) {
        EXPECT_EQ(rig.colour(at(2).first, at(2).second, 0), 50) << "outside the mask: kept";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FgColorNeighbours, ::testing::ValuesIn(neighbourCases), CaseName());

// A random matte: alphas 0, opaque or in between, some pixels outside the mask.
void randomScene(ColourRig &rig, int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> colour(0, rig.full), kind(0, 5), part(1, rig.full - 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int k = kind(rng);
            const int alpha = k == 0 ? 0 : k == 1 ? rig.full : part(rng);
            rig.put(x, y, {colour(rng), colour(rng), colour(rng)}, {colour(rng), colour(rng), colour(rng)}, alpha);
            mt::code(*rig.mask, x, y) = kind(rng) == 0 ? 0 : 255;
        }
}

class FgColorSystem : public MemoryTest, public ::testing::WithParamInterface<int> {};

// The operator against the matrix built here from the alphas, and the weights of pairs that leave
// the rectangle: every weight the solve reads is computed by this call. A solve after another,
// differently placed one gives exactly what the solve alone gives.
TEST_P(FgColorSystem, OperatorMatchesTheAlphaDifferences)
{
    const int32_t bpc = GetParam(), w = 13, h = 11;
    ColourRig rig(memory, w, h, bpc);
    randomScene(rig, w, h, 31);
    ColourRig fresh(memory, w, h, bpc);
    fresh.source->copyFrom(*rig.source);
    fresh.result->copyFrom(*rig.result);
    fresh.mask->copyFrom(*rig.mask);

    rig.solver.compute(kv::Rect(0, 0, 6, 7)); // leaves weights behind in its store
    fresh.result->copyFrom(*rig.result);
    const kv::Rect rect(2, 3, 9, 11);
    rig.solver.compute(rect);
    fresh.solver.compute(rect);
    EXPECT_TRUE(mt::sameBytes(*rig.result, *fresh.result));

    // Step by step on the state before the second solve.
    ColourRig again(memory, w, h, bpc);
    again.source->copyFrom(*fresh.source);
    again.mask->copyFrom(*fresh.mask);
    randomScene(again, w, h, 31);
    again.solver.setRect(rect);
    again.solver.computeWeights();
    again.solver.indexUnknowns();
    again.solver.prepareProducts();
    const size_t n = again.solver.unknownCount();
    ASSERT_GT(n, 10u);
    const int threshold = bpc == 1 ? 245 : 31482;
    auto alpha = [&](int32_t x, int32_t y) { return mt::channel(*again.result, x, y, 3); };
    auto index = [&](int32_t x, int32_t y) {
        for (size_t i = 0; i < n; ++i)
            if (again.solver.unknownPixel(i) == y * w + x)
                return int(i);
        return -1;
    };
    std::vector<double> A(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const int32_t px = again.solver.unknownPixel(i) % w, py = again.solver.unknownPixel(i) / w;
        const int32_t q[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
        for (const auto &qq : q) {
            if (qq[0] < 0 || qq[1] < 0 || qq[0] >= w || qq[1] >= h)
                continue;
            const int j = index(qq[0], qq[1]);
            const int aq = alpha(qq[0], qq[1]);
            if (j < 0 && aq != 0 && aq <= threshold)
                continue; // takes no part
            const double weight = double(FgColorSolver::pairWeight(std::abs(aq - alpha(px, py)), bpc == 2)) / 255.0;
            A[i * n + i] += weight;
            if (j >= 0)
                A[i * n + size_t(j)] -= weight;
        }
    }
    std::vector<float> e(n, 0.0f), column(n);
    for (size_t j = 0; j < n; ++j) {
        e[j] = 1.0f;
        again.solver.multiply(e.data(), column.data());
        e[j] = 0.0f;
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(column[i], A[i * n + j], 1e-6) << i << "," << j;
    }
}

// The channels solved side by side (one thread each) and together (every pass spread over the
// pool) give the same bits, with and without a pool, and channels that need different numbers of
// iterations keep their own counts. The system is large enough for the passes of the solve
// together to run on several threads (a pass takes a thread per 8192 unknowns), each block's
// product starting as soon as the rows above and below it are updated.
TEST_P(FgColorSystem, ChannelsSideBySideOrTogetherGiveTheSameBits)
{
    const int32_t bpc = GetParam(), w = 256, h = 192;
    ColourRig sideBySide(memory, w, h, bpc);
    randomScene(sideBySide, w, h, 7);
    const kv::Rect rect(0, 0, h, w);
    for (int threads : {0, 4, 8}) {
        std::unique_ptr<WorkerPool> pool = threads ? std::make_unique<WorkerPool>(threads) : nullptr;
        ColourRig alone(memory, w, h, bpc), together(memory, w, h, bpc);
        for (ColourRig *rig : {&alone, &together}) {
            rig->source->copyFrom(*sideBySide.source);
            rig->result->copyFrom(*sideBySide.result);
            rig->mask->copyFrom(*sideBySide.mask);
            rig->solver.setWorkerPool(pool.get());
        }
        alone.solver.setSideBySideBelow(size_t(-1));
        together.solver.setSideBySideBelow(0);
        alone.solver.compute(rect);
        together.solver.compute(rect);
        ASSERT_GT(alone.solver.unknownCount(), 3 * 8192u);
        EXPECT_TRUE(mt::sameBytes(*alone.result, *together.result)) << threads << " threads";
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(alone.solver.lastReport().iterations[ch], together.solver.lastReport().iterations[ch]);
            EXPECT_EQ(alone.solver.lastReport().residual[ch], together.solver.lastReport().residual[ch]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FgColorSystem, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &row) { return row.param == 1 ? "8bit" : "16bit"; });

} // namespace
