#include "imaging/imagescaler.h"
#include "imaging/rasterref.h"
#include "rastersamples.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kv::ImageScaler;
using kv::Raster;
using kv::Rect;
using rastersamples::get;
using rastersamples::set;

struct Format {
    int32_t channels, bytesPerChannel;
};

const Format formats[] = {{1, 1}, {4, 1}, {1, 2}, {4, 2}};

std::string formatName(const Format &f)
{
    return std::to_string(f.channels) + "x" + std::to_string(8 * f.bytesPerChannel);
}

// Distinct non-zero sample values per column, row and channel, within 8 bits for pictures of up
// to 8 columns by 7 rows.
uint32_t codedValue(int32_t x, int32_t y, int32_t c) { return uint32_t((x * 8 + y) * 4 + c + 1); }

void fillCoded(Raster &r)
{
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            for (int32_t c = 0; c < r.channels; ++c)
                set(r, x, y, c, codedValue(x, y, c));
}

struct PointCase {
    const char *name;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
    std::vector<int32_t> columns, rows; // source column / row of each destination column / row
};

const PointCase pointCases[] = {
    {"same_size_copies", 3, 2, 3, 2, {0, 1, 2}, {0, 1}},
    {"enlarge_4_to_8_repeats", 4, 1, 8, 1, {0, 0, 1, 1, 2, 2, 3, 3}, {0}},
    {"shrink_8_to_4_picks_odd", 8, 1, 4, 1, {1, 3, 5, 7}, {0}},
    {"enlarge_3_to_7", 3, 1, 7, 1, {0, 0, 1, 1, 1, 2, 2}, {0}},
    {"rows_4_to_8", 1, 4, 1, 8, {0}, {0, 0, 1, 1, 2, 2, 3, 3}},
    {"rows_8_to_4", 2, 8, 2, 4, {0, 1}, {1, 3, 5, 7}},
    {"both_axes", 4, 8, 8, 4, {0, 0, 1, 1, 2, 2, 3, 3}, {1, 3, 5, 7}},
};

class PointSampling : public MemoryTest, public ::testing::WithParamInterface<PointCase> {};

