/*
 * Tests the synthetic matting pictures and their PNG files. Each composite test calls
 * makeComposite and reads the five rasters back through sample(), which hides the depth, then
 * counts the offending pixels and expects none, or compares the totals with thresholds. Table rows
 * supply the options, and comparisons between composites change one option at a time so that a
 * difference has one cause. The PNG tests write rasters to a temporary folder and read them back.
 * The fixtures build on MemoryTest, so each test must also give back every block.
 */
#include "support/casename.h"
#include "support/memorytest.h"
#include "synthetic/syntheticcomposite.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Two-byte samples end at 32768, not 65535, so half of full scale is exactly 16384.
int32_t fullScale(const kv::Raster &r) { return r.bytesPerChannel == 1 ? 255 : 32768; }

int32_t sample(const kv::Raster &r, int32_t x, int32_t y, int32_t ch = 0)
{
    const uint8_t *p = r.pixel(x, y) + ch * r.bytesPerChannel;
    if (r.bytesPerChannel == 1)
        return *p;
    // Copied out byte by byte, which needs neither alignment nor a cast of the byte pointer.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

bool sameBytes(const kv::Raster &a, const kv::Raster &b)
{
    // The size test keeps memcmp inside both buffers. Shape is not compared: a 2 by 3 and a 3 by 2
    // raster with equal bytes would pass, so callers use equal options or check the dimensions
    // themselves.
    return a.byteCount() == b.byteCount() && std::memcmp(a.buffer, b.buffer, a.byteCount()) == 0;
}

// The first three split the pixels by trimap code and cannot overlap. The last two go by alpha
// alone, so a pixel can be in one of each group, and every midAlpha pixel is fractional too.
struct Counts {
    size_t unknown = 0, foreground = 0, background = 0, fractional = 0, midAlpha = 0;
};

Counts count(const synth::Composite &c)
{
    Counts n;
    const int32_t full = fullScale(*c.alpha);
    for (int32_t y = 0; y < c.alpha->height; ++y) {
        for (int32_t x = 0; x < c.alpha->width; ++x) {
            const int32_t code = sample(*c.trimap, x, y), a = sample(*c.alpha, x, y);
            // Each comparison adds 0 or 1. The codes are 128 for unknown, 255 for foreground and
            // 50 for background.
            n.unknown += code == 128;
            n.foreground += code == 255;
            n.background += code == 50;
            n.fractional += a > 0 && a < full;
            // In 8 bits the limits are 76.5 and 178.5, so alpha 77 to 178 counts.
            n.midAlpha += a >= 0.3 * full && a <= 0.7 * full;
        }
    }
    return n;
}

struct CompositeCase {
    const char *name;
    int32_t width, height, bytesPerChannel, bandRadius;
    bool softEdges, textured, closeColors;
};

// Between them the rows cover both depths, edges without softening, untextured colours, and a band
// radius of 0, where only the edge pixels themselves are unknown.
const CompositeCase compositeCases[] = {
    {"defaults_8bit", 800, 600, 1, 12, true, true, false},
    {"defaults_16bit", 800, 600, 2, 12, true, true, false},
    {"hard_edges_16bit", 200, 150, 2, 4, false, true, false},
    {"plain_colours_no_band_8bit", 160, 120, 1, 0, true, false, false},
    {"close_colours_wide_band_8bit", 400, 300, 1, synth::hardBandRadius, true, true, true},
    {"close_colours_wide_band_16bit", 400, 300, 2, synth::hardBandRadius, true, true, true},
};

class CompositeTest : public MemoryTest, public ::testing::WithParamInterface<CompositeCase> {
protected:
    // Options that a row has no field for, such as the seed and the hair strands, keep their
    // defaults.
    synth::CompositeOptions options() const
    {
        const CompositeCase &k = GetParam();
        synth::CompositeOptions o;
        o.width = k.width;
        o.height = k.height;
        o.bytesPerChannel = k.bytesPerChannel;
        o.bandRadius = k.bandRadius;
        o.softEdges = k.softEdges;
        // One flag sets both textures; the Ingredients test switches them apart.
        o.texturedForeground = o.texturedBackground = k.textured;
        o.closeColors = k.closeColors;
        return o;
    }
};

TEST_P(CompositeTest, ImageFollowsTheMattingEquation)
{
    const synth::CompositeOptions o = options();
    const synth::Composite c = synth::makeComposite(o);
    // The count is exact, so a scratch block that makeComposite took and had not yet returned
    // would show here as a sixth.
    EXPECT_EQ(memory.liveBlocks(), 5u) << "every raster comes from the memory handler";

    // The entries only refer to the rasters, which c keeps alive. The trimap stays at one byte per
    // channel at either depth.
    const struct {
        const kv::Raster &r;
        int32_t channels, bytesPerChannel;
    } shapes[] = {{*c.image, 4, o.bytesPerChannel},
                  {*c.foreground, 4, o.bytesPerChannel},
                  {*c.background, 4, o.bytesPerChannel},
                  {*c.alpha, 1, o.bytesPerChannel},
                  {*c.trimap, 1, 1}};
    for (const auto &s : shapes) {
        EXPECT_EQ(s.r.width, o.width);
        EXPECT_EQ(s.r.height, o.height);
        EXPECT_EQ(s.r.channels, s.channels);
        EXPECT_EQ(s.r.bytesPerChannel, s.bytesPerChannel);
        // For 800 pixels of four 2-byte channels this is 6400: a positive stride without padding,
        // so comparing whole buffers compares nothing but pixels.
        EXPECT_EQ(s.r.stride, o.width * s.channels * s.bytesPerChannel) << "top-down, rows of exactly width pixels";
    }

    const int32_t full = fullScale(*c.image);
    size_t wrong = 0, notOpaque = 0;
    for (int32_t y = 0; y < o.height; ++y) {
        for (int32_t x = 0; x < o.width; ++x) {
            const double a = double(sample(*c.alpha, x, y)) / full;
            for (int32_t ch = 0; ch < 3; ++ch) {
                // With alpha 128 of 255, F = 200 and B = 100 this gives about 150.2, which rounds
                // to 150; image values 149 to 151 pass.
                const double expected = a * sample(*c.foreground, x, y, ch) + (1 - a) * sample(*c.background, x, y, ch);
                // The tolerance is one stored level at either depth, so it is far tighter in
                // relative terms for 16 bits.
                wrong += std::abs(sample(*c.image, x, y, ch) - std::lround(expected)) > 1;
            }
            for (const kv::Raster *r : {c.image.get(), c.foreground.get(), c.background.get()})
                notOpaque += sample(*r, x, y, 3) != full;
        }
    }
    EXPECT_EQ(wrong, 0u) << "samples off the composite of F and B by more than rounding";
    EXPECT_EQ(notOpaque, 0u);
}

// The band is checked against an independent construction: every edge pixel (fractional alpha, or
// alpha unlike a 4-neighbour's) stamps a disc of the band radius.
TEST_P(CompositeTest, TrimapIsUnknownExactlyWithinTheBandAroundEdges)
{
    const synth::CompositeOptions o = options();
    const synth::Composite c = synth::makeComposite(o);
    const int32_t w = o.width, h = o.height, r = o.bandRadius, full = fullScale(*c.alpha);

    std::vector<uint8_t> expectUnknown(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t a = sample(*c.alpha, x, y);
            // Fractional alpha alone would miss hard edges, where alpha jumps from 0 to full
            // between neighbours. There the comparison below marks the pixels on both sides.
            bool edge = a > 0 && a < full;
            const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            // The bounds are tested before the neighbour is sampled. A neighbour outside the
            // picture is ignored, so the picture's border is not an edge by itself.
            for (int i = 0; i < 4; ++i)
                edge =
                    edge || (nx[i] >= 0 && nx[i] < w && ny[i] >= 0 && ny[i] < h && sample(*c.alpha, nx[i], ny[i]) != a);
            if (!edge)
                continue;
            // With radius 4 the offset (2, 3) is in, as 4 + 9 = 13 is at most 16, and (3, 3) is
            // out with 18. Radius 0 stamps only the edge pixel.
            for (int32_t dy = -r; dy <= r; ++dy)
                for (int32_t dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= r * r && x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                        expectUnknown[size_t(y + dy) * size_t(w) + size_t(x + dx)] = 1;
        }
    }

    size_t bandWrong = 0, sureWrong = 0, fractionalKnown = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t code = sample(*c.trimap, x, y), a = sample(*c.alpha, x, y);
            // The inequality of the two truths counts errors both ways: a band pixel with a sure
            // code, and an unknown pixel outside the band.
            bandWrong += (code == 128) != (expectUnknown[size_t(y) * size_t(w) + size_t(x)] == 1);
            sureWrong +=
                (code == 255 && a != full) || (code == 50 && a != 0) || (code != 255 && code != 50 && code != 128);
            // The band check implies this one, since a fractional pixel is always an edge; counted
            // apart, a failure shows which rule broke.
            fractionalKnown += a > 0 && a < full && code != 128;
        }
    }
    EXPECT_EQ(bandWrong, 0u) << "unknown pixels not exactly the band";
    EXPECT_EQ(sureWrong, 0u) << "sure codes that disagree with the alpha, or codes outside 50/128/255";
    EXPECT_EQ(fractionalKnown, 0u);
    // A trimap that is unknown everywhere would have no sure code to be wrong, so some of each
    // must exist.
    const Counts n = count(c);
    EXPECT_GT(n.foreground, 0u);
    EXPECT_GT(n.background, 0u);
}

