/*
 * Checks a blur that works in place on a rectangle of a raster, in a box mode and a Gaussian mode,
 * on 8-bit, 16-bit and float samples. Pictures are generated, and the results are compared with
 * slow reference code written from the definition, with known numbers, or with a second blur that
 * must agree. Because apply overwrites its raster, the tests copy the samples they need
 * beforehand. Gaussian mode stores twice the given radius and fills its kernel caches during
 * apply, so tests of those caches depend on the order of the calls.
 */
#include "imaging/blur.h"
#include "imaging/rasterref.h"
#include "rastersamples.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using kv::Blur;
using kv::BlurKernel;
using kv::Raster;
using kv::Rect;
using rastersamples::get;
using rastersamples::set;

// ---------------------------------------------------------------------------------------------
// Radius and mode bookkeeping

TEST(BlurRadius, SetRadiusReportsOnlyChanges)
{
    // A new blur is in box mode with both radii 0. The return value of setRadius tells whether
    // anything changed, so repeating the same pair gives false, and a change on one axis is enough
    // for true.
    Blur blur;
    EXPECT_EQ(blur.mode(), Blur::Box);
    EXPECT_TRUE(blur.setRadius(4, 4));
    EXPECT_FALSE(blur.setRadius(4, 4));
    EXPECT_TRUE(blur.setRadius(4, 5));
    EXPECT_EQ(blur.radiusX(), 4.0f);
    EXPECT_EQ(blur.radiusY(), 5.0f);
    EXPECT_TRUE(blur.kernelsX().empty()) << "box mode keeps no kernels";
}

TEST(BlurRadius, NegativeAndNotANumberRadiiCountAsZero)
{
    Blur blur;
    // Both values are limited to 0 before the comparison with the stored pair, so a negative
    // request on a fresh blur is no change.
    EXPECT_FALSE(blur.setRadius(-3, -1)) << "both already 0";
    EXPECT_TRUE(blur.setRadius(2, 2));
    // True because the stored pair goes from 2, 2 to 0, 0. A NaN compares unequal to everything,
    // itself included, so storing it would make each later call look like a change.
    EXPECT_TRUE(blur.setRadius(std::numeric_limits<float>::quiet_NaN(), -7));
    EXPECT_EQ(blur.radiusX(), 0.0f);
    EXPECT_EQ(blur.radiusY(), 0.0f);
    blur.setMode(Blur::Gaussian);
    // Twice 0 is still 0, so the limit also holds for the doubled radii of Gaussian mode.
    EXPECT_FALSE(blur.setRadius(-4, -4));
}

TEST(BlurRadius, GaussianModeDoublesAndPreparesEmptyCaches)
{
    Blur blur;
    // Set while still in box mode, so the switch below has to convert radii that are already
    // stored.
    blur.setRadius(2, 3);
    blur.setMode(Blur::Gaussian);
    EXPECT_EQ(blur.mode(), Blur::Gaussian);
    EXPECT_EQ(blur.radiusX(), 4.0f);
    EXPECT_EQ(blur.radiusY(), 6.0f);
    EXPECT_EQ(blur.kernelsX().size(), 3u); // trunc(ceil(4 / 2)) + 1
    // Stored 6 gives ceil(6 / 2) + 1 = 4 entries. The extra one is for index 0, so that a
    // half-radius can be used as the index directly.
    EXPECT_EQ(blur.kernelsY().size(), 4u);
    // The entries exist but hold no kernel yet; kernels are built when a pass needs them.
    EXPECT_TRUE(std::all_of(blur.kernelsX().begin(), blur.kernelsX().end(), [](const auto &k) { return !k; }));

    // 2.5 is stored as 5, and ceil(5 / 2) + 1 = 4 entries. The Y radius is the same as before and
    // still counts as unchanged after doubling.
    EXPECT_TRUE(blur.setRadius(2.5f, 3));
    EXPECT_EQ(blur.radiusX(), 5.0f);
    EXPECT_EQ(blur.kernelsX().size(), 4u);
    EXPECT_EQ(blur.kernelsY().size(), 4u) << "the unchanged axis keeps its cache";

    // Going back halves the stored radii: 5 becomes 2.5 and 6 becomes 3, so a round trip through
    // Gaussian mode loses nothing.
    blur.setMode(Blur::Box);
    EXPECT_EQ(blur.radiusX(), 2.5f);
    EXPECT_EQ(blur.radiusY(), 3.0f);
}

// ---------------------------------------------------------------------------------------------
// Box mode

// The line filter straight from its definition: weights U within R - 1, A at R, over the pixels
// of the segment only; the truncated quotient everywhere (the reciprocal form in the middle may
// exceed it by 1). R < 1 leaves the line as it is.
struct BoxReference {
    // The expected output for each pixel of the line, or the input itself when the segment is too
    // short to be filtered.
    std::vector<uint32_t> quotient;
    // Marks the pixels whose window lies well inside the segment, where a result one above the
    // quotient is accepted as well.
    std::vector<bool> middle;
};

