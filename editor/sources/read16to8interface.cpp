/*
 * Feeds 16-bit samples to the resampler as bytes through one lookup table that whole rows, picked
 * points and the static convert() share, so a sample gives the same byte on each path. The table
 * is filled on first use and only read afterwards.
 */
#include "read16to8interface.h"

#include "imaging/prefetch.h"

#include <array>

namespace {

// One byte per 16-bit value, computed once with the conversion's own double-precision formula.
const std::array<uint8_t, 65536> &conversionTable()
{
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (size_t v = 0; v < t.size(); ++v) {
            // The division is truncated, so the first step lies between 64 and 65: 128 / 128.5
            // gives 0 and 129 / 128.5 gives 1. The cap below is needed because 65535 yields 510,
            // which would wrap to 254 in a byte.
            const int byte = int((double(v) + 64.0) / 128.5);
            t[v] = uint8_t(byte < 255 ? byte : 255);
        }
        return t;
    }();
    return table;
}

} // namespace

Read16to8Interface::Read16to8Interface(const kv::Raster &presented) : ImageReadInterface(presented) {}

int32_t Read16to8Interface::bytesPerChannel() const { return 1; }

void Read16to8Interface::readRow(int32_t y, int32_t x, int32_t count, void *dst)
{
    if (count <= 0)
        return;
    // count is in pixels while convert() counts samples, hence the multiplication by the channel
    // number.
    convert(reinterpret_cast<const uint16_t *>(raster->pixel(x, y)), static_cast<uint8_t *>(dst),
            size_t(count) * size_t(raster->channels));
}

bool Read16to8Interface::readPoints(int32_t y, int32_t x, const int32_t *columns, int32_t count, void *dst)
{
    if (count <= 0)
        return true;
    const std::array<uint8_t, 65536> &table = conversionTable();
    const auto *row = reinterpret_cast<const uint16_t *>(raster->pixel(x, y));
    auto *out = static_cast<uint8_t *>(dst);
    const size_t channels = size_t(raster->channels);
    if (channels == 4) {
        // The layout every caller shows, written out so the four lookups of a pixel overlap.
        for (int32_t i = 0; i < count; ++i, out += 4) {
            // Columns are pixel offsets from x, not raster columns, because row already points at
            // x.
            const uint16_t *s = row + size_t(columns[i]) * 4;
            out[0] = table[s[0]];
            out[1] = table[s[1]];
            out[2] = table[s[2]];
            out[3] = table[s[3]];
        }
        return true;
    }
    for (int32_t i = 0; i < count; ++i, out += channels)
        convert(row + size_t(columns[i]) * channels, out, channels);
    return true;
}

void Read16to8Interface::writeRow(int32_t, int32_t, int32_t, const void *) {}

void Read16to8Interface::convert(const uint16_t *src, uint8_t *dst, size_t count)
{
    const std::array<uint8_t, 65536> &table = conversionTable();
    for (size_t i = 0; i < count; ++i)
        dst[i] = table[src[i]];
}
