#include "matting/spillparameters.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Colours are written (R, G, B, A) here; the raster keeps them as B, G, R, A.
struct Rgba {
    int32_t r, g, b, a;
    friend bool operator==(const Rgba &x, const Rgba &y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
};

std::ostream &operator<<(std::ostream &os, const Rgba &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

int32_t sample(const kv::Raster &r, int32_t x, int32_t y, int32_t c)
{
    const uint8_t *p = r.pixel(x, y);
    if (r.bytesPerChannel == 1)
        return p[c];
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    return v;
}

void setSample(kv::Raster &r, int32_t x, int32_t y, int32_t c, int32_t v)
{
    uint8_t *p = r.pixel(x, y);
    if (r.bytesPerChannel == 1) {
        p[c] = uint8_t(v);
    } else {
        const uint16_t s = uint16_t(v);
        std::memcpy(p + 2 * c, &s, 2);
    }
}

Rgba pixelAt(const kv::Raster &r, int32_t x, int32_t y)
{
    return {sample(r, x, y, 2), sample(r, x, y, 1), sample(r, x, y, 0), sample(r, x, y, 3)};
}

void fill(kv::Raster &r, const Rgba &c)
{
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            setSample(r, x, y, 0, c.b);
            setSample(r, x, y, 1, c.g);
            setSample(r, x, y, 2, c.r);
            setSample(r, x, y, 3, c.a);
        }
}

SpillParameters params(int mode, float amount, float range, float edge, bool enabled = true)
{
    SpillParameters p;
    p.mode = mode;
    p.amount = amount;
    p.range = range;
    p.edge = edge;
    p.enabled = enabled;
    return p;
}

constexpr int G = SpillParameters::kSpill_Green;
constexpr int B = SpillParameters::kSpill_Blue;

struct SpillCase {
    const char *name;
    int32_t bytesPerChannel;
    SpillParameters spill;
    Rgba in, out;
};

const SpillCase spillCases[] = {
    // Green: the excess of green over red goes.
    {"green_amount_1_brings_green_down_to_red", 1, params(G, 1.0f, 0, 0), {100, 180, 50, 255}, {100, 100, 50, 255}},
    {"green_amount_half_removes_half_the_excess", 1, params(G, 0.5f, 0, 0), {100, 180, 50, 255}, {100, 140, 50, 255}},
    {"green_not_above_red_is_unchanged", 1, params(G, 1.0f, 0, 0), {100, 90, 50, 255}, {100, 90, 50, 255}},
    // Blue: the excess of blue over green goes.
    {"blue_amount_1_brings_blue_down_to_green", 1, params(B, 1.0f, 0, 0), {50, 60, 200, 255}, {50, 60, 60, 255}},
    {"blue_16bit", 2, params(B, 1.0f, 0, 0), {5000, 6000, 20000, 32768}, {5000, 6000, 6000, 32768}},
    {"any_mode_but_green_is_blue", 1, params(7, 1.0f, 0, 0), {50, 60, 200, 255}, {50, 60, 60, 255}},
    // Range 0.1 is 26 samples at 8 bits and 3277 at 16 bits: one below that distance is the first
    // pixel treated, at that distance the pixel is left alone.
    {"range_26_samples_8bit_reaches", 1, params(G, 1.0f, 0.1f, 0), {100, 75, 50, 255}, {100, 74, 50, 255}},
    {"range_26_samples_8bit_stops", 1, params(G, 1.0f, 0.1f, 0), {100, 74, 50, 255}, {100, 74, 50, 255}},
    {"range_3277_samples_16bit_reaches",
     2,
     params(G, 1.0f, 0.1f, 0),
     {20000, 16724, 0, 32768},
     {20000, 16723, 0, 32768}},
    {"range_3277_samples_16bit_stops", 2, params(G, 1.0f, 0.1f, 0), {20000, 16723, 0, 32768}, {20000, 16723, 0, 32768}},
    // A full range at 16 bits is 32768 samples, which must not wrap to a negative value.
    {"full_range_16bit_does_not_wrap", 2, params(G, 1.0f, 1.0f, 0), {20000, 10000, 0, 32768}, {20000, 0, 0, 32768}},
    // The excess is clamped to full scale before it is scaled by the amount.
    {"excess_clamped_to_full_scale_8bit", 1, params(G, 0.5f, 1.0f, 0), {0, 255, 0, 255}, {0, 127, 0, 255}},
    {"excess_clamped_to_full_scale_16bit", 2, params(G, 0.5f, 1.0f, 0), {0, 32768, 0, 32768}, {0, 16384, 0, 32768}},
    // Edge lift: each colour channel gains (F - A) x q / F x edge.
    {"edge_lifts_semi_transparent_8bit", 1, params(B, 0, 0, 0.3f), {10, 20, 30, 128}, {22, 32, 42, 128}},
    {"edge_lifts_semi_transparent_16bit",
     2,
     params(B, 0, 0, 0.3f),
     {1000, 2000, 3000, 16384},
     {2638, 3638, 4638, 16384}},
    {"edge_and_excess_together", 1, params(G, 1.0f, 0, 0.3f), {100, 180, 50, 128}, {112, 112, 62, 128}},
    {"lift_clamps_at_255", 1, params(B, 0, 0, 1.0f), {250, 250, 250, 1}, {255, 255, 255, 1}},
    {"lift_clamps_at_32768", 2, params(B, 0, 0, 1.0f), {32000, 32000, 32000, 1}, {32768, 32768, 32768, 1}},
    {"opaque_pixel_gets_no_lift", 1, params(B, 0, 0, 1.0f), {10, 20, 30, 255}, {10, 20, 30, 255}},
    // Nothing to do.
    {"alpha_0_never_changes_8bit", 1, params(G, 1.0f, 1.0f, 1.0f), {10, 250, 10, 0}, {10, 250, 10, 0}},
    {"alpha_0_never_changes_16bit", 2, params(B, 1.0f, 1.0f, 1.0f), {10, 20, 30000, 0}, {10, 20, 30000, 0}},
    {"amount_and_edge_0_inactive_whatever_the_range",
     1,
     params(G, 0, 1.0f, 0),
     {100, 180, 50, 255},
     {100, 180, 50, 255}},
    {"disabled_changes_nothing", 2, params(G, 1.0f, 0, 1.0f, false), {100, 18000, 50, 100}, {100, 18000, 50, 100}},
};

class Spill : public MemoryTest, public ::testing::WithParamInterface<SpillCase> {};

// A 5 x 4 raster with padded rows, every pixel the case's input; the rectangle covers columns 1 to
// 3 of rows 1 and 2. Only those pixels may change, and the row padding never.
TEST_P(Spill, ChangesOnlyTheRectangle)
{
    const SpillCase &c = GetParam();
    const int32_t w = 5, h = 4, pad = 6;
    const int32_t stride = w * 4 * c.bytesPerChannel + pad;
    std::vector<uint8_t> block(size_t(stride) * h, 0xA5);
    kv::Raster raster(w, h, 4, c.bytesPerChannel, stride, block.data());
    fill(raster, c.in);
    const kv::Rect rect(1, 1, 3, 4);

    c.spill.apply(raster, rect);

    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x)
            EXPECT_EQ(pixelAt(raster, x, y), rect.contains(x, y) ? c.out : c.in) << "at " << x << ", " << y;
        for (int32_t i = 0; i < pad; ++i)
            EXPECT_EQ(raster.row(y)[w * 4 * c.bytesPerChannel + i], 0xA5) << "padding of row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Spill, ::testing::ValuesIn(spillCases), CaseName());

struct ClipCase {
    const char *name;
    int32_t stride; // 0 packed, negative bottom-up
    kv::Rect rect;
    kv::Rect changed; // the part of rect inside the raster
};

const ClipCase clipCases[] = {
    {"overhangs_every_side", 0, {-2, -3, 10, 10}, {0, 0, 3, 4}},
    {"overhangs_bottom_right", 0, {1, 2, 100, 100}, {1, 2, 3, 4}},
    {"overhangs_top_left_bottom_up", -16, {-5, -5, 2, 1}, {0, 0, 2, 1}},
    {"wholly_outside", 0, {3, 0, 9, 4}, {}},
    {"wholly_left", 0, {0, -8, 3, 0}, {}},
    {"inverted", 0, {2, 3, 1, 1}, {}},
};

class SpillClip : public MemoryTest, public ::testing::WithParamInterface<ClipCase> {};

// The pixel block is exactly the raster's size, so a write past it is caught by the address
// sanitizer as well as by the comparison.
TEST_P(SpillClip, RectangleIsClippedToTheRaster)
{
    const ClipCase &c = GetParam();
    const int32_t w = 4, h = 3;
    const Rgba in{100, 180, 50, 255}, out{100, 100, 50, 255};
    auto block = std::make_unique<uint8_t[]>(size_t(w) * 4 * h);
    kv::Raster raster(w, h, 4, 1, c.stride, block.get());
    fill(raster, in);

    params(G, 1.0f, 0, 0).apply(raster, c.rect);

    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            EXPECT_EQ(pixelAt(raster, x, y), c.changed.contains(x, y) ? out : in) << "at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(Table, SpillClip, ::testing::ValuesIn(clipCases), CaseName());

// Only four channels of 1 or 2 bytes are pixels the kernels understand; walking any other raster
// four samples at a time would run past its rows. Each raster here has exactly its own size.
using SpillFormat = MemoryTest;

// A range outside 0..1 (the dialog offers no more, a stored setting may hold anything) acts as
// the nearest end, NaN as 0: converted as it stands it would not fit the integer range value.
TEST_F(SpillFormat, RangesOutsideZeroToOneAreClamped)
{
    struct RangeCase {
        float range, asIf;
    };
    const RangeCase cases[] = {{7.0f, 1.0f},   {1e10f, 1.0f},     {INFINITY, 1.0f}, {-3.0f, 0.0f},
                               {-1e10f, 0.0f}, {-INFINITY, 0.0f}, {NAN, 0.0f}};
    // Pixels with green below, at and above red, so that every range value gives its own result.
    const Rgba pixels[] = {{200, 40, 30, 255}, {120, 120, 60, 255}, {60, 200, 90, 255}, {250, 0, 250, 255}};
    for (const int32_t bytes : {1, 2}) {
        for (const RangeCase &c : cases) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, range " << c.range);
            kv::Raster raster(4, 1, 4, bytes), expected(4, 1, 4, bytes);
            for (int32_t x = 0; x < 4; ++x) {
                const Rgba &p = pixels[x];
                const int32_t k = bytes == 1 ? 1 : 128;
                for (kv::Raster *r : {&raster, &expected}) {
                    setSample(*r, x, 0, 0, p.b * k);
                    setSample(*r, x, 0, 1, p.g * k);
                    setSample(*r, x, 0, 2, p.r * k);
                    setSample(*r, x, 0, 3, p.a * k);
                }
            }
            params(G, 0.8f, c.range, 0.3f).apply(raster, raster.bounds);
            params(G, 0.8f, c.asIf, 0.3f).apply(expected, expected.bounds);
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(pixelAt(raster, x, 0), pixelAt(expected, x, 0)) << "pixel " << x;
        }
    }
}

TEST_F(SpillFormat, OtherPixelFormatsAreLeftAlone)
{
    struct Format {
        int32_t channels, bytesPerChannel;
    };
    const Format formats[] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {4, 4}};
    const SpillParameters spill = params(G, 1.0f, 1.0f, 1.0f);
    for (const Format &f : formats) {
        kv::Raster raster(3, 2, f.channels, f.bytesPerChannel);
        std::memset(raster.buffer, 0x40, raster.byteCount());
        spill.apply(raster, raster.bounds);
        for (size_t i = 0; i < raster.byteCount(); ++i)
            ASSERT_EQ(raster.buffer[i], 0x40) << f.channels << " channels of " << f.bytesPerChannel << " bytes";
    }
}