// Takes half the blur's radius as rho and the weight of a full pixel as unit. For 20 pixels and
// rho 2.5, r is 3 and the pixels at distance 3 get half of unit; for rho 2, r becomes 3 as well
// but the outer weight is 0, which leaves a plain 5-pixel mean.
BoxReference boxReference(const std::vector<uint32_t> &v, float rho, uint64_t unit)
{
    const auto w = int32_t(v.size());
    // A short segment limits the reach: 6 pixels with rho 5 give min(2, 5) = 2. One pixel gives
    // -1, which ends below as an unchanged line.
    int32_t r = std::min(w / 2 - 1, int32_t(std::ceil(rho)));
    // For a whole rho the outermost full pixel is at distance rho, and since full weights reach
    // just to r - 1, r moves out by one. A limit that happens to equal floor(rho) is raised in the
    // same way.
    if (float(r) == std::floor(rho))
        ++r;
    // Turns the distance up to the next whole number into the fraction itself: rho 3.75 gives 0.25
    // and then 0.75. A whole rho keeps 0, so its outermost pixels weigh nothing.
    float f = std::ceil(rho) - rho;
    if (f > 0)
        f = 1 - f;
    const auto a = uint64_t(f * float(unit));
    BoxReference out{v, std::vector<bool>(v.size(), false)};
    // The quotient was filled with the input and no pixel is marked as middle, so the caller
    // demands an exactly unchanged line.
    if (r < 1)
        return out;
    for (int32_t i = 0; i < w; ++i) {
        // 64 bits are needed: a single 16-bit sample of 65535 times the unit 65536 nearly fills 32
        // bits.
        uint64_t s = 0, d = 0;
        // The window is cut at the segment's ends and the divisor counts just the weights used, so
        // pixels near an end are averaged over fewer neighbours and are not darkened.
        for (int32_t k = std::max(0, i - r); k <= std::min(w - 1, i + r); ++k) {
            const uint64_t weight = std::abs(k - i) <= r - 1 ? unit : a;
            s += weight * v[size_t(k)];
            d += weight;
        }
        out.quotient[size_t(i)] = uint32_t(s / d);
        // With r = 3 and 20 pixels this marks the outputs 4 to 16; outputs up to 3 and from 17 on
        // have to match exactly.
        out.middle[size_t(i)] = i > r && i < w - r;
    }
    return out;
}

// The icon factory's radius 4 (half-radius 2) on a 20-pixel 8-bit segment, along a row and
// along a column: a 5-pixel mean, cut off at the ends, the middle in the reciprocal form with
// E = 1280, P = 6553, Q = 195840.
TEST_F(MemoryTest, BoxRadiusFourIsAFivePixelMean)
{
    for (const bool alongRows : {true, false}) {
        SCOPED_TRACE(alongRows ? "row" : "column");
        Raster r(alongRows ? 20 : 1, alongRows ? 1 : 20, 1, 1);
        rastersamples::fillRandom(r, 4, 255);
        // Copied before the blur, which writes its result over the same raster.
        std::vector<uint32_t> v(20);
        for (int32_t i = 0; i < 20; ++i)
            v[size_t(i)] = get(r, alongRows ? i : 0, alongRows ? 0 : i);
        auto out = [&](int32_t i) { return get(r, alongRows ? i : 0, alongRows ? 0 : i); };
        // Both ends are included, so sum(8, 12) covers five pixels.
        auto sum = [&](int32_t a, int32_t b) {
            uint32_t s = 0;
            for (int32_t i = a; i <= b; ++i)
                s += v[size_t(i)];
            return s;
        };
        Blur blur;
        // The axis across the line gets radius 0, so one filter direction is tested at a time.
        blur.setRadius(alongRows ? 4 : 0, alongRows ? 0 : 4);
        blur.apply(r, r.bounds);
        // Only pixels 0 to 2 of the window exist here, hence a division by 3; one pixel further on
        // there are four.
        EXPECT_EQ(out(0), sum(0, 2) / 3);
        EXPECT_EQ(out(1), sum(0, 3) / 4);
        // The window is complete here, yet output 3 still belongs to the exactly divided part,
        // which ends where the middle begins at 4.
        EXPECT_EQ(out(3), sum(1, 5) / 5);
        EXPECT_EQ(out(19), sum(17, 19) / 3);
        // 6553 / 2^23 is slightly less than 1 / 1280, and the added term makes up for it: five
        // samples of 255 sum to 1275, and 6553 * 256 * 1275 + 195840 is exactly 255 * 2^23, so
        // white stays white.
        EXPECT_EQ(out(10), uint32_t((uint64_t(6553) * 256 * sum(8, 12) + 195840) >> 23));
        for (int32_t i = 4; i < 17; ++i) {
            const uint32_t mean = sum(i - 2, i + 2) / 5;
            EXPECT_TRUE(out(i) == mean || out(i) == mean + 1) << "output " << i;
        }
    }
}

