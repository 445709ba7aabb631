#pragma once

#include <cstdint>

// The two sample depths of the engine's rasters, as types: 8 bits on 0..255 and 16 bits on
// 0..32768. A hot loop is written once over a depth and instantiated for both (withDepth), so no
// pixel pays for a test of the depth.
template <class T, int32_t Full>
struct PixelDepth {
    using Sample = T;
    static constexpr int32_t full = Full;
    static constexpr bool wide = sizeof(T) == 2;

    // Channel c of the pixel at p (B, G, R, A).
    static int32_t channel(const uint8_t *p, int c) { return int32_t(reinterpret_cast<const T *>(p)[c]); }
    static void setChannel(uint8_t *p, int c, int32_t value) { reinterpret_cast<T *>(p)[c] = T(value); }
};

using Depth8 = PixelDepth<uint8_t, 255>;
using Depth16 = PixelDepth<uint16_t, 32768>;

// f(Depth16()) for 2 bytes per channel, f(Depth8()) otherwise.
template <class F>
decltype(auto) withDepth(int32_t bytesPerChannel, F &&f)
{
    if (bytesPerChannel == 2)
        return f(Depth16());
    return f(Depth8());
}