// The formula written out pixel by pixel in its own order (truncate, then clamp), as the
// reference for the kernels over whole rows: these rows are wide enough for the vector form of
// the pixel loop and leave a remainder for its scalar tail. The comparison is exact; both sides
// do the same single-precision steps.
Rgba referencePixel(const Rgba &in, int32_t full, bool green, float amount, int32_t rangeValue, float edge)
{
    if (in.a == 0)
        return in;
    auto unit = [full](int32_t v) { return full == 255 ? float(v) / 255.0f : float(v) * 0.000030517578125f; };
    const float fr = 0.0f;
    const float fg = green ? unit(full) * amount : 0.0f;
    const float fb = green ? 0.0f : unit(full) * amount;
    const int32_t d = green ? rangeValue + in.g - in.r : rangeValue + in.b - in.g;
    const int32_t s = std::min(std::max(d, 0), full);
    float c[3] = {float(in.r) - float(s) * fr, float(in.g) - float(s) * fg, float(in.b) - float(s) * fb};
    if (edge != 0.0f) {
        const float lift = unit(full / 3) * edge;
        for (float &v : c)
            v += float(full - in.a) * lift;
    }
    int32_t out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = std::min(std::max(int32_t(std::trunc(c[i])), 0), full);
    return {out[0], out[1], out[2], in.a};
}