// Half-radius 2.5: the pixels at distance 3 weigh half as much as the nearer ones.
TEST_F(MemoryTest, BoxFractionalRadiusWeighsTheOuterPixelsByTheFraction)
{
    Raster r(20, 1, 1, 1);
    rastersamples::fillRandom(r, 8, 255);
    // The reference below reads from this copy, since the raster is overwritten by apply.
    std::vector<uint32_t> v(20);
    for (int32_t i = 0; i < 20; ++i)
        v[size_t(i)] = get(r, i, 0);
    Blur blur;
    blur.setRadius(5, 0);
    blur.apply(r, r.bounds);
    for (int32_t i = 0; i < 20; ++i) {
        double s = 0, d = 0;
        for (int32_t k = std::max(0, i - 3); k <= std::min(19, i + 3); ++k) {
            // Halves are exact in a double, so the two sums carry no rounding error. A complete
            // window has the divisor 5 + 2 * 0.5 = 6.
            const double weight = std::abs(k - i) == 3 ? 0.5 : 1.0;
            s += weight * v[size_t(k)];
            d += weight;
        }
        const auto quotient = uint32_t(s / d);
        // The reach is 3 here, so the outputs 4 to 16 may be one above the quotient and the others
        // must equal it.
        if (i > 3 && i < 17) {
            EXPECT_TRUE(get(r, i, 0) == quotient || get(r, i, 0) == quotient + 1) << "output " << i;
        } else {
            EXPECT_EQ(get(r, i, 0), quotient) << "output " << i;
        }
    }
}

// A sample layout that box mode can filter; the tests below run through one and four channels at 8
// and 16 bits.
struct BoxFormat {
    int32_t channels, bytesPerChannel;
};

// The running sums against the definition over many lengths and radii, including segments too
// short for the radius and windows as wide as the segment, in every box format and direction.
TEST_F(MemoryTest, BoxRunningSumsMatchTheDefinition)
{
    // Given as radii; the filter works with half of them, here from 0.25 up to 500, so the list
    // holds windows below one pixel as well as windows far longer than the short segments.
    const float radii[] = {0.5f, 1.0f, 1.3f, 2.0f, 2.5f, 3.75f, 6.0f, 9.5f, 40.0f, 300.0f, 1000.0f};
    for (const BoxFormat f : {BoxFormat{1, 1}, BoxFormat{4, 1}, BoxFormat{1, 2}, BoxFormat{4, 2}}) {
        // The weight of a full pixel, which sets how finely a fractional radius is resolved: in
        // 1/256 steps for 8-bit samples and in 1/65536 steps for 16-bit ones.
        const uint64_t unit = f.bytesPerChannel == 1 ? 256 : 65536;
        std::vector<int32_t> lengths;
        for (int32_t w = 1; w <= 26; ++w)
            lengths.push_back(w);
        // Windows too wide for the reciprocal to stay within 1 of the quotient.
        lengths.push_back(700);
        for (const int32_t w : lengths)
            for (const float radius : radii)
                for (const bool alongRows : {true, false}) {
                    SCOPED_TRACE("channels " + std::to_string(f.channels) + " bytes "
                                 + std::to_string(f.bytesPerChannel) + " length " + std::to_string(w) + " radius "
                                 + std::to_string(radius) + (alongRows ? " row" : " column"));
                    Raster r(alongRows ? w : 1, alongRows ? 1 : w, f.channels, f.bytesPerChannel);
                    // The seed depends on the length and the radius, so a failing combination can
                    // be repeated alone with the same samples.
                    rastersamples::fillRandom(r, uint32_t(w * 31 + int(radius * 4)),
                                              f.bytesPerChannel == 1 ? 255 : 65535);
                    // One copy per channel, taken before the blur, as the reference filters the
                    // channels separately.
                    std::vector<std::vector<uint32_t>> line(size_t(f.channels), std::vector<uint32_t>(size_t(w)));
                    for (int32_t i = 0; i < w; ++i)
                        for (int32_t c = 0; c < f.channels; ++c)
                            line[size_t(c)][size_t(i)] = get(r, alongRows ? i : 0, alongRows ? 0 : i, c);
                    Blur blur;
                    blur.setRadius(alongRows ? radius : 0, alongRows ? 0 : radius);
                    blur.apply(r, r.bounds);
                    for (int32_t c = 0; c < f.channels; ++c) {
                        // The reference expects the half-radius, hence the factor 0.5.
                        const BoxReference ref = boxReference(line[size_t(c)], radius * 0.5f, unit);
                        for (int32_t i = 0; i < w; ++i) {
                            const uint32_t got = get(r, alongRows ? i : 0, alongRows ? 0 : i, c);
                            const uint32_t q = ref.quotient[size_t(i)];
                            // ASSERT ends the test at the first wrong sample; with this many
                            // combinations, a list of all of them would bury the cause.
                            if (ref.middle[size_t(i)]) {
                                ASSERT_TRUE(got == q || got == q + 1)
                                    << "output " << i << " got " << got << " quotient " << q;
                            } else {
                                ASSERT_EQ(got, q) << "output " << i << " channel " << c;
                            }
                        }
                    }
                }
    }
}

