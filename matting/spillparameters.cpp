#include "spillparameters.h"

#include <QtEndian>

#include <algorithm>

namespace {

// Per-depth constants and pixel access. Full scale is 255 for 8-bit and 32768 for 16-bit
// samples; the 16-bit path scales by the exact reciprocal 2^-15 rather than dividing.
//
// A pixel (B, G, R, A) is read and written as little-endian 32-bit words, one for 8-bit pixels
// and two for 16-bit ones, and split with shifts: the compiler turns a loop over whole words into
// vector code, which it does not do for a loop over separate samples with the alpha left out.
template <class Sample>
struct Depth;

template <>
struct Depth<uint8_t> {
    static constexpr int32_t full = 255;
    static float unit(int32_t v) { return float(v) / 255.0f; }

    static void read(const uint8_t *p, int32_t &b, int32_t &g, int32_t &r, int32_t &a)
    {
        const uint32_t w = qFromLittleEndian<uint32_t>(p);
        b = int32_t(w & 0xffu);
        g = int32_t((w >> 8) & 0xffu);
        r = int32_t((w >> 16) & 0xffu);
        a = int32_t(w >> 24);
    }
    static void write(uint8_t *p, uint32_t b, uint32_t g, uint32_t r, uint32_t a)
    {
        qToLittleEndian<uint32_t>(b | (g << 8) | (r << 16) | (a << 24), p);
    }
};

template <>
struct Depth<uint16_t> {
    static constexpr int32_t full = 32768;
    static float unit(int32_t v) { return float(v) * 0.000030517578125f; }

    static void read(const uint8_t *p, int32_t &b, int32_t &g, int32_t &r, int32_t &a)
    {
        const uint32_t bg = qFromLittleEndian<uint32_t>(p);
        const uint32_t ra = qFromLittleEndian<uint32_t>(p + 4);
        b = int32_t(bg & 0xffffu);
        g = int32_t(bg >> 16);
        r = int32_t(ra & 0xffffu);
        a = int32_t(ra >> 16);
    }
    static void write(uint8_t *p, uint32_t b, uint32_t g, uint32_t r, uint32_t a)
    {
        qToLittleEndian<uint32_t>(b | (g << 16), p);
        qToLittleEndian<uint32_t>(r | (a << 16), p + 4);
    }
};

enum class Key { Green, Blue };

struct KeyColor {
    int32_t r, g, b;
};

template <class Sample>
inline Sample toSample(float v)
{
    // Clamping before the conversion gives the same sample as truncating first and clamping
    // after, and never converts a value the integer type cannot hold. Written as the two
    // comparisons the processor's min and max instructions make, so they need no branches.
    constexpr float full = float(Depth<Sample>::full);
    v = v < full ? v : full;
    v = v > 0.0f ? v : 0.0f;
    return Sample(v);
}

// One formula for all four kernels: remove s = clamp(rangeValue + key - reference, 0, F) scaled
// by the key colour, then lift every colour channel by (F - A) times the edge strength. Pixels
// with A = 0 carry no colour anyone sees and are left as they are.
template <class Sample, Key key>
void suppressSpill(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge)
{
    // The pixel loop reads and writes four samples of this width per pixel; any other layout
    // would be walked past its rows.
    if (raster.isEmpty() || raster.channels != 4 || raster.bytesPerChannel != int32_t(sizeof(Sample)))
        return;
    const kv::Rect area = rect.intersected(raster.bounds);
    if (area.isEmpty())
        return;

    using D = Depth<Sample>;
    constexpr int32_t F = D::full;
    static constexpr KeyColor keyColor = key == Key::Green ? KeyColor{0, F, 0} : KeyColor{0, 0, F};

    const float fr = D::unit(keyColor.r) * amount;
    const float fg = D::unit(keyColor.g) * amount;
    const float fb = D::unit(keyColor.b) * amount;
    const int32_t q = (keyColor.r + keyColor.g + keyColor.b) / 3;
    // Without an edge the lift is 0, and adding (F - A) x 0 leaves every value exactly as it was:
    // the pixel loop needs no branch on it.
    const float lift = D::unit(q) * edge;

    const int32_t width = area.width();
    constexpr ptrdiff_t pixelBytes = 4 * ptrdiff_t(sizeof(Sample));
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint8_t *p = raster.pixel(area.left, y);
        for (int32_t x = 0; x < width; ++x, p += pixelBytes) {
            int32_t b, g, r, a;
            D::read(p, b, g, r, a);
            const int32_t d = key == Key::Green ? rangeValue + g - r : rangeValue + b - g;
            const float s = float(std::clamp(d, 0, F));
            const float up = float(F - a) * lift;
            const uint32_t bOut = toSample<Sample>(float(b) - s * fb + up);
            const uint32_t gOut = toSample<Sample>(float(g) - s * fg + up);
            const uint32_t rOut = toSample<Sample>(float(r) - s * fr + up);
            // Transparent pixels keep their samples; choosing rather than skipping keeps the loop
            // free of branches that depend on the image.
            const bool keep = a == 0;
            D::write(p, keep ? uint32_t(b) : bOut, keep ? uint32_t(g) : gOut, keep ? uint32_t(r) : rOut, uint32_t(a));
        }
    }
}

} // namespace

bool SpillParameters::isActive() const { return enabled && (amount != 0.0f || edge != 0.0f); }

void SpillParameters::apply(kv::Raster &raster, const kv::Rect &rect) const
{
    if (!isActive())
        return;
    const bool green = mode == kSpill_Green;
    // The range in samples is kept in a type that holds full scale: at 16 bits a range of 1 is
    // 32768, one more than a signed 16-bit value holds. A range outside 0..1 (or NaN) is clamped
    // first: converted as it stands it would not fit the integer.
    const float clampedRange = range > 0.0f ? (range < 1.0f ? range : 1.0f) : 0.0f;
    if (raster.bytesPerChannel == 1) {
        const int32_t rangeValue = int32_t(clampedRange * 255.0f + 0.5f);
        if (green)
            suppressGreenSpill8(raster, rect, amount, rangeValue, edge);
        else
            suppressBlueSpill8(raster, rect, amount, rangeValue, edge);
    } else if (raster.bytesPerChannel == 2) {
        const int32_t rangeValue = int32_t(clampedRange * 32768.0f + 0.5f);
        if (green)
            suppressGreenSpill16(raster, rect, amount, rangeValue, edge);
        else
            suppressBlueSpill16(raster, rect, amount, rangeValue, edge);
    }
}

void suppressGreenSpill8(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge)
{
    suppressSpill<uint8_t, Key::Green>(raster, rect, amount, rangeValue, edge);
}

void suppressBlueSpill8(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge)
{
    suppressSpill<uint8_t, Key::Blue>(raster, rect, amount, rangeValue, edge);
}

void suppressGreenSpill16(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge)
{
    suppressSpill<uint16_t, Key::Green>(raster, rect, amount, rangeValue, edge);
}

void suppressBlueSpill16(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge)
{
    suppressSpill<uint16_t, Key::Blue>(raster, rect, amount, rangeValue, edge);
}