// The row names become part of the test names, so they must be unique within a table.
INSTANTIATE_TEST_SUITE_P(Synthetic, CompositeTest, ::testing::ValuesIn(compositeCases), CaseName());

using SyntheticDefaults = MemoryTest;

TEST_F(SyntheticDefaults, PoseAWideButWellPosedProblem)
{
    const synth::Composite c = synth::makeComposite({});
    const Counts n = count(c);
    // Goes into the test report, which shows how far the count is from its floor.
    RecordProperty("unknown_pixels", int(n.unknown));
    // Unknown, foreground and background do not overlap, so these three floors together ask for at
    // least 310000 pixels. The midAlpha floor overlaps them.
    EXPECT_GE(n.unknown, 100000u);
    EXPECT_GE(n.foreground, 60000u) << "a large sure foreground";
    EXPECT_GE(n.background, 150000u) << "a large sure background";
    EXPECT_GE(n.midAlpha, 10000u) << "a semi-transparent region";

    // Distinct colours everywhere: no pixel where F and B nearly agree.
    int32_t closest = 3 * 255;
    for (int32_t y = 0; y < c.image->height; ++y)
        for (int32_t x = 0; x < c.image->width; ++x) {
            // The distance is summed over the three colour channels: F (200, 120, 40) against B
            // (100, 80, 60) gives 100 + 40 + 20 = 160, just above the limit of 150.
            int32_t d = 0;
            for (int32_t ch = 0; ch < 3; ++ch)
                d += std::abs(sample(*c.foreground, x, y, ch) - sample(*c.background, x, y, ch));
            closest = std::min(closest, d);
        }
    EXPECT_GE(closest, 150);
}