// Constant pictures stay constant at every radius and length, full scale included (the
// reciprocal form returns exactly 255 or 65535 for a window full of it), with several passes.
TEST_F(MemoryTest, BoxLeavesConstantPicturesUnchanged)
{
    for (const BoxFormat f : {BoxFormat{1, 1}, BoxFormat{4, 1}, BoxFormat{1, 2}, BoxFormat{4, 2}}) {
        // Full scale leaves no room for a result that is one too high, and a third of it, 85 or
        // 21845, shows errors that a limit at full scale would hide.
        const uint32_t top = f.bytesPerChannel == 1 ? 255 : 65535;
        for (const uint32_t value : {top, top / 3})
            for (int32_t w = 1; w <= 40; w += 3)
                for (const float radius : {0.5f, 1.0f, 2.0f, 3.3f, 4.0f, 9.0f, 25.0f, 300.0f})
                    for (const int32_t extra : {0, 2}) {
                        // Four rows make the column segments very short while the row length
                        // varies, so both directions meet their limits in one raster.
                        Raster r(w, 4, f.channels, f.bytesPerChannel);
                        for (int32_t y = 0; y < 4; ++y)
                            for (int32_t x = 0; x < w; ++x)
                                for (int32_t c = 0; c < f.channels; ++c)
                                    set(r, x, y, c, value);
                        Blur blur;
                        // The number counts passes beyond the first, so 2 means three passes; an
                        // error of one step in a pass could add up over them.
                        blur.setExtraPasses(extra);
                        blur.setRadius(radius, radius);
                        blur.apply(r, r.bounds);
                        for (int32_t y = 0; y < 4; ++y)
                            for (int32_t x = 0; x < w; ++x)
                                for (int32_t c = 0; c < f.channels; ++c)
                                    ASSERT_EQ(get(r, x, y, c), value)
                                        << "width " << w << " radius " << radius << " passes " << extra + 1;
                    }
    }
}

TEST_F(MemoryTest, BoxExtraPassesRepeatTheLineFilter)
{
    Raster once(30, 1, 1, 1);
    rastersamples::fillRandom(once, 12, 255);
    // Cloned before the first pass, so both ways start from the same samples.
    kv::RasterRef thrice(once.clone());
    Blur single;
    single.setRadius(3, 0);
    for (int i = 0; i < 3; ++i)
        single.apply(once, once.bounds);
    Blur triple;
    // Two extra passes in one call must equal three separate calls to the last bit, rounding in
    // between included.
    triple.setExtraPasses(2);
    triple.setRadius(3, 0);
    triple.apply(*thrice, thrice->bounds);
    EXPECT_TRUE(rastersamples::sameRows(once, *thrice));
}

TEST_F(MemoryTest, ZeroRadiiLeaveTheRasterUnchanged)
{
    for (const int32_t bytes : {1, 2, 4}) {
        // Four bytes per channel means float samples, so the do-nothing case is checked for the
        // float path as well.
        Raster r(9, 7, 4, bytes);
        rastersamples::fillBytes(r, 0);
        // The bytes need not form ordinary float numbers. They are compared as bytes, so even a
        // read and write that kept the value but changed its bits would be noticed.
        for (size_t i = 0; i < r.byteCount(); ++i)
            r.buffer[i] = uint8_t(i * 37 + 5);
        kv::RasterRef before(r.clone());
        Blur blur;
        blur.setRadius(0, 0);
        blur.apply(r, r.bounds);
        EXPECT_TRUE(rastersamples::sameRows(r, *before)) << "bytes per channel " << bytes;
    }
}

// ---------------------------------------------------------------------------------------------
// Both modes

struct ModeCase {
    const char *name;
    Blur::Mode mode;
    int32_t channels, bytesPerChannel;
};

const ModeCase modeCases[] = {
    {"box_rgba8", Blur::Box, 4, 1},
    {"box_gray16", Blur::Box, 1, 2},
    {"gaussian_rgba8", Blur::Gaussian, 4, 1},
    {"gaussian_gray16", Blur::Gaussian, 1, 2},
    {"gaussian_rgba16", Blur::Gaussian, 4, 2},
    {"gaussian_gray8", Blur::Gaussian, 1, 1},
};

// Runs a test once for each supported pair of mode and layout. It derives from the memory test
// fixture like the other tests that allocate rasters.
class BlurModes : public MemoryTest, public ::testing::WithParamInterface<ModeCase> {
protected:
    Blur makeBlur(float rx, float ry) const
    {
        // The radii are passed as a caller would give them; in Gaussian mode they are stored
        // doubled, so the same numbers can be used for both modes.
        Blur blur;
        blur.setMode(GetParam().mode);
        blur.setRadius(rx, ry);
        return blur;
    }
    // The largest sample value of the current layout, used for random fills and for full-scale
    // pictures.
    uint32_t top() const { return GetParam().bytesPerChannel == 1 ? 255 : 65535; }
};

