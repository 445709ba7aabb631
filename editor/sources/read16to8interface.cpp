#include "read16to8interface.h"

#include <array>

namespace {

// One byte per 16-bit value, computed once with the conversion's own double-precision formula.
const std::array<uint8_t, 65536> &conversionTable()
{
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (size_t v = 0; v < t.size(); ++v) {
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
    convert(reinterpret_cast<const uint16_t *>(raster->pixel(x, y)), static_cast<uint8_t *>(dst),
            size_t(count) * size_t(raster->channels));
}

void Read16to8Interface::writeRow(int32_t, int32_t, int32_t, const void *) {}

void Read16to8Interface::convert(const uint16_t *src, uint8_t *dst, size_t count)
{
    const std::array<uint8_t, 65536> &table = conversionTable();
    for (size_t i = 0; i < count; ++i)
        dst[i] = table[src[i]];
}