TEST_F(SyntheticDefaults, SameSeedSamePixelsOtherSeedOtherPicture)
{
    synth::CompositeOptions o;
    o.width = 240;
    o.height = 180;
    o.bytesPerChannel = 2;
    // Two separate calls with the same options, so any state carried from one call to the next
    // would show as a difference.
    const synth::Composite a = synth::makeComposite(o), b = synth::makeComposite(o);
    EXPECT_TRUE(sameBytes(*a.image, *b.image));
    EXPECT_TRUE(sameBytes(*a.foreground, *b.foreground));
    EXPECT_TRUE(sameBytes(*a.background, *b.background));
    EXPECT_TRUE(sameBytes(*a.alpha, *b.alpha));
    EXPECT_TRUE(sameBytes(*a.trimap, *b.trimap));
    o.seed = 2;
    const synth::Composite other = synth::makeComposite(o);
    // Size and depth are unchanged, so the buffers are equally long and only their contents can
    // make this false.
    EXPECT_FALSE(sameBytes(*a.alpha, *other.alpha));
    EXPECT_FALSE(sameBytes(*a.foreground, *other.foreground));
}

// Each ingredient switch must take its ingredient away, and only that.
struct IngredientCase {
    const char *name;
    // A pointer to the option's member lets one test body switch whichever flag the row names.
    bool synth::CompositeOptions::*flag;
    // A false lessFractional is a demand too: the alpha must then stay byte for byte the same. A
    // false lessMidAlpha demands nothing.
    bool lessFractional, lessMidAlpha, plainForeground, plainBackground;
};