// Pixels outside the rectangle never change, and the inside is blurred from inside pixels only:
// exactly as if the rectangle were a raster of its own.
TEST_P(BlurModes, RectangleIsBlurredAsIfAlone)
{
    const ModeCase &c = GetParam();
    Raster r(14, 12, c.channels, c.bytesPerChannel);
    rastersamples::fillRandom(r, 40, top());
    kv::RasterRef before(r.clone());
    // Covers the rows 2 to 8 and the columns 3 to 11, so there are untouched pixels on all four
    // sides, and the two radii differ to expose swapped axes.
    const Rect rect(2, 3, 9, 12); // top, left, bottom, right
    Raster alone(rect.width(), rect.height(), c.channels, c.bytesPerChannel);
    for (int32_t y = 0; y < alone.height; ++y)
        for (int32_t x = 0; x < alone.width; ++x)
            for (int32_t ch = 0; ch < c.channels; ++ch)
                set(alone, x, y, ch, get(r, x + rect.left, y + rect.top, ch));

    Blur blur = makeBlur(5, 3);
    blur.apply(r, rect);
    // A second blur object, so that kernels cached by the first call cannot influence the
    // comparison.
    Blur other = makeBlur(5, 3);
    other.apply(alone, alone.bounds);

    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                // Inside, the coordinates are shifted to those of the separate raster; outside,
                // the pixel must still be the one from before the call.
                const uint32_t expected =
                    rect.contains(x, y) ? get(alone, x - rect.left, y - rect.top, ch) : get(*before, x, y, ch);
                ASSERT_EQ(get(r, x, y, ch), expected) << x << "," << y << " channel " << ch;
            }
}

// A rectangle reaching past the raster is cut to it.
TEST_P(BlurModes, RectangleIsClippedToTheRaster)
{
    const ModeCase &c = GetParam();
    Raster r(10, 8, c.channels, c.bytesPerChannel);
    rastersamples::fillRandom(r, 41, top());
    kv::RasterRef clippedCall(r.clone());

    Blur blur = makeBlur(4, 6);
    blur.apply(r, Rect(-5, 3, 30, 40));
    Blur other = makeBlur(4, 6);
    // The rectangle above, cut to a raster 10 wide and 8 high: top -5 becomes 0, bottom 30 becomes
    // 8, right 40 becomes 10, and left 3 stays.
    other.apply(*clippedCall, Rect(0, 3, 8, 10));
    EXPECT_TRUE(rastersamples::sameRows(r, *clippedCall));

    // Rectangles wholly beyond the raster, on either side, are empty after the cut and must change
    // nothing. The copy is of the blurred state, since the same blur is used again.
    kv::RasterRef untouched(r.clone());
    blur.apply(r, Rect(20, 20, 30, 30));
    blur.apply(r, Rect(-9, -9, -1, -1));
    EXPECT_TRUE(rastersamples::sameRows(r, *untouched));
}

// Each of four channels, alpha included, is blurred as a one-channel raster of it would be.
TEST_F(MemoryTest, FourChannelsAreBlurredAlike)
{
    struct Shape {
        Blur::Mode mode;
        int32_t bytesPerChannel;
    };
    for (const Shape shape :
         {Shape{Blur::Box, 1}, Shape{Blur::Box, 2}, Shape{Blur::Gaussian, 1}, Shape{Blur::Gaussian, 2}}) {
        SCOPED_TRACE("mode " + std::to_string(shape.mode) + " bytes " + std::to_string(shape.bytesPerChannel));
        Raster r(11, 9, 4, shape.bytesPerChannel);
        rastersamples::fillRandom(r, 42, shape.bytesPerChannel == 1 ? 255 : 65535);
        // The planes below are cut from this copy, as the raster itself is blurred before they are
        // made.
        kv::RasterRef original(r.clone());
        Blur blur;
        blur.setMode(shape.mode);
        blur.setRadius(3, 5);
        blur.apply(r, r.bounds);
        for (int32_t ch = 0; ch < 4; ++ch) {
            // Holds one channel alone, so any mixing between neighbouring channels, or special
            // treatment of alpha, would make the two results differ.
            Raster plane(11, 9, 1, shape.bytesPerChannel);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 11; ++x)
                    set(plane, x, y, 0, get(*original, x, y, ch));
            Blur planeBlur;
            planeBlur.setMode(shape.mode);
            planeBlur.setRadius(3, 5);
            planeBlur.apply(plane, plane.bounds);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 11; ++x)
                    ASSERT_EQ(get(r, x, y, ch), get(plane, x, y)) << "channel " << ch << " at " << x << "," << y;
        }
    }
}

