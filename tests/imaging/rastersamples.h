#pragma once

#include "imaging/raster.h"

#include <cstdint>
#include <cstring>
#include <random>

// Sample access and deterministic fills for imaging tests. Samples are read and written by value
// (memcpy), so rasters of any alignment and direction work alike.
namespace rastersamples {

inline uint32_t get(const kv::Raster &r, int32_t x, int32_t y, int32_t c = 0)
{
    const uint8_t *p = r.pixel(x, y) + ptrdiff_t(c) * r.bytesPerChannel;
    if (r.bytesPerChannel == 1)
        return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void set(kv::Raster &r, int32_t x, int32_t y, int32_t c, uint32_t v)
{
    uint8_t *p = r.pixel(x, y) + ptrdiff_t(c) * r.bytesPerChannel;
    if (r.bytesPerChannel == 1) {
        *p = uint8_t(v);
        return;
    }
    const auto s = uint16_t(v);
    std::memcpy(p, &s, 2);
}

inline float getFloat(const kv::Raster &r, int32_t x, int32_t y, int32_t c = 0)
{
    float v;
    std::memcpy(&v, r.pixel(x, y) + ptrdiff_t(c) * 4, 4);
    return v;
}

inline void setFloat(kv::Raster &r, int32_t x, int32_t y, int32_t c, float v)
{
    std::memcpy(r.pixel(x, y) + ptrdiff_t(c) * 4, &v, 4);
}

// Every sample of an 8- or 16-bit raster drawn uniformly from [0, maxValue].
inline void fillRandom(kv::Raster &r, uint32_t seed, uint32_t maxValue)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<uint32_t> dist(0, maxValue);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            for (int32_t c = 0; c < r.channels; ++c)
                set(r, x, y, c, dist(gen));
}

// Every byte of the pixel block, row padding included, set to one value.
inline void fillBytes(kv::Raster &r, uint8_t v)
{
    if (r.buffer)
        std::memset(r.buffer, v, r.byteCount());
}

inline bool sameRows(const kv::Raster &a, const kv::Raster &b)
{
    if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel)
        return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), a.packedRowBytes()) != 0)
            return false;
    return true;
}

} // namespace rastersamples