struct KernelCase {
    const char *name;
    int32_t bytesPerChannel;
    bool green;
    void (*kernel)(kv::Raster &, const kv::Rect &, float, int32_t, float);
};

const KernelCase kernelCases[] = {
    {"green_8", 1, true, suppressGreenSpill8},
    {"blue_8", 1, false, suppressBlueSpill8},
    {"green_16", 2, true, suppressGreenSpill16},
    {"blue_16", 2, false, suppressBlueSpill16},
};

class SpillKernel : public MemoryTest, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(SpillKernel, WholeRowsMatchTheFormula)
{
    const KernelCase &c = GetParam();
    const int32_t full = c.bytesPerChannel == 1 ? 255 : 32768;
    const int32_t w = 37, h = 6;
    kv::Raster raster(w, h, 4, c.bytesPerChannel);
    std::vector<Rgba> input;
    uint32_t state = 7;
    auto next = [&state](int32_t limit) {
        state = state * 1664525u + 1013904223u;
        return int32_t((state >> 8) % uint32_t(limit + 1));
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Every eighth pixel transparent, every eighth opaque, extremes of each channel included.
            const int32_t k = y * w + x;
            const int32_t a = k % 8 == 0 ? 0 : (k % 8 == 1 ? full : next(full));
            const Rgba px{k % 11 == 0 ? full : next(full), k % 13 == 0 ? full : next(full), k % 7 == 0 ? 0 : next(full),
                          a};
            input.push_back(px);
            setSample(raster, x, y, 0, px.b);
            setSample(raster, x, y, 1, px.g);
            setSample(raster, x, y, 2, px.r);
            setSample(raster, x, y, 3, px.a);
        }