// Full-scale constants survive: in Gaussian mode 65535 times the taps' sum exceeds 32 bits.
TEST_P(BlurModes, FullScaleConstantSurvives)
{
    const ModeCase &c = GetParam();
    // Radius 2 in Gaussian mode uses the taps 295, 11960, 41068, 11960 and 295 to within 1 each,
    // with a sum near 65578; 65535 * 65578 is 4297654230, just above the 32-bit limit of
    // 4294967295.
    for (const float radius : {1.0f, 2.0f, 5.0f, 12.5f}) {
        Raster r(16, 16, c.channels, c.bytesPerChannel);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                for (int32_t ch = 0; ch < c.channels; ++ch)
                    set(r, x, y, ch, top());
        Blur blur = makeBlur(radius, radius);
        blur.apply(r, r.bounds);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                for (int32_t ch = 0; ch < c.channels; ++ch)
                    ASSERT_EQ(get(r, x, y, ch), top()) << "radius " << radius << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlurModes, ::testing::ValuesIn(modeCases), CaseName());

// A layout that must not be filtered: a channel count other than 1 or 4, or a sample size other
// than 1, 2 or 4 bytes.
struct ShapeCase {
    const char *name;
    Blur::Mode mode;
    int32_t channels, bytesPerChannel;
};

// Shapes the loops do not know are left alone rather than read as another shape.
const ShapeCase shapeCases[] = {
    {"box_two_channels", Blur::Box, 2, 1},           {"box_three_channels", Blur::Box, 3, 1},
    {"box_three_channels_16", Blur::Box, 3, 2},      {"box_three_bytes", Blur::Box, 1, 3},
    {"gaussian_two_channels", Blur::Gaussian, 2, 1}, {"gaussian_three_channels", Blur::Gaussian, 3, 2},
    {"float_three_channels", Blur::Box, 3, 4},       {"gaussian_eight_bytes", Blur::Gaussian, 1, 8},
};

// The same fixture base as the supported layouts, so a write past the samples of such a raster can
// also be caught there.
class UnsupportedShapes : public MemoryTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(UnsupportedShapes, AreLeftAlone)
{
    const ShapeCase &c = GetParam();
    Raster r(7, 5, c.channels, c.bytesPerChannel);
    // A byte pattern that varies from pixel to pixel, so that any averaging would alter it; a
    // constant picture would hide a blur.
    for (size_t i = 0; i < r.byteCount(); ++i)
        r.buffer[i] = uint8_t(i * 13 + 1);
    kv::RasterRef before(r.clone());
    Blur blur;
    blur.setMode(c.mode);
    // Both radii are well above 0, so a layout that was filtered after all would show a change.
    blur.setRadius(4, 4);
    blur.apply(r, r.bounds);
    EXPECT_TRUE(rastersamples::sameRows(r, *before));
}

INSTANTIATE_TEST_SUITE_P(Table, UnsupportedShapes, ::testing::ValuesIn(shapeCases), CaseName());

// ---------------------------------------------------------------------------------------------
// Gaussian mode

struct TapCase {
    const char *name;
    // The radius as the kernel itself takes it, that is, after the doubling and halving that Blur
    // does.
    float radius;
    // There are 2 * trunc(radius) + 1 taps: 2 and 2.5 both give five, 0.5 gives one. The sum
    // differs between kernels, so it has to be stored and divided by.
    std::vector<int32_t> taps;
};

const TapCase tapCases[] = {
    {"radius_2", 2.0f, {295, 11960, 41068, 11960, 295}},
    {"radius_1", 1.0f, {591, 82136, 591}},
    {"radius_2_5", 2.5f, {236, 5560, 26969, 5560, 236}},
    {"radius_0_5", 0.5f, {1181}},
};

class GaussianKernel : public ::testing::TestWithParam<TapCase> {};

// Single-precision exp, so a tap may differ by 1.
TEST_P(GaussianKernel, TapsMatch)
{
    const TapCase &c = GetParam();
    const BlurKernel k(c.radius);
    // The taps are compared by index next, so the lengths have to agree first.
    ASSERT_EQ(k.taps.size(), c.taps.size());
    int32_t sum = 0;
    for (size_t i = 0; i < k.taps.size(); ++i) {
        EXPECT_NEAR(k.taps[i], c.taps[i], 1) << "tap " << i;
        sum += k.taps[i];
    }
    // Compared with the sum of the actual taps, not of the expected ones: each tap may be off by
    // 1, but a sum that does not fit its own taps would shift the brightness.
    EXPECT_EQ(k.sum, sum);
    EXPECT_EQ(k.radius, c.radius);
}

INSTANTIATE_TEST_SUITE_P(Table, GaussianKernel, ::testing::ValuesIn(tapCases), CaseName());

TEST(GaussianKernelEdges, RadiiWithoutWidthGiveTheIdentity)
{
    // Zero, a negative radius, NaN and two positive radii so small that a division by them or
    // their square could leave the range of a float.
    for (const float r : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1e-7f, 1e-30f}) {
        const BlurKernel k(r);
        ASSERT_EQ(k.taps.size(), 1u) << r;
        // The tap is also the divisor, so it must not be 0. With one tap, a sample times the tap
        // divided by the sum gives the sample back.
        EXPECT_GT(k.taps[0], 0) << r;
        EXPECT_EQ(k.sum, k.taps[0]) << r;
    }
}

// The convolution straight from its definition, on 8- and 16-bit samples: end pixels repeat,
// integer sums, truncating division by the kernel's sum.
void referenceConvolve(const Raster &from, Raster &to, const BlurKernel &k, bool horizontal)
{
    // The taps lie symmetrically around the middle one, so half is also the reach on either side;
    // a single tap gives 0.
    const auto half = int32_t(k.taps.size() / 2);
    const int32_t m = horizontal ? from.width : from.height;
    for (int32_t y = 0; y < from.height; ++y)
        for (int32_t x = 0; x < from.width; ++x)
            for (int32_t c = 0; c < from.channels; ++c) {
                uint64_t s = 0;
                const int32_t j = horizontal ? x : y;
                for (int32_t l = 0; l <= 2 * half; ++l) {
                    // Positions beyond an end take the end pixel. For j = 0 and five taps, the
                    // pixels read are 0, 0, 0, 1 and 2, so unlike in box mode the divisor is the
                    // same everywhere.
                    const int32_t at = std::clamp(j - half + l, 0, m - 1);
                    // Summed in 64 bits, because full-scale 16-bit samples times the taps can
                    // exceed 32.
                    s += uint64_t(k.taps[size_t(l)]) * (horizontal ? get(from, at, y, c) : get(from, x, at, c));
                }
                set(to, x, y, c, uint32_t(s / uint64_t(k.sum)));
            }
}