const IngredientCase ingredientCases[] = {
    {"soft_edges", &synth::CompositeOptions::softEdges, true, false, false, false},
    {"hair_strands", &synth::CompositeOptions::hairStrands, true, false, false, false},
    {"semi_transparent", &synth::CompositeOptions::semiTransparent, true, true, false, false},
    {"textured_foreground", &synth::CompositeOptions::texturedForeground, false, false, true, false},
    {"textured_background", &synth::CompositeOptions::texturedBackground, false, false, false, true},
};

class Ingredients : public MemoryTest, public ::testing::WithParamInterface<IngredientCase> {};

TEST_P(Ingredients, SwitchingOneOffRemovesIt)
{
    const IngredientCase &k = GetParam();
    synth::CompositeOptions o;
    o.width = 400;
    o.height = 300;
    const synth::Composite all = synth::makeComposite(o);
    // The member access binds tighter than the pointer-to-member operator, so this reads k.flag
    // first and then clears that field of o.
    o.*k.flag = false;
    const synth::Composite without = synth::makeComposite(o);

    // A raster is plain when every row equals the first and each row equals itself shifted by 4
    // bytes, which makes every pixel equal to its right neighbour. The length is 4 bytes shorter
    // so that the shifted read ends with the row. The shift is one pixel only for four channels of
    // one byte.
    auto isPlain = [](const kv::Raster &r) {
        for (int32_t y = 0; y < r.height; ++y)
            if (std::memcmp(r.row(y), r.row(0), r.packedRowBytes()) != 0
                || std::memcmp(r.row(y), r.row(y) + 4, r.packedRowBytes() - 4) != 0)
                return false;
        return true;
    };
    const Counts n = count(all), m = count(without);
    // Both must start out textured, or finding one plain after the switch would prove nothing.
    EXPECT_FALSE(isPlain(*all.foreground));
    EXPECT_FALSE(isPlain(*all.background));
    EXPECT_EQ(isPlain(*without.foreground), k.plainForeground);
    EXPECT_EQ(isPlain(*without.background), k.plainBackground);
    if (k.lessFractional) {
        // At least a tenth must go: from 10000 fractional pixels, fewer than 9000 may be left.
        EXPECT_LT(m.fractional, n.fractional * 9 / 10);
    } else {
        EXPECT_TRUE(sameBytes(*all.alpha, *without.alpha));
    }
    if (k.lessMidAlpha) {
        // Fewer than a quarter of the middle alphas may remain; soft edges and hair can still
        // supply a few.
        EXPECT_LT(m.midAlpha, n.midAlpha / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Synthetic, Ingredients, ::testing::ValuesIn(ingredientCases), CaseName());

// The hard case changes the background colours only: the matte, the trimap and the foreground are
// the default composite's. Over the unknown band the colours that tell foreground from background
// differ by a few levels where the default's differ by a hundred or more, and yet they differ
// (identical colours would leave the matte nothing at all to go by); the same seed gives the same
// pixels.
struct DepthCase {
    const char *name;
    int32_t bytesPerChannel;
};

const DepthCase depthCases[] = {{"8bit", 1}, {"16bit", 2}};

// Runs at both depths, with one set of limits given in 8-bit levels.
class CloseColors : public MemoryTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(CloseColors, WeakenTheContrastOverTheBandAndKeepTheMatte)
{
    synth::CompositeOptions o;
    o.width = 400;
    o.height = 300;
    o.bytesPerChannel = GetParam().bytesPerChannel;
    o.bandRadius = synth::hardBandRadius;
    const synth::Composite plain = synth::makeComposite(o);
    o.closeColors = true;
    // Differs from plain in closeColors alone; again repeats the same options to check that the
    // result is reproducible.
    const synth::Composite hard = synth::makeComposite(o), again = synth::makeComposite(o);

    EXPECT_TRUE(sameBytes(*hard.alpha, *plain.alpha));
    EXPECT_TRUE(sameBytes(*hard.trimap, *plain.trimap));
    EXPECT_TRUE(sameBytes(*hard.foreground, *plain.foreground));
    // The hard picture must really differ, or the equalities above would also hold for a flag that
    // does nothing.
    EXPECT_FALSE(sameBytes(*hard.background, *plain.background));
    for (const auto &pair : {std::make_pair(hard.image.get(), again.image.get()),
                             std::make_pair(hard.background.get(), again.background.get())})
        EXPECT_TRUE(sameBytes(*pair.first, *pair.second)) << "the same seed gives the same pixels";

    // Contrast of a pixel: the sum over the channels of |F - B|, in 8-bit levels.
    const double level = double(fullScale(*hard.image)) / 255.0;
    // A 16-bit sample is divided by 32768 / 255, about 128.5, so a raw sum of 2570 counts as 20
    // levels and both depths share the limits below.
    auto contrast = [level](const synth::Composite &c, int32_t x, int32_t y) {
        double d = 0;
        for (int32_t ch = 0; ch < 3; ++ch)
            d += std::abs(sample(*c.foreground, x, y, ch) - sample(*c.background, x, y, ch));
        return d / level;
    };
    // Each starts at the end of its range, 0 and 765, so the first band pixel replaces it.
    double hardMax = 0, plainMin = 3 * 255;
    size_t band = 0, same = 0;
    for (int32_t y = 0; y < o.height; ++y)
        for (int32_t x = 0; x < o.width; ++x) {
            // The trimaps were found equal above, so this one picks the band for both pictures.
            if (sample(*hard.trimap, x, y) != 128)
                continue;
            ++band;
            const double d = contrast(hard, x, y);
            hardMax = std::max(hardMax, d);
            plainMin = std::min(plainMin, contrast(plain, x, y));
            // Comparing with zero is exact here: the sum is made of whole numbers, and only a sum
            // of 0 divides to 0.
            same += d == 0;
        }
    RecordProperty("band_pixels", int(band));
    RecordProperty("largest_contrast", int(hardMax));
    // Stops the test if the band is too small: with no band pixel the three checks below would
    // pass on their starting values. The floor is a quarter of the 120000 pixels.
    ASSERT_GT(band, 30000u) << "a wide band";
    EXPECT_LE(hardMax, 30.0) << "close colours over the whole band";
    EXPECT_GE(plainMin, 150.0) << "the default's contrast, for comparison";
    EXPECT_EQ(same, 0u) << "foreground and background never the same colour";
}

INSTANTIATE_TEST_SUITE_P(Synthetic, CloseColors, ::testing::ValuesIn(depthCases), CaseName());

TEST_F(SyntheticDefaults, RefusesImpossibleOptions)
{
    synth::CompositeOptions o;
    o.bytesPerChannel = 4;
    EXPECT_THROW(synth::makeComposite(o), std::invalid_argument);
    // Reset before each case, so that only one option is wrong and the exception cannot come from
    // the one before.
    o = {};
    o.width = 0;
    EXPECT_THROW(synth::makeComposite(o), std::invalid_argument);
    o = {};
    o.bandRadius = -1;
    EXPECT_THROW(synth::makeComposite(o), std::invalid_argument);
}

// PNG files. Every engine value of the depth appears in the raster, so the 16-bit rows prove
// that engine -> file -> engine is the identity over 0..32768.
struct PngCase {
    const char *name;
    int32_t channels, bytesPerChannel;
    bool opaque;
};

const PngCase pngCases[] = {
    {"gray8", 1, 1, false},   {"gray16", 1, 2, false},       {"color8", 4, 1, false},
    {"color16", 4, 2, false}, {"opaque_color8", 4, 1, true}, {"opaque_color16", 4, 2, true},
};

class PngRoundTrip : public MemoryTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngRoundTrip, ReadsBackEveryValueExactly)
{
    const PngCase &k = GetParam();
    const int32_t full = k.bytesPerChannel == 1 ? 255 : 32768;
    // 257 * 129 is 33153 pixels, more than the 32769 values of the 16-bit range, so even a single
    // channel holds every value.
    kv::RasterRef r = new kv::Raster(257, 129, k.channels, k.bytesPerChannel);
    int32_t next = 0;
    for (int32_t y = 0; y < r->height; ++y) {
        for (int32_t x = 0; x < r->width; ++x) {
            for (int32_t ch = 0; ch < k.channels; ++ch) {
                // The running value wraps from full to 0. In opaque rows the fourth channel is
                // fixed at full and does not use up a value.
                const int32_t v = ch == 3 && k.opaque ? full : next++ % (full + 1);
                if (k.bytesPerChannel == 1)
                    r->pixel(x, y)[ch] = uint8_t(v);
                else
                    reinterpret_cast<uint16_t *>(r->pixel(x, y))[ch] = uint16_t(v);
            }
        }
    }
    // next is the number of values handed out, so above full it has covered 0 to full at least
    // once.
    ASSERT_GT(next, full);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("round.png"));
    const bool color = k.channels == 4;
    ASSERT_TRUE(color ? synth::writeColorPng(*r, path) : synth::writeGrayPng(*r, path));
    // The reader is told which depth to deliver, here the one that was written.
    const kv::RasterRef back =
        color ? synth::readColorPng(path, k.bytesPerChannel) : synth::readGrayPng(path, k.bytesPerChannel);
    // Fatal, because the lines below dereference the raster.
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back->width, r->width);
    EXPECT_EQ(back->height, r->height);
    EXPECT_EQ(back->channels, k.channels);
    EXPECT_EQ(back->bytesPerChannel, k.bytesPerChannel);
    // Meaningful as a pixel comparison because the dimensions were compared first.
    EXPECT_TRUE(sameBytes(*r, *back));
}

