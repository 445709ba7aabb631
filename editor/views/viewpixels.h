#pragma once

#include "imaging/imagescaler.h"
#include "imaging/raster.h"
#include "imaging/rect.h"

#include <QColor>
#include <QRect>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

// Pixel rules shared by the trimap and edit views. Pixels are four bytes blue, green, red, alpha;
// colours are the display colours of the trimap codes, in the order of Trimap::colorTable
// (foreground, background, unknown, missing).
namespace viewpixels {

struct Entry {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
};
using EntryTable = std::array<Entry, 4>;

constexpr int kForegroundEntry = 0;
constexpr int kBackgroundEntry = 1;
constexpr int kUnknownEntry = 2;

inline EntryTable entriesOf(const std::array<QColor, 4> &colours)
{
    EntryTable table;
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = Entry{uint8_t(colours[i].blue()), uint8_t(colours[i].green()), uint8_t(colours[i].red())};
    return table;
}

// The entry of a non-zero code. Codes other than 255, 50 and 128 appear where point sampling
// below zoom 1 averages codes; they keep the entry of the last whole code met in the same pass
// (`previous`, which starts as the unknown entry: an averaged code is a mixture, so shown as
// unknown until a whole code says otherwise).
inline int entryOf(uint8_t code, int previous)
{
    switch (code) {
    case 255:
        return kForegroundEntry;
    case 50:
        return kBackgroundEntry;
    case 128:
        return kUnknownEntry;
    default:
        return previous;
    }
}

// Blending strength of an opacity: trunc(opacity x 255) in single precision, kept within 0..255
// so that the blend below cannot leave a byte's range.
inline uint32_t strengthOf(float opacity)
{
    const float s = opacity * 255.0f;
    if (!(s > 0.0f))
        return 0;
    if (s >= 255.0f)
        return 255;
    return uint32_t(s);
}

// A display colour over a pixel with strength a (0..255): each colour channel becomes
// (c x a + p x (255 - a)) / 255 and the alpha a + pA x (255 - a) / 255, which at a = 255 is the
// colour with alpha 255. Kept as lookup tables over the pixel's byte for every entry at one
// strength, so a pass over a view costs four lookups a pixel instead of the divisions.
class BlendTable {
public:
    BlendTable(const EntryTable &entries, uint32_t a) : m_strength(a)
    {
        const uint32_t rest = 255 - a;
        for (uint32_t v = 0; v < 256; ++v) {
            for (size_t e = 0; e < entries.size(); ++e) {
                m_colour[e][0][v] = uint8_t((entries[e].blue * a + v * rest) / 255);
                m_colour[e][1][v] = uint8_t((entries[e].green * a + v * rest) / 255);
                m_colour[e][2][v] = uint8_t((entries[e].red * a + v * rest) / 255);
            }
            m_alpha[v] = uint8_t(a + v * rest / 255);
        }
    }
    uint32_t strength() const { return m_strength; }
    void apply(uint8_t *p, size_t entry) const
    {
        const auto &c = m_colour[entry];
        p[0] = c[0][p[0]];
        p[1] = c[1][p[1]];
        p[2] = c[2][p[2]];
        p[3] = m_alpha[p[3]];
    }

private:
    uint32_t m_strength;
    std::array<std::array<std::array<uint8_t, 256>, 3>, 4> m_colour;
    std::array<uint8_t, 256> m_alpha;
};

// Marks the engine has not processed yet: half the display colour, alpha kept.
inline void tint(uint8_t *p, const Entry &c)
{
    p[0] = uint8_t((c.blue + p[0]) / 2);
    p[1] = uint8_t((c.green + p[1]) / 2);
    p[2] = uint8_t((c.red + p[2]) / 2);
}

// One-byte codes (trimap or paint marks) of an inclusive rectangle at the size of `target`: row
// copies at the rectangle's own size, point resampling otherwise, the same mapping the result's
// rendering uses so that codes and pixels line up. Parts of the rectangle off the raster read as 0.
inline void readCodes(const kv::Raster &codes, const QRect &rectangle, kv::Raster &target)
{
    const kv::Rect r = kv::Rect::fromQRect(rectangle);
    const kv::Rect inside = r.intersected(codes.bounds);
    if (inside != r)
        for (int32_t y = 0; y < target.height; ++y)
            std::memset(target.row(y), 0, target.packedRowBytes());
    if (inside.isEmpty() || codes.isEmpty())
        return;
    if (r.width() == target.width && r.height() == target.height) {
        const size_t bytes = size_t(inside.width());
        for (int32_t y = inside.top; y < inside.bottom; ++y)
            std::memcpy(target.pixel(inside.left - r.left, y - r.top), codes.pixel(inside.left, y), bytes);
        return;
    }
    constexpr int32_t pointMode = 4;
    kv::ImageScaler::scale(codes, r, target, target.bounds, pointMode);
}

} // namespace viewpixels
