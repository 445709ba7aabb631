#include "mattingsupport.h"
#include "support/casename.h"
#include "support/memorytest.h"
#include "synthetic/syntheticcomposite.h"

#include <cmath>
#include <cstdio>

namespace {

struct CompositeCase {
    const char *name;
    int32_t width, height, bytesPerChannel, band;
    uint32_t seed;
    // Mean absolute errors this solver reaches, on 0..1: of the alpha over the unknown pixels,
    // and of the estimated foreground colour channels over the mostly-foreground mixed pixels.
    double alphaError, colourError;
};

// Generated composites with a known alpha and foreground: a soft blob, one-pixel strands and a
// veil, unknown in a band of 8 pixels. The errors are the same at 8 and 16 bits (the depth only
// changes the input's quantisation). Nearly all of the alpha error comes from the band's
// fractional pixels (about 0.023 there: the smoothness term blurs the thinnest strands and two
// colour samples explain mixed colours only roughly) and from background pixels of the band next
// to strands (about 0.008); band pixels of true alpha 1 come out exact. The colour error is the
// two-sample estimate of colours that are mixes of several strands.
const CompositeCase compositeCases[] = {
    {"blob_and_strands_8bit", 200, 150, 1, 8, 1, 0.01132, 0.02018},
    {"blob_and_strands_16bit", 200, 150, 2, 8, 1, 0.01156, 0.02047},
    {"second_picture_8bit", 200, 150, 1, 8, 2, 0.01460, 0.01486},
    {"second_picture_16bit", 200, 150, 2, 8, 2, 0.01527, 0.01489},
};

// How far above the measured errors a run may land. The solve is deterministic and the same bit
// for bit on any number of threads, and the solvers forbid fused multiply-adds, so debug and
// optimised builds here give these figures to the last digit shown; another compiler or library
// may round the single-precision sums differently, which moves them in the fourth significant
// digit. 2 % covers that with room to spare and is no licence for more: a broken weight, sample or
// operator raises the alpha error to 0.05 and more.
constexpr double tolerance = 0.02;

class EndToEnd : public MemoryTest, public ::testing::WithParamInterface<CompositeCase> {
protected:
    synth::Composite make() const
    {
        const CompositeCase &c = GetParam();
        synth::CompositeOptions o;
        o.width = c.width;
        o.height = c.height;
        o.bytesPerChannel = c.bytesPerChannel;
        o.bandRadius = c.band;
        o.seed = c.seed;
        return synth::makeComposite(o);
    }
};

TEST_P(EndToEnd, SolvedAlphaMatchesTheKnownAlpha)
{
    const CompositeCase &c = GetParam();
    const synth::Composite composite = make();
    mt::WholeImage rig(&memory, composite.image, composite.trimap, 2);
    rig.run();
    ASSERT_TRUE(rig.matte.lastReport().accepted);
    const double full = c.bytesPerChannel == 1 ? 255.0 : 32768.0;
    double error = 0, colourError = 0;
    size_t unknown = 0, coloured = 0;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            if (mt::code(*composite.trimap, x, y) != 128)
                continue;
            const double truth = mt::channel(*composite.alpha, x, y, 0) / full;
            const double solved = mt::channel(*rig.result, x, y, 3) / full;
            error += std::fabs(solved - truth);
            ++unknown;
            // Where the pixel is mostly foreground the estimated colour should be its true colour.
            if (truth > 0.5 && solved > 0.5 && solved < 0.95) {
                for (int ch = 0; ch < 3; ++ch)
                    colourError +=
                        std::fabs(mt::channel(*rig.result, x, y, ch) - mt::channel(*composite.foreground, x, y, ch))
                        / full;
                coloured += 3;
            }
        }
    ASSERT_GT(unknown, 1000u);
    ASSERT_GT(coloured, 1000u);
    const double mae = error / double(unknown);
    const double colourMae = colourError / double(coloured);
    std::printf("[   info   ] %s: alpha MAE %.5f over %zu unknown pixels, colour MAE %.5f over %zu samples\n", c.name,
                mae, unknown, colourMae, coloured);
    EXPECT_LE(mae, c.alphaError * (1 + tolerance));
    EXPECT_LE(colourMae, c.colourError * (1 + tolerance));
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(compositeCases), CaseName());

struct IdentityCase {
    const char *name;
    int32_t bytesPerChannel;
    int threads; // 0: the pool's default size
};

const IdentityCase identityCases[] = {
    {"8bit_one_thread", 1, 1},      {"8bit_two_threads", 1, 2},  {"8bit_eight_threads", 1, 8},
    {"8bit_default_threads", 1, 0}, {"16bit_two_threads", 2, 2}, {"16bit_eight_threads", 2, 8},
};

class ThreadIdentity : public MemoryTest, public ::testing::WithParamInterface<IdentityCase> {};

// The result does not depend on the number of threads, bit for bit: serial (no pool) and a pool
// of 1, 2, 8 or the default number of threads give the same result raster and the same maps, in a
// first solve and in a second one that starts from the first one's estimates.
TEST_P(ThreadIdentity, ThreadCountDoesNotChangeOneBit)
{
    synth::CompositeOptions o;
    o.width = 120;
    o.height = 90;
    o.bytesPerChannel = GetParam().bytesPerChannel;
    o.bandRadius = 6;
    o.seed = 3;
    const synth::Composite composite = synth::makeComposite(o);
    const int threads = GetParam().threads ? GetParam().threads : WorkerPool::defaultThreadCount();
    mt::WholeImage serial(&memory, composite.image, composite.trimap, 0);
    mt::WholeImage pooled(&memory, composite.image, composite.trimap, threads);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(serial.run(), pooled.run());
        EXPECT_EQ(serial.matte.lastReport().iterations, pooled.matte.lastReport().iterations);
        EXPECT_TRUE(mt::sameBytes(*serial.result, *pooled.result)) << "round " << round;
        EXPECT_TRUE(mt::sameBytes(*serial.matte.alphaMapRaster(), *pooled.matte.alphaMapRaster()));
        EXPECT_TRUE(mt::sameBytes(*serial.matte.estimateMapRaster(), *pooled.matte.estimateMapRaster()));
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(serial.colors.lastReport().residual[ch], pooled.colors.lastReport().residual[ch]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadIdentity, ::testing::ValuesIn(identityCases), CaseName());

} // namespace