INSTANTIATE_TEST_SUITE_P(Synthetic, PngRoundTrip, ::testing::ValuesIn(pngCases), CaseName());

using PngFiles = MemoryTest;

TEST_F(PngFiles, EightBitFileReadDeepReachesFullScale)
{
    kv::RasterRef gray = new kv::Raster(3, 1, 1, 1);
    gray->data[0] = 0;
    gray->data[1] = 128;
    gray->data[2] = 255;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gray.png"));
    ASSERT_TRUE(synth::writeGrayPng(*gray, path));
    // The range must be stretched by 32768 / 255. Multiplying by 128 would give 16384 and 32640
    // and never reach full scale.
    const kv::RasterRef deep = synth::readGrayPng(path, 2);
    ASSERT_FALSE(deep.isNull());
    EXPECT_EQ(sample(*deep, 0, 0), 0);
    EXPECT_EQ(sample(*deep, 1, 0), 16448); // 128 / 255 of 32768, rounded
    EXPECT_EQ(sample(*deep, 2, 0), 32768);
}

TEST_F(PngFiles, FailuresGiveNullOrFalse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const QString garbage = dir.filePath(QStringLiteral("garbage.png"));
    {
        // The inner scope closes the file, so its bytes are on disk before the readers open it. It
        // starts with the PNG signature, so it fails on what follows and not for lack of one.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n this is not image data");
    }
    for (const QString &path : {missing, garbage}) {
        // Both depths are tried, since a refusal at one does not show it for the other.
        for (int32_t depth : {1, 2}) {
            EXPECT_TRUE(synth::readColorPng(path, depth).isNull()) << qPrintable(path);
            EXPECT_TRUE(synth::readGrayPng(path, depth).isNull()) << qPrintable(path);
        }
    }

    kv::RasterRef color = new kv::Raster(4, 4, 4, 1), gray = new kv::Raster(4, 4, 1, 1);
    std::memset(color->buffer, 255, color->byteCount());
    std::memset(gray->buffer, 7, gray->byteCount());
    const QString good = dir.filePath(QStringLiteral("good.png"));
    // This file must exist and be readable, or the null below could come from the file instead of
    // the depth of 3.
    ASSERT_TRUE(synth::writeGrayPng(*gray, good));
    EXPECT_TRUE(synth::readGrayPng(good, 3).isNull()) << "only 1 or 2 bytes per channel";

    // The path was just written successfully, so only the channel count can be the reason for
    // these two refusals.
    EXPECT_FALSE(synth::writeColorPng(*gray, good)) << "a gray raster is not a colour picture";
    EXPECT_FALSE(synth::writeGrayPng(*color, good));
    const QString noFolder = dir.filePath(QStringLiteral("no/such/folder/x.png"));
    // Here the rasters have the right channels and the folder is what is missing, so the failure
    // must come from the path.
    EXPECT_FALSE(synth::writeColorPng(*color, noFolder));
    EXPECT_FALSE(synth::writeGrayPng(*gray, noFolder));
}

} // namespace