// Mode 4 picks whole pixels (every channel, in order) through the column and row maps, in every
// pixel format.
TEST_P(PointSampling, PicksPixelsThroughTheMaps)
{
    const PointCase &c = GetParam();
    for (const Format &f : formats) {
        SCOPED_TRACE(formatName(f));
        Raster src(c.srcWidth, c.srcHeight, f.channels, f.bytesPerChannel);
        Raster dst(c.dstWidth, c.dstHeight, f.channels, f.bytesPerChannel);
        fillCoded(src);
        rastersamples::fillBytes(dst, 0);
        ImageScaler::scale(src, src.bounds, dst, dst.bounds, 4);
        for (int32_t y = 0; y < c.dstHeight; ++y)
            for (int32_t x = 0; x < c.dstWidth; ++x)
                for (int32_t ch = 0; ch < f.channels; ++ch)
                    ASSERT_EQ(get(dst, x, y, ch), codedValue(c.columns[size_t(x)], c.rows[size_t(y)], ch))
                        << "pixel " << x << "," << y << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PointSampling, ::testing::ValuesIn(pointCases), CaseName());

struct CopyCase {
    const char *name;
    int32_t mode;
    Rect srcRect, dstRect; // top, left, bottom, right
};

// At exact scale 1 the point modes and the coerced triangle copy pixels unchanged.
const CopyCase copyCases[] = {
    {"mode0_whole", 0, Rect(0, 0, 9, 11), Rect(0, 0, 9, 11)}, {"mode4_whole", 4, Rect(0, 0, 9, 11), Rect(0, 0, 9, 11)},
    {"mode4_moved", 4, Rect(1, 2, 6, 9), Rect(3, 0, 8, 7)},   {"mode1_whole", 1, Rect(0, 0, 9, 11), Rect(0, 0, 9, 11)},
    {"mode1_moved", 1, Rect(2, 3, 9, 10), Rect(0, 1, 7, 8)},
};

class ScaleOneCopy : public MemoryTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ScaleOneCopy, CopiesTheRectangleAndNothingElse)
{
    const CopyCase &c = GetParam();
    for (const Format &f : formats) {
        SCOPED_TRACE(formatName(f));
        Raster src(11, 9, f.channels, f.bytesPerChannel);
        Raster dst(11, 9, f.channels, f.bytesPerChannel);
        rastersamples::fillRandom(src, 7, f.bytesPerChannel == 1 ? 255 : 32768);
        rastersamples::fillBytes(dst, 0x5A);
        ImageScaler::scale(src, c.srcRect, dst, c.dstRect, c.mode);
        for (int32_t y = 0; y < dst.height; ++y)
            for (int32_t x = 0; x < dst.width; ++x)
                for (int32_t ch = 0; ch < f.channels; ++ch) {
                    const uint32_t untouched = f.bytesPerChannel == 1 ? 0x5Au : 0x5A5Au;
                    const uint32_t expected = c.dstRect.contains(x, y)
                        ? get(src, x - c.dstRect.left + c.srcRect.left, y - c.dstRect.top + c.srcRect.top, ch)
                        : untouched;
                    ASSERT_EQ(get(dst, x, y, ch), expected) << "pixel " << x << "," << y;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScaleOneCopy, ::testing::ValuesIn(copyCases), CaseName());

// Mode 5 at equal picture sizes smooths with the cubic B-spline. A 16-bit column of 16384 (1.0 in
// the weights' fixed point) comes out as the weights themselves: the source sample at offset -1,
// 0 and +1 of an output weighs 2731, 10923 and 2730.
TEST_F(MemoryTest, ModeFiveAtEqualSizesWeighsNeighboursByTheCubicTable)
{
    Raster src(11, 5, 1, 2), dst(11, 5, 1, 2);
    rastersamples::fillBytes(src, 0);
    for (int32_t y = 0; y < 5; ++y)
        set(src, 5, y, 0, 16384);
    ImageScaler::scale(src, src.bounds, dst, dst.bounds, 5);
    for (int32_t y = 0; y < 5; ++y) {
        EXPECT_EQ(get(dst, 6, y), 2731u) << "output right of the line: its offset -1 sample";
        EXPECT_EQ(get(dst, 5, y), 10923u);
        EXPECT_EQ(get(dst, 4, y), 2730u) << "output left of the line: its offset +1 sample";
        EXPECT_EQ(get(dst, 3, y), 0u);
        EXPECT_EQ(get(dst, 7, y), 0u);
    }
}

// Against a double-precision separable convolution with the same weights, on both axes, away
// from the edges. The fixed-point passes round twice: 1 level of tolerance.
TEST_F(MemoryTest, ModeFiveSmoothsBothAxesLikeTheReferenceConvolution)
{
    for (const int32_t channels : {1, 4}) {
        Raster src(16, 14, channels, 1), dst(16, 14, channels, 1);
        rastersamples::fillRandom(src, 99, 255);
        ImageScaler::scale(src, src.bounds, dst, dst.bounds, 5);
        const double w[3] = {2731 / 16384.0, 10923 / 16384.0, 2730 / 16384.0}; // offsets -1, 0, +1
        for (int32_t y = 2; y < 12; ++y)
            for (int32_t x = 2; x < 14; ++x)
                for (int32_t c = 0; c < channels; ++c) {
                    double v = 0.0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            v += w[dy + 1] * w[dx + 1] * get(src, x + dx, y + dy, c);
                    ASSERT_NEAR(double(get(dst, x, y, c)), v, 1.0) << x << "," << y << " channel " << c;
                }
    }
}

// The filters of mode 5 follow the picture sizes, not the rectangles: a smaller destination
// picture selects the triangle, which at rectangle scale 1 is coerced to a plain copy.
TEST_F(MemoryTest, ModeFiveChoosesByPictureSize)
{
    Raster src(16, 16, 1, 1);
    rastersamples::fillRandom(src, 3, 255);
    const Rect part(0, 0, 8, 8);

    Raster smaller(8, 8, 1, 1);
    ImageScaler::scale(src, part, smaller, part, 5);
    Raster same(16, 16, 1, 1);
    rastersamples::fillBytes(same, 0);
    ImageScaler::scale(src, part, same, part, 5);

    int32_t differing = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(get(smaller, x, y), get(src, x, y)) << "triangle at scale 1 copies";
            differing += get(same, x, y) != get(src, x, y);
        }
    EXPECT_GT(differing, 32) << "cubic at scale 1 smooths";
}

struct FilteredCase {
    const char *name;
    int32_t mode;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

const FilteredCase filteredCases[] = {
    {"triangle_shrink_half", 1, 20, 16, 10, 8}, {"triangle_enlarge_double", 1, 7, 6, 14, 12},
    {"cubic_shrink_third", 2, 21, 18, 7, 6},    {"cubic_enlarge_uneven", 3, 5, 7, 13, 11},
    {"mode5_mixed", 5, 12, 6, 5, 15},           {"cubic_wide_to_tall", 2, 24, 3, 4, 19},
};

class FilteredModes : public MemoryTest, public ::testing::WithParamInterface<FilteredCase> {};

// A full-scale picture stays full scale and a constant one constant: weights sum to 1 on each
// axis and every result is limited to 255 (8-bit) or 32768 (16-bit), whichever pass runs first.
TEST_P(FilteredModes, ConstantPicturesStayConstantAndFullScaleIsTheTop)
{
    const FilteredCase &c = GetParam();
    for (const Format &f : formats) {
        const uint32_t top = f.bytesPerChannel == 1 ? 255 : 32768;
        // 16-bit samples above the full scale are clamped to it. Between the passes 16-bit
        // values are carried in 13 bits, so a constant survives exactly when it is a multiple of 4.
        for (const uint32_t value :
             {top, f.bytesPerChannel == 1 ? 100u : 65535u, f.bytesPerChannel == 1 ? 1u : 12344u}) {
            SCOPED_TRACE(formatName(f) + " value " + std::to_string(value));
            Raster src(c.srcWidth, c.srcHeight, f.channels, f.bytesPerChannel);
            Raster dst(c.dstWidth, c.dstHeight, f.channels, f.bytesPerChannel);
            for (int32_t y = 0; y < src.height; ++y)
                for (int32_t x = 0; x < src.width; ++x)
                    for (int32_t ch = 0; ch < f.channels; ++ch)
                        set(src, x, y, ch, value);
            rastersamples::fillBytes(dst, 0);
            ImageScaler::scale(src, src.bounds, dst, dst.bounds, c.mode);
            const uint32_t expected = std::min(value, top);
            for (int32_t y = 0; y < dst.height; ++y)
                for (int32_t x = 0; x < dst.width; ++x)
                    for (int32_t ch = 0; ch < f.channels; ++ch)
                        ASSERT_EQ(get(dst, x, y, ch), expected) << "pixel " << x << "," << y;
        }
    }
}

// Random full-range pictures never produce a result above the top, and the 4-channel loops
// filter each channel as the 1-channel loops filter a picture of that channel alone.
TEST_P(FilteredModes, ChannelsAreFilteredIndependentlyWithinRange)
{
    const FilteredCase &c = GetParam();
    for (const int32_t bytes : {1, 2}) {
        const uint32_t top = bytes == 1 ? 255 : 32768;
        Raster src(c.srcWidth, c.srcHeight, 4, bytes), dst(c.dstWidth, c.dstHeight, 4, bytes);
        rastersamples::fillRandom(src, 11, bytes == 1 ? 255 : 65535);
        ImageScaler::scale(src, src.bounds, dst, dst.bounds, c.mode);
        for (int32_t ch = 0; ch < 4; ++ch) {
            Raster plane(c.srcWidth, c.srcHeight, 1, bytes), planeOut(c.dstWidth, c.dstHeight, 1, bytes);
            for (int32_t y = 0; y < src.height; ++y)
                for (int32_t x = 0; x < src.width; ++x)
                    set(plane, x, y, 0, get(src, x, y, ch));
            ImageScaler::scale(plane, plane.bounds, planeOut, planeOut.bounds, c.mode);
            for (int32_t y = 0; y < dst.height; ++y)
                for (int32_t x = 0; x < dst.width; ++x) {
                    ASSERT_LE(get(dst, x, y, ch), top);
                    ASSERT_EQ(get(dst, x, y, ch), get(planeOut, x, y)) << "channel " << ch << " at " << x << "," << y;
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FilteredModes, ::testing::ValuesIn(filteredCases), CaseName());

// A kernel with negative lobes rings at a step: the overshoot is clamped at the top and the
// undershoot at 0, instead of wrapping round to the other end of the range.
TEST_F(MemoryTest, RingingOfNegativeLobesIsClampedNotWrapped)
{
    for (const Format &f : {Format{1, 1}, Format{1, 2}}) {
        SCOPED_TRACE(formatName(f));
        const uint32_t top = f.bytesPerChannel == 1 ? 255 : 32768;
        Raster src(8, 3, 1, f.bytesPerChannel), dst(24, 3, 1, f.bytesPerChannel);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 8; ++x)
                set(src, x, y, 0, x < 4 ? 0 : top);
        ImageScaler::ImageReadInterface in(src);
        ImageScaler::ImageWriteInterface out(dst);
        ImageScaler::zoom(in, ImageScaler::Window{0, 0, 7, 2}, out, ImageScaler::Window{0, 0, 23, 2},
                          ImageScaler::findFilter("mitchell"), ImageScaler::findFilter("point"));
        for (int32_t x = 0; x < 24; ++x) {
            if (x < 12) {
                EXPECT_LE(get(dst, x, 1), top / 2) << "dark side at " << x;
            } else {
                EXPECT_GE(get(dst, x, 1), top / 2) << "bright side at " << x;
            }
            EXPECT_LE(get(dst, x, 1), top);
        }
        EXPECT_EQ(get(dst, 0, 1), 0u);
        EXPECT_EQ(get(dst, 23, 1), top);
    }
}

// The same for the path that filters along x first and carries signed intermediate lines: with
// x shrunk and y enlarged it is the cheaper order (fewer x-filtered lines than destination rows
// to sum down), so it is the one taken here. Its final pass clamps the undershoot at 0 and the
// overshoot at the top as the other order does.
TEST_F(MemoryTest, RingingOfNegativeLobesIsClampedInTheXFirstPass)
{
    for (const Format &f : {Format{1, 1}, Format{1, 2}, Format{4, 1}}) {
        SCOPED_TRACE(formatName(f));
        const uint32_t top = f.bytesPerChannel == 1 ? 255 : 32768;
        Raster src(32, 8, f.channels, f.bytesPerChannel), dst(16, 24, f.channels, f.bytesPerChannel);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 32; ++x)
                for (int32_t c = 0; c < f.channels; ++c)
                    set(src, x, y, c, x < 16 ? 0 : top);
        ImageScaler::ImageReadInterface in(src);
        ImageScaler::ImageWriteInterface out(dst);
        const ImageScaler::Filter *mitchell = ImageScaler::findFilter("mitchell");
        ImageScaler::zoom(in, ImageScaler::Window{0, 0, 31, 7}, out, ImageScaler::Window{0, 0, 15, 23}, mitchell,
                          mitchell);
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 16; ++x)
                for (int32_t c = 0; c < f.channels; ++c) {
                    const uint32_t v = get(dst, x, y, c);
                    ASSERT_LE(v, top) << x << "," << y;
                    if (x < 8)
                        ASSERT_LE(v, top / 2) << "dark side at " << x << "," << y;
                    else
                        ASSERT_GE(v, top / 2) << "bright side at " << x << "," << y;
                }
        EXPECT_EQ(get(dst, 0, 12), 0u);
        EXPECT_EQ(get(dst, 15, 12), top);
    }
}

struct ClipCase {
    const char *name;
    int32_t mode;
    int32_t srcSize;
    Rect srcRect;
    int32_t dstSize;
    Rect dstRect;
};

// Rectangles reaching past their rasters are clipped: the part inside is what an unclipped call
// into a larger picture produces there, and nothing outside the rasters is read or written.
const ClipCase clipCases[] = {
    {"point_source_past_the_raster", 4, 4, Rect(0, 0, 8, 8), 8, Rect(0, 0, 8, 8)},
    {"point_destination_before_the_raster", 4, 8, Rect(0, 0, 8, 8), 4, Rect(-2, -3, 6, 5)},
    {"point_enlarging_past_both", 4, 6, Rect(-2, 1, 9, 8), 10, Rect(-3, -4, 13, 12)},
    {"cubic_destination_past_the_raster", 2, 8, Rect(0, 0, 8, 8), 10, Rect(4, 5, 20, 21)},
    {"triangle_source_before_the_raster", 1, 10, Rect(-5, -5, 10, 10), 8, Rect(0, 0, 8, 8)},
    {"triangle_shrinking_past_both", 1, 12, Rect(-6, 2, 20, 30), 9, Rect(-2, -1, 7, 12)},
    {"triangle_whole_int32_range_source", 1, 6, Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 6, Rect(0, 0, 6, 6)},
};

class Clipping : public MemoryTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(Clipping, InsideMatchesAnUnclippedCallAndOutsideIsUntouched)
{
    const ClipCase &c = GetParam();
    const int32_t pad = 40;
    for (const Format &f : formats) {
        SCOPED_TRACE(formatName(f));
        const uint32_t untouched = f.bytesPerChannel == 1 ? 0xC3u : 0xC3C3u;
        Raster src(c.srcSize, c.srcSize, f.channels, f.bytesPerChannel);
        rastersamples::fillRandom(src, 5, f.bytesPerChannel == 1 ? 255 : 32768);
        Raster dst(c.dstSize, c.dstSize, f.channels, f.bytesPerChannel);
        rastersamples::fillBytes(dst, 0xC3);
        ImageScaler::scale(src, c.srcRect, dst, c.dstRect, c.mode);

        // The same call into a destination large enough to hold the whole rectangle, moved by
        // the padding.
        Raster big(c.dstSize + 2 * pad, c.dstSize + 2 * pad, f.channels, f.bytesPerChannel);
        rastersamples::fillBytes(big, 0xC3);
        ImageScaler::ImageReadInterface in(src);
        ImageScaler::ImageWriteInterface out(big);
        const Rect shifted(c.dstRect.top + pad, c.dstRect.left + pad, c.dstRect.bottom + pad, c.dstRect.right + pad);
        ImageScaler::scaleBuffer(in, c.srcRect, out, shifted, c.mode);

        for (int32_t y = 0; y < c.dstSize; ++y)
            for (int32_t x = 0; x < c.dstSize; ++x)
                for (int32_t ch = 0; ch < f.channels; ++ch) {
                    const uint32_t v = get(dst, x, y, ch);
                    if (!c.dstRect.contains(x, y)) {
                        ASSERT_EQ(v, untouched) << "outside the rectangle at " << x << "," << y;
                    } else {
                        // Point sampling is exact. Filtered, the pass order follows the clipped
                        // window sizes, and the two orders round apart: by a level of 8 bits, or
                        // by the 2 bits a 16-bit value loses while carried between the passes.
                        const int32_t tolerance = c.mode == 4 ? 0 : f.bytesPerChannel == 1 ? 1 : 4;
                        ASSERT_NEAR(double(v), double(get(big, x + pad, y + pad, ch)), tolerance)
                            << "inside at " << x << "," << y;
                    }
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Clipping, ::testing::ValuesIn(clipCases), CaseName());

// The destination pixels beyond the reach of the clipped source stay as they were.
TEST_F(MemoryTest, DestinationBeyondTheClippedSourceIsUntouched)
{
    Raster src(4, 4, 1, 1), dst(8, 8, 1, 1);
    fillCoded(src);
    rastersamples::fillBytes(dst, 0xEE);
    ImageScaler::scale(src, Rect(0, 0, 8, 8), dst, dst.bounds, 4);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(get(dst, x, y), x < 4 && y < 4 ? codedValue(x, y, 0) : 0xEEu) << x << "," << y;
}

struct RefusedCase {
    const char *name;
    int32_t srcChannels, srcBytes, dstChannels, dstBytes, mode;
    Rect srcRect, dstRect;
};

// Calls the scaler cannot serve write nothing (and read nothing they should not).
const RefusedCase refusedCases[] = {
    {"unknown_mode", 1, 1, 1, 1, 7, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"negative_mode", 4, 1, 4, 1, -1, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"three_channels", 3, 1, 3, 1, 2, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"float_samples", 1, 4, 1, 4, 4, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"eight_bit_into_sixteen_bit", 4, 1, 4, 2, 4, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"sixteen_bit_into_eight_bit", 1, 2, 1, 1, 1, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"one_channel_into_four", 1, 1, 4, 1, 4, Rect(0, 0, 6, 6), Rect(0, 0, 6, 6)},
    {"empty_source_rectangle", 1, 1, 1, 1, 4, Rect(2, 2, 2, 5), Rect(0, 0, 6, 6)},
    {"inverted_destination", 1, 1, 1, 1, 2, Rect(0, 0, 6, 6), Rect(5, 5, 1, 1)},
    {"source_outside_the_raster", 1, 1, 1, 1, 2, Rect(10, 10, 20, 20), Rect(0, 0, 6, 6)},
    {"destination_outside_the_raster", 4, 2, 4, 2, 2, Rect(0, 0, 6, 6), Rect(-20, -20, -10, -10)},
    {"extreme_rectangles", 1, 1, 1, 1, 1, Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
     Rect(INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX)},
};

class RefusedCalls : public MemoryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCalls, WriteNothing)
{
    const RefusedCase &c = GetParam();
    Raster src(6, 6, c.srcChannels, c.srcBytes), dst(6, 6, c.dstChannels, c.dstBytes);
    rastersamples::fillBytes(src, 0x11);
    rastersamples::fillBytes(dst, 0x77);
    ImageScaler::scale(src, c.srcRect, dst, c.dstRect, c.mode);
    for (size_t i = 0; i < dst.byteCount(); ++i)
        ASSERT_EQ(dst.buffer[i], 0x77) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedCalls, ::testing::ValuesIn(refusedCases), CaseName());

TEST_F(MemoryTest, UndefinedWindowAndMissingFiltersWriteNothing)
{
    Raster src(4, 4, 1, 1), dst(4, 4, 1, 1);
    rastersamples::fillBytes(src, 1);
    rastersamples::fillBytes(dst, 9);
    ImageScaler::ImageReadInterface in(src);
    ImageScaler::ImageWriteInterface out(dst);
    const ImageScaler::Filter *point = ImageScaler::findFilter("point");
    ImageScaler::zoom(in, ImageScaler::Window{0, 0, 3, 3}, out, ImageScaler::Window{ImageScaler::Undefined, 0, 3, 3},
                      point, point);
    ImageScaler::zoom(in, ImageScaler::Window{0, 0, 3, 3}, out, ImageScaler::Window{0, 0, 3, 3}, nullptr, point);
    for (size_t i = 0; i < dst.byteCount(); ++i)
        ASSERT_EQ(dst.buffer[i], 9) << "byte " << i;
}

// A reader over a 16-bit raster that presents it as 8-bit rows, converting while it reads.
class Read16to8 : public ImageScaler::ImageReadInterface {
public:
    using ImageReadInterface::ImageReadInterface;
    int32_t bytesPerChannel() const override { return 1; }
    void readRow(int32_t y, int32_t x, int32_t count, void *dst) override
    {
        auto *out = static_cast<uint8_t *>(dst);
        const uint8_t *in = raster->pixel(x, y);
        for (int32_t i = 0; i < count * raster->channels; ++i) {
            uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            out[i] = to8(v);
        }
    }
    static uint8_t to8(uint32_t v) { return uint8_t((std::min(v, 32768u) * 255 + 16384) / 32768); }
};

TEST_F(MemoryTest, ConvertingReaderWritesEightBitPixels)
{
    Raster src(8, 6, 4, 2);
    rastersamples::fillRandom(src, 21, 32768);
    Raster dst(16, 3, 4, 1);
    Read16to8 in(src);
    ImageScaler::ImageWriteInterface out(dst);
    ImageScaler::scaleBuffer(in, src.bounds, out, dst.bounds, 4);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 16; ++x)
            for (int32_t c = 0; c < 4; ++c)
                ASSERT_EQ(get(dst, x, y, c), Read16to8::to8(get(src, x / 2, 2 * y + 1, c)));