// The radii are those given to setRadius, before they are doubled.
struct PassCase {
    const char *name;
    float rx, ry;
    int32_t channels, bytesPerChannel;
};

// A radius of 30 meets a 9-pixel row, which checks the limit by the rectangle's size. The one-tap
// row has half-radii of 0.5 and 0.75, where a pass runs but must give the samples back.
const PassCase passCases[] = {
    {"horizontal_only", 3.0f, 0.0f, 1, 1},
    {"vertical_only", 0.0f, 2.5f, 4, 1},
    {"both", 2.0f, 3.5f, 1, 2},
    {"both_rgba16", 4.0f, 1.0f, 4, 2},
    {"radius_wider_than_the_rectangle", 30.0f, 1.5f, 1, 1},
    {"one_tap_kernels", 0.5f, 0.75f, 1, 2},
};

class GaussianPasses : public MemoryTest, public ::testing::WithParamInterface<PassCase> {};

// Rows into the temporary raster, then columns back; an axis with radius 0 is a plain copy.
TEST_P(GaussianPasses, MatchTheDefinition)
{
    const PassCase &c = GetParam();
    Raster r(9, 7, c.channels, c.bytesPerChannel);
    rastersamples::fillRandom(r, 50, c.bytesPerChannel == 1 ? 255 : 65535);
    // The reference starts from this copy, since the blur has already overwritten the raster when
    // it runs.
    kv::RasterRef original(r.clone());
    Blur blur;
    blur.setMode(Blur::Gaussian);
    blur.setRadius(c.rx, c.ry);
    blur.apply(r, r.bounds);

    Raster temp(9, 7, c.channels, c.bytesPerChannel), expected(9, 7, c.channels, c.bytesPerChannel);
    // The kernels the passes used: half the stored radius, the stored radius limited by the
    // rectangle's size.
    auto kernelOf = [](float stored, int32_t size) {
        // Stored 60 over 9 pixels gives b = 4.5 and a kernel of radius 4 + 5 - 4.5 = 4.5. Whole
        // and half values come out as they are, while others have their fraction mirrored: 0.75
        // becomes 0 + 1 - 0.75 = 0.25.
        const float b = std::min(stored, float(size)) * 0.5f;
        return BlurKernel(std::trunc(b) + std::ceil(b) - b);
    };
    // The row pass goes first and the column pass reads its rounded result. The order matters,
    // because each pass truncates to whole samples and the other order could give other values.
    if (c.rx > 0)
        referenceConvolve(*original, temp, kernelOf(2 * c.rx, 9), true);
    else
        temp.copyFrom(*original);
    if (c.ry > 0)
        referenceConvolve(temp, expected, kernelOf(2 * c.ry, 7), false);
    else
        expected.copyFrom(temp);
    // Must agree to the last bit, as both sides use integer sums and truncating division.
    EXPECT_TRUE(rastersamples::sameRows(r, expected));
}

INSTANTIATE_TEST_SUITE_P(Table, GaussianPasses, ::testing::ValuesIn(passCases), CaseName());

// A box blur meeting a float raster switches to Gaussian mode for good: radii 2 and 2 become
// stored radii 4 and 4 and passes of half-radius 2 with 5-tap kernels (sigma 2 / pi).
TEST_F(MemoryTest, FloatRasterSwitchesToGaussianMode)
{
    // Four bytes per channel mark a float raster. One bright pixel in the centre of an even ground
    // makes the weights themselves visible in the result.
    Raster r(9, 9, 1, 4);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x)
            rastersamples::setFloat(r, x, y, 0, x == 4 && y == 4 ? 1.0f : 0.25f);
    Blur blur;
    blur.setRadius(2, 2);
    blur.apply(r, r.bounds);

    // The mode was never set, so the change comes from apply alone, and the radii have been
    // doubled with it.
    EXPECT_EQ(blur.mode(), Blur::Gaussian);
    EXPECT_EQ(blur.radiusX(), 4.0f);
    EXPECT_EQ(blur.radiusY(), 4.0f);
    for (const auto *cache : {&blur.kernelsX(), &blur.kernelsY()}) {
        ASSERT_EQ(cache->size(), 3u);
        // The half-radius 2 is the index, so just the last of the three entries is built and the
        // smaller ones stay empty.
        EXPECT_FALSE((*cache)[0]);
        EXPECT_FALSE((*cache)[1]);
        ASSERT_TRUE((*cache)[2]);
        EXPECT_EQ((*cache)[2]->taps.size(), 5u);
        EXPECT_EQ((*cache)[2]->radius, 2.0f);
    }

    // Against a double-precision convolution with the same taps; float sums differ from it only
    // by rounding.
    const BlurKernel &k = *blur.kernelsX()[2];
    // Turns a distance into its share of the whole: -2 to 2 become the indices 0 to 4. One kernel
    // serves for both axes, as both have half-radius 2.
    auto weight = [&](int32_t d) { return std::abs(d) <= 2 ? double(k.taps[size_t(d + 2)]) / k.sum : 0.0; };
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            double v = 0.0;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    // The end pixels repeat, as in the integer convolution, so the expected value
                    // holds for the border pixels too.
                    const int32_t sx = std::clamp(x + dx, 0, 8), sy = std::clamp(y + dy, 0, 8);
                    v += weight(dx) * weight(dy) * (sx == 4 && sy == 4 ? 1.0 : 0.25);
                }
            EXPECT_NEAR(rastersamples::getFloat(r, x, y), v, 1e-5) << x << "," << y;
        }
}