    const struct {
        float amount;
        int32_t rangeValue;
        float edge;
    } settings[] = {{1.0f, 0, 0}, {0.7f, full / 10, 0.3f}, {0.25f, full, 1.0f}, {0, 0, 0.5f}};
    for (const auto &set : settings) {
        kv::Raster copy(w, h, 4, c.bytesPerChannel);
        copy.copyFrom(raster);
        c.kernel(copy, copy.bounds, set.amount, set.rangeValue, set.edge);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(pixelAt(copy, x, y),
                          referencePixel(input[size_t(y * w + x)], full, c.green, set.amount, set.rangeValue, set.edge))
                    << "at " << x << ", " << y << " amount " << set.amount << " range " << set.rangeValue << " edge "
                    << set.edge;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpillKernel, ::testing::ValuesIn(kernelCases), CaseName());

// The kernels are reachable on their own; one of the wrong depth leaves the raster alone.
TEST_F(SpillFormat, KernelOfTheWrongDepthLeavesTheRasterAlone)
{
    kv::Raster r8(2, 2, 4, 1), r16(2, 2, 4, 2);
    fill(r8, {100, 180, 50, 255});
    fill(r16, {50, 60, 200, 255});
    suppressGreenSpill16(r8, r8.bounds, 1.0f, 0, 0);
    suppressBlueSpill16(r8, r8.bounds, 1.0f, 0, 0);
    suppressGreenSpill8(r16, r16.bounds, 1.0f, 0, 0);
    suppressBlueSpill8(r16, r16.bounds, 1.0f, 0, 0);
    EXPECT_EQ(pixelAt(r8, 1, 1), (Rgba{100, 180, 50, 255}));
    EXPECT_EQ(pixelAt(r16, 1, 1), (Rgba{50, 60, 200, 255}));

    suppressGreenSpill8(r8, r8.bounds, 1.0f, 0, 0);
    suppressBlueSpill16(r16, r16.bounds, 1.0f, 0, 0);
    EXPECT_EQ(pixelAt(r8, 1, 1), (Rgba{100, 100, 50, 255}));
    EXPECT_EQ(pixelAt(r16, 1, 1), (Rgba{50, 60, 60, 255}));
}

TEST(SpillParametersRecord, DefaultsAreBlueFullAmountAndOff)
{
    const SpillParameters p;
    EXPECT_EQ(p.mode, SpillParameters::kSpill_Blue);
    EXPECT_EQ(p.amount, 1.0f);
    EXPECT_EQ(p.range, 0.0f);
    EXPECT_EQ(p.edge, 0.0f);
    EXPECT_FALSE(p.enabled);
    EXPECT_FALSE(p.isActive());
}

TEST(SpillParametersRecord, ActiveWhenEnabledWithAmountOrEdge)
{
    struct Row {
        bool enabled;
        float amount, range, edge;
        bool active;
    };
    const Row rows[] = {
        {true, 1.0f, 0, 0, true}, {true, 0, 0, 0.3f, true},      {true, 0, 1.0f, 0, false},
        {true, 0, 0, 0, false},   {false, 1.0f, 0, 1.0f, false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(params(G, r.amount, r.range, r.edge, r.enabled).isActive(), r.active)
            << "enabled " << r.enabled << " amount " << r.amount << " range " << r.range << " edge " << r.edge;
}

} // namespace