    // Filtered modes run in the 8-bit format of the reader too: same as scaling its 8-bit copy.
    Raster copy8(8, 6, 4, 1), expected(16, 3, 4, 1);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            for (int32_t c = 0; c < 4; ++c)
                set(copy8, x, y, c, Read16to8::to8(get(src, x, y, c)));
    ImageScaler::scaleBuffer(in, src.bounds, out, dst.bounds, 2);
    ImageScaler::scale(copy8, copy8.bounds, expected, expected.bounds, 2);
    EXPECT_TRUE(rastersamples::sameRows(dst, expected));
}

// Windows taller than 32767 rows: every destination row is produced in its place.
TEST_F(MemoryTest, WindowsOfMoreThan32767RowsAreProducedWhole)
{
    const int32_t rows = 40000;
    Raster src(1, rows / 2, 1, 1), dst(1, rows, 1, 1);
    for (int32_t y = 0; y < rows / 2; ++y)
        set(src, 0, y, 0, uint32_t(y % 251));
    ImageScaler::scale(src, src.bounds, dst, dst.bounds, 4);
    for (int32_t y = 0; y < rows; ++y)
        ASSERT_EQ(get(dst, 0, y), uint32_t((y / 2) % 251)) << "row " << y;

    // Filtered, onto the same raster in place: the row order spans the whole window.
    Raster flat(1, rows, 1, 2);
    for (int32_t y = 0; y < rows; ++y)
        set(flat, 0, y, 0, 20000);
    ImageScaler::scale(flat, Rect(0, 0, rows / 2, 1), flat, flat.bounds, 1);
    for (int32_t y = 0; y < rows; ++y)
        ASSERT_EQ(get(flat, 0, y), 20000u) << "row " << y;
}

// The pass-order cost of these windows is far beyond 32 bits; it must be compared, not wrapped.
TEST_F(MemoryTest, CostOfVeryLargeWindowsDoesNotOverflow)
{
    const int32_t n = 40000;
    Raster column(1, n, 1, 1), row(n, 1, 1, 1);
    for (int32_t y = 0; y < n; ++y)
        set(column, 0, y, 0, 200);
    ImageScaler::scale(column, column.bounds, row, row.bounds, 1);
    for (int32_t x = 0; x < n; ++x)
        ASSERT_EQ(get(row, x, 0), 200u) << "column " << x;
}

struct InPlaceCase {
    const char *name;
    int32_t mode;
    Rect srcRect, dstRect;
};

// Scaling a raster onto itself gives what scaling a copy of it gives: rows are produced in an
// order that reads each source row before it is overwritten.
const InPlaceCase inPlaceCases[] = {
    {"point_shift_down", 4, Rect(0, 0, 13, 16), Rect(3, 0, 16, 16)},
    {"point_shift_up", 4, Rect(3, 0, 16, 16), Rect(0, 0, 13, 16)},
    {"point_shift_right_and_down", 4, Rect(0, 0, 12, 12), Rect(4, 4, 16, 16)},
    {"point_shrink_to_top_left", 4, Rect(0, 0, 16, 16), Rect(0, 0, 8, 8)},
    {"point_shrink_to_bottom_right", 4, Rect(0, 0, 16, 16), Rect(8, 8, 16, 16)},
    {"point_shrink_to_middle", 4, Rect(0, 0, 16, 16), Rect(4, 4, 12, 12)},
    {"point_enlarge_from_top_left", 4, Rect(0, 0, 8, 8), Rect(0, 0, 16, 16)},
    {"point_enlarge_from_bottom", 4, Rect(8, 0, 16, 16), Rect(0, 0, 16, 16)},
    {"point_enlarge_from_middle", 4, Rect(5, 5, 11, 11), Rect(0, 0, 16, 16)},
    {"triangle_shift_down", 1, Rect(0, 0, 14, 16), Rect(2, 0, 16, 16)},
    {"triangle_shrink_to_middle", 1, Rect(0, 0, 16, 16), Rect(4, 4, 12, 12)},
    {"triangle_enlarge_from_bottom", 1, Rect(8, 0, 16, 16), Rect(0, 0, 16, 16)},
    {"cubic_shrink_to_top", 2, Rect(0, 0, 16, 16), Rect(0, 0, 8, 16)},
    {"cubic_shrink_to_bottom", 2, Rect(0, 0, 16, 16), Rect(8, 0, 16, 16)},
    {"cubic_enlarge_from_top", 2, Rect(0, 0, 8, 16), Rect(0, 0, 16, 16)},
    {"cubic_enlarge_from_middle", 3, Rect(4, 4, 12, 12), Rect(0, 0, 16, 16)},
    {"cubic_same_place", 2, Rect(0, 0, 16, 16), Rect(0, 0, 16, 16)},
};

class InPlace : public MemoryTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlace, MatchesScalingACopy)
{
    const InPlaceCase &c = GetParam();
    for (const Format &f : {Format{1, 1}, Format{4, 2}}) {
        SCOPED_TRACE(formatName(f));
        Raster r(16, 16, f.channels, f.bytesPerChannel);
        rastersamples::fillRandom(r, 17, f.bytesPerChannel == 1 ? 255 : 32768);
        kv::RasterRef original(r.clone());
        kv::RasterRef expected(r.clone());
        ImageScaler::scale(*original, c.srcRect, *expected, c.dstRect, c.mode);
        ImageScaler::scale(r, c.srcRect, r, c.dstRect, c.mode);
        EXPECT_TRUE(rastersamples::sameRows(r, *expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InPlace, ::testing::ValuesIn(inPlaceCases), CaseName());

TEST_F(MemoryTest, BottomUpAndPaddedRastersScaleLikePackedOnes)
{
    Raster packed(9, 7, 4, 1), bottomUp(9, 7, 4, 1, -64), out1(5, 11, 4, 1), out2(5, 11, 4, 1, -32);
    rastersamples::fillRandom(packed, 31, 255);
    for (int32_t y = 0; y < 7; ++y)
        std::memcpy(bottomUp.row(y), packed.row(y), packed.packedRowBytes());
    for (const int32_t mode : {2, 4}) {
        ImageScaler::scale(packed, packed.bounds, out1, out1.bounds, mode);
        ImageScaler::scale(bottomUp, bottomUp.bounds, out2, out2.bounds, mode);
        EXPECT_TRUE(rastersamples::sameRows(out1, out2)) << "mode " << mode;
    }
}

} // namespace
