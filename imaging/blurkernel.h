#pragma once

#include <cstdint>
#include <vector>

namespace kv {

// Integer Gaussian kernel of the blur's Gaussian mode: 2 * floor(r) + 1 taps scaled by 65535,
// symmetric about the middle one, where tap i stands for the distance r - i (so for a
// fractional r the middle tap stands for r - floor(r), not 0). Built in single precision. A plain
// record owned by the kv::Blur that caches it.
struct BlurKernel {
    explicit BlurKernel(float r);

    std::vector<int32_t> taps;
    int32_t sum = 0; // divisor of the convolution
    float radius = 0.0f;
};

} // namespace kv
