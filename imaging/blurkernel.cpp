#include "blurkernel.h"

#include <cmath>

namespace kv {

BlurKernel::BlurKernel(float r) : radius(r)
{
    // A radius with no width (or none at all) is the identity: one tap.
    if (!(r > 0.0f) || !(r < 1.0e8f)) {
        taps.assign(1, 1);
        sum = 1;
        return;
    }
    const float pi = 3.1415927f;
    const auto n = int32_t(std::floor(r));
    const float sigma = r / pi;
    const float norm = 1.0f / (std::sqrt(2.0f * pi) * sigma);
    const float d = 2.0f * sigma * sigma;
    // A lone middle tap of a tiny radius grows without bound; its value does not matter (one tap
    // is the identity), but it must stay representable.
    auto tap = [&](float distance) {
        const float v = std::exp(-(distance * distance) / d) * norm * 65535.0f + 0.5f;
        return int32_t(std::trunc(std::fmin(v, 1.0e9f)));
    };

    taps.assign(size_t(2 * n + 1), 0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t w = tap(r - float(i));
        taps[size_t(i)] = w;
        taps[size_t(2 * n - i)] = w;
        sum += 2 * w;
    }
    taps[size_t(n)] = tap(r - float(n));
    sum += taps[size_t(n)];
    // So wide that every tap rounds to nothing: keep the divisor non-zero and the line unchanged.
    if (sum == 0) {
        taps[size_t(n)] = 1;
        sum = 1;
    }
}

} // namespace kv