TEST_F(MemoryTest, FloatConstantsAndFourChannelFloatsStayConstant)
{
    // One and four channels are the layouts that the float path has to handle.
    for (const int32_t channels : {1, 4}) {
        Raster r(6, 13, channels, 4);
        for (int32_t y = 0; y < 13; ++y)
            for (int32_t x = 0; x < 6; ++x)
                for (int32_t c = 0; c < channels; ++c)
                    rastersamples::setFloat(r, x, y, c, 0.5f + 0.125f * float(c));
        Blur blur;
        // Stored as 6 and 14 after the switch to Gaussian mode; the second is more than the 13
        // rows and is therefore limited to them.
        blur.setRadius(3, 7);
        blur.apply(r, r.bounds);
        for (int32_t y = 0; y < 13; ++y)
            for (int32_t x = 0; x < 6; ++x)
                for (int32_t c = 0; c < channels; ++c)
                    ASSERT_FLOAT_EQ(rastersamples::getFloat(r, x, y, c), 0.5f + 0.125f * float(c));
    }
}

TEST_F(MemoryTest, GaussianKernelsAreReusedUntilTheRadiusChanges)
{
    Raster r(12, 12, 1, 1);
    rastersamples::fillRandom(r, 60, 255);
    Blur blur;
    blur.setMode(Blur::Gaussian);
    blur.setRadius(3, 2); // stored 6 and 4: half-radii 3 and 2
    blur.apply(r, r.bounds);
    ASSERT_EQ(blur.kernelsX().size(), 4u);
    ASSERT_EQ(blur.kernelsY().size(), 3u);
    // Kept as plain pointers to compare addresses: the same address after another apply means that
    // the kernel was not built again.
    const BlurKernel *x = blur.kernelsX()[3].get();
    const BlurKernel *y = blur.kernelsY()[2].get();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->radius, 3.0f);
    EXPECT_EQ(y->radius, 2.0f);

    blur.apply(r, r.bounds);
    EXPECT_EQ(blur.kernelsX()[3].get(), x);
    EXPECT_EQ(blur.kernelsY()[2].get(), y);

    // Stored 8 gives ceil(8 / 2) + 1 = 5 entries, all empty, since the X cache is made anew. The
    // old X pointer is not used from here on.
    EXPECT_TRUE(blur.setRadius(4, 2));
    EXPECT_EQ(blur.kernelsY()[2].get(), y) << "the unchanged axis keeps its kernels";
    EXPECT_EQ(blur.kernelsX().size(), 5u);
    EXPECT_TRUE(std::all_of(blur.kernelsX().begin(), blur.kernelsX().end(), [](const auto &k) { return !k; }));

    // Emptied caches are grown again as the passes need them.
    blur.clearKernels();
    EXPECT_TRUE(blur.kernelsX().empty());
    EXPECT_TRUE(blur.kernelsY().empty());
    blur.apply(r, r.bounds);
    // The cache has its full length again although the radius was not set again, and the entry for
    // half-radius 4 has been rebuilt.
    ASSERT_EQ(blur.kernelsX().size(), 5u);
    EXPECT_TRUE(blur.kernelsX()[4]);
}

// A rectangle narrower than the stored radius uses its width: stored 8 over 3 pixels gives
// half-radius 1.5, the kernel of index 1 built for radius 1.5.
TEST_F(MemoryTest, NarrowRectangleLimitsTheRadius)
{
    Raster r(10, 4, 1, 1);
    rastersamples::fillRandom(r, 61, 255);
    Blur blur;
    blur.setMode(Blur::Gaussian);
    blur.setRadius(4, 0);
    // The rectangle spans the columns 2 to 4, which is 3 pixels, while the raster itself is 10
    // wide; the limit has to come from the rectangle.
    blur.apply(r, Rect(0, 2, 4, 5));
    // The length still follows the stored radius, ceil(8 / 2) + 1 = 5, so a later call with a
    // wider rectangle finds its entry without a new cache.
    ASSERT_EQ(blur.kernelsX().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bool(blur.kernelsX()[i]), i == 1) << "entry " << i;
    }
    // The index is the truncated half-radius while the kernel keeps the fraction: 1.5 is stored at
    // index 1 and has 2 * 1 + 1 = 3 taps.
    EXPECT_EQ(blur.kernelsX()[1]->radius, 1.5f);
    EXPECT_EQ(blur.kernelsX()[1]->taps.size(), 3u);
}

} // namespace
