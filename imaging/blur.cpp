#include "blur.h"

#include "rasterref.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace kv {

namespace {

template <int C, class T>
struct Format {
    static constexpr int channels = C;
    using Sample = T;
};

// withFormat for C channels: the sample type by its size.
template <int C, class Fn>
bool withSample(int32_t bytesPerChannel, Fn &&fn)
{
    switch (bytesPerChannel) {
    case 1:
        fn(Format<C, uint8_t>{});
        return true;
    case 2:
        fn(Format<C, uint16_t>{});
        return true;
    case 4:
        fn(Format<C, float>{});
        return true;
    default:
        return false;
    }
}

// Calls fn with the Format tag of a supported shape; returns false (and does nothing) for any
// other, so a shape the loops do not know is never read as one they do.
template <class Fn>
bool withFormat(int32_t channels, int32_t bytesPerChannel, Fn &&fn)
{
    if (channels == 1)
        return withSample<1>(bytesPerChannel, std::forward<Fn>(fn));
    if (channels == 4)
        return withSample<4>(bytesPerChannel, std::forward<Fn>(fn));
    return false;
}

// A run of `count` pixels starting at `base`, `step` bytes apart (a row or a column), copied to
// or from a packed line. Pixels are moved byte-wise: raster rows need not be aligned for the
// sample type.
void gather(const uint8_t *base, ptrdiff_t step, int32_t count, size_t pixelBytes, void *line)
{
    auto *out = static_cast<uint8_t *>(line);
    if (step == ptrdiff_t(pixelBytes)) {
        std::memcpy(out, base, size_t(count) * pixelBytes);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(out + size_t(i) * pixelBytes, base + ptrdiff_t(i) * step, pixelBytes);
}

void scatter(uint8_t *base, ptrdiff_t step, int32_t count, size_t pixelBytes, const void *line)
{
    const auto *in = static_cast<const uint8_t *>(line);
    if (step == ptrdiff_t(pixelBytes)) {
        std::memcpy(base, in, size_t(count) * pixelBytes);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(base + ptrdiff_t(i) * step, in + size_t(i) * pixelBytes, pixelBytes);
}

// ---------------------------------------------------------------------------------------------
// Box passes

template <class T>
struct BoxUnit;

template <>
struct BoxUnit<uint8_t> {
    static constexpr uint64_t Unit = 256;
    static constexpr uint64_t Max = 255;
    static constexpr int Shift = 23;
};

template <>
struct BoxUnit<uint16_t> {
    static constexpr uint64_t Unit = 65536;
    static constexpr uint64_t Max = 65535;
    static constexpr int Shift = 47;
};

// One box pass over a line of w pixels: pixels within R - 1 of the output weigh Unit, those at
// exactly R weigh a, farther ones nothing. The window is cut off at the ends of the line and the
// divisor shrinks with it. The sums run along the line, so the cost per pixel does not depend on
// R; 64-bit sums cannot overflow for any line a raster can hold.
template <int C, class T>
void boxLine(const T *in, T *out, int32_t w, int32_t r, uint64_t a)
{
    using U = BoxUnit<T>;
    // Inside the line the full window divides by a reciprocal. Its result exceeds the truncated
    // quotient by at most 1 only while e * Max stays within 2^Shift; wider windows divide.
    const uint64_t e = uint64_t(2 * int64_t(r) - 1) * U::Unit + 2 * a;
    const uint64_t one = uint64_t(1) << U::Shift;
    const bool reciprocal = e * U::Max <= one;
    const uint64_t p = one / e;
    const uint64_t q = (one - p * e) * U::Max;

    // Sum and count of the pixels at distance at most r - 1 from the current output.
    uint64_t inner[C] = {};
    const int32_t firstEnd = std::min(r - 1, w - 1);
    for (int32_t k = 0; k <= firstEnd; ++k)
        for (int c = 0; c < C; ++c)
            inner[c] += in[ptrdiff_t(k) * C + c];
    uint64_t innerCount = uint64_t(firstEnd) + 1;

    for (int32_t i = 0; i < w; ++i) {
        const bool hasLeft = i - r >= 0;
        const bool hasRight = i + r < w;
        const uint64_t d = innerCount * U::Unit + a * (uint64_t(hasLeft) + uint64_t(hasRight));
        const bool middle = i > r && i < w - r && reciprocal;
        for (int c = 0; c < C; ++c) {
            uint64_t edge = 0;
            if (hasLeft)
                edge += in[ptrdiff_t(i - r) * C + c];
            if (hasRight)
                edge += in[ptrdiff_t(i + r) * C + c];
            const uint64_t s = inner[c] * U::Unit + edge * a;
            out[ptrdiff_t(i) * C + c] = T(middle ? (p * s + q) >> U::Shift : s / d);
        }
        // Slide: the pixel at distance r on the right joins the inner window, the one at
        // distance r - 1 on the left leaves it.
        if (hasRight) {
            for (int c = 0; c < C; ++c)
                inner[c] += in[ptrdiff_t(i + r) * C + c];
            ++innerCount;
        }
        if (i - r + 1 >= 0) {
            for (int c = 0; c < C; ++c)
                inner[c] -= in[ptrdiff_t(i - r + 1) * C + c];
            --innerCount;
        }
    }
}

// Filters one segment `passes` times with half-radius rho; each pass reads the whole result of
// the one before.
template <int C, class T>
void boxSegment(uint8_t *base, ptrdiff_t step, int32_t w, float rho, int32_t passes, void *scratch)
{
    const int32_t halfLess = w / 2 - 1;
    const float up = std::ceil(rho);
    int32_t r = up < float(halfLess) ? int32_t(up) : halfLess;
    if (float(r) == std::floor(rho))
        ++r;
    // Too short a segment for any window (R of 0 or less): nothing to average.
    if (r < 1)
        return;
    float f = std::isfinite(rho) ? up - rho : 0.0f;
    if (f > 0.0f)
        f = 1.0f - f;
    const auto a = uint64_t(f * float(BoxUnit<T>::Unit));

    const size_t pixelBytes = sizeof(T) * C;
    T *cur = static_cast<T *>(scratch);
    T *next = cur + size_t(w) * C;
    gather(base, step, w, pixelBytes, cur);
    for (int32_t pass = 0; pass < passes; ++pass) {
        boxLine<C, T>(cur, next, w, r, a);
        std::swap(cur, next);
    }
    scatter(base, step, w, pixelBytes, cur);
}

// ---------------------------------------------------------------------------------------------
// Gaussian passes

// Convolves a line of m pixels with the kernel, repeating the end pixels beyond either end.
// Integer samples sum in 64 bits (a full-scale 16-bit line times the taps' sum exceeds 32 bits);
// float samples in float.
template <int C, class T>
void convolveLine(const uint8_t *srcBase, ptrdiff_t srcStep, uint8_t *dstBase, ptrdiff_t dstStep, int32_t m,
                  const BlurKernel &kernel, void *scratch)
{
    using Sum = std::conditional_t<std::is_floating_point_v<T>, float, uint64_t>;
    const auto half = int32_t(kernel.taps.size() / 2);
    const size_t pixelBytes = sizeof(T) * C;
    T *padded = static_cast<T *>(scratch);
    T *out = padded + size_t(m + 2 * half) * C;
    gather(srcBase, srcStep, m, pixelBytes, padded + size_t(half) * C);
    for (int32_t i = 0; i < half; ++i) {
        std::memcpy(padded + size_t(i) * C, padded + size_t(half) * C, pixelBytes);
        std::memcpy(padded + size_t(half + m + i) * C, padded + size_t(half + m - 1) * C, pixelBytes);
    }
    const int32_t *taps = kernel.taps.data();
    const auto tapCount = int32_t(kernel.taps.size());
    const auto divisor = Sum(kernel.sum);
    for (int32_t j = 0; j < m; ++j) {
        Sum s[C] = {};
        const T *p = padded + size_t(j) * C;
        for (int32_t l = 0; l < tapCount; ++l)
            for (int c = 0; c < C; ++c)
                s[c] += Sum(taps[l]) * Sum(p[size_t(l) * C + c]);
        for (int c = 0; c < C; ++c)
            out[size_t(j) * C + c] = T(s[c] / divisor);
    }
    scatter(dstBase, dstStep, m, pixelBytes, out);
}

void copyRows(const Raster &from, int32_t fromX, int32_t fromY, Raster &to, int32_t toX, int32_t toY, int32_t w,
              int32_t h)
{
    const size_t bytes = size_t(w) * size_t(from.bytesPerPixel);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(to.pixel(toX, toY + y), from.pixel(fromX, fromY + y), bytes);
}

// Entries of a kernel cache for a stored radius: one per integer part of half a pass radius.
// Huge radii are capped here; a pass grows the cache if it ever needs more.
size_t cacheEntries(float radius)
{
    const double half = std::ceil(double(radius) / 2.0);
    return half < 4096.0 ? size_t(half) + 1 : 4097;
}

} // namespace

Blur::~Blur() { clearKernels(); }

void Blur::clearKernels()
{
    m_kernelsX.clear();
    m_kernelsY.clear();
    m_scratch.reset();
    m_scratchBytes = 0;
}

bool Blur::setRadius(float rx, float ry)
{
    // A negative (or not-a-number) radius would index the kernel caches below 0: it blurs nothing.
    if (!(rx > 0.0f))
        rx = 0.0f;
    if (!(ry > 0.0f))
        ry = 0.0f;
    if (m_mode == Gaussian) {
        rx *= 2.0f;
        ry *= 2.0f;
    }
    if (rx == m_radiusX && ry == m_radiusY)
        return false;
    if (m_mode == Box) {
        m_radiusX = rx;
        m_radiusY = ry;
        return true;
    }
    if (rx != m_radiusX) {
        m_radiusX = rx;
        m_kernelsX.clear();
        m_kernelsX.resize(cacheEntries(rx));
    }
    if (ry == m_radiusY)
        return true;
    m_radiusY = ry;
    m_kernelsY.clear();
    m_kernelsY.resize(cacheEntries(ry));
    return true;
}

void Blur::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    const float scaleBack = m_mode == Gaussian ? 0.5f : 1.0f;
    const float rx = m_radiusX * scaleBack, ry = m_radiusY * scaleBack;
    m_kernelsX.clear();
    m_kernelsY.clear();
    m_radiusX = 0.0f;
    m_radiusY = 0.0f;
    m_mode = mode;
    setRadius(rx, ry);
}

void *Blur::scratch(size_t bytes)
{
    if (bytes > m_scratchBytes) {
        m_scratch.reset();
        m_scratchBytes = 0;
        m_scratch.reset(::operator new(bytes));
        m_scratchBytes = bytes;
    }
    return m_scratch.get();
}

void Blur::apply(Raster &raster, const Rect &rect)
{
    // The box passes have no float form.
    if (raster.bytesPerChannel == 4 && m_mode != Gaussian)
        setMode(Gaussian);

    // Pixels outside the raster do not exist: a rectangle reaching past it is cut to it.
    const Rect r = rect.intersected(Rect(0, 0, raster.height, raster.width));
    if (r.isEmpty() || raster.isEmpty())
        return;
    if (m_mode == Gaussian)
        applyGaussian(raster, r);
    else
        applyBox(raster, r);
}

void Blur::applyBox(Raster &raster, const Rect &rect)
{
    const int32_t passes = m_extraPasses + 1;
    const float rhoX = m_radiusX * 0.5f;
    const float rhoY = m_radiusY * 0.5f;
    const int32_t w = rect.width(), h = rect.height();
    const size_t lineBytes = size_t(std::max(raster.width, raster.height)) * size_t(raster.bytesPerPixel);

    withFormat(raster.channels, raster.bytesPerChannel, [&](auto format) {
        using F = decltype(format);
        using T = typename F::Sample;
        if constexpr (!std::is_floating_point_v<T>) {
            // Two lines: the segment as read and the pass's output.
            void *lines = scratch(2 * lineBytes);
            if (rhoX > 0.0f)
                for (int32_t y = rect.top; y < rect.bottom; ++y)
                    boxSegment<F::channels, T>(raster.pixel(rect.left, y), raster.bytesPerPixel, w, rhoX, passes,
                                               lines);
            if (rhoY > 0.0f)
                for (int32_t x = rect.left; x < rect.right; ++x)
                    boxSegment<F::channels, T>(raster.pixel(x, rect.top), raster.stride, h, rhoY, passes, lines);
        }
    });
}

const BlurKernel &Blur::kernelFor(std::vector<std::unique_ptr<BlurKernel>> &cache, float rho)
{
    const float b = rho * 0.5f;
    const float whole = std::trunc(b);
    const auto k = size_t(whole);
    if (k >= cache.size())
        cache.resize(k + 1);
    if (!cache[k])
        cache[k] = std::make_unique<BlurKernel>(whole + std::ceil(b) - b);
    return *cache[k];
}

void Blur::applyGaussian(Raster &raster, const Rect &rect)
{
    const int32_t w = rect.width(), h = rect.height();
    withFormat(raster.channels, raster.bytesPerChannel, [&](auto format) {
        using F = decltype(format);
        using T = typename F::Sample;
        constexpr int C = F::channels;
        const size_t pixelBytes = sizeof(T) * C;

        RasterRef temp(new Raster(w, h, raster.channels, raster.bytesPerChannel));
        const float rhoX = std::min(m_radiusX, float(w));
        const float rhoY = std::min(m_radiusY, float(h));

        if (rhoX == 0.0f) {
            copyRows(raster, rect.left, rect.top, *temp, 0, 0, w, h);
        } else {
            const BlurKernel &kernel = kernelFor(m_kernelsX, rhoX);
            void *line = scratch((2 * size_t(w) + kernel.taps.size()) * pixelBytes);
            for (int32_t y = 0; y < h; ++y)
                convolveLine<C, T>(raster.pixel(rect.left, rect.top + y), ptrdiff_t(pixelBytes), temp->pixel(0, y),
                                   ptrdiff_t(pixelBytes), w, kernel, line);
        }

        if (rhoY == 0.0f) {
            copyRows(*temp, 0, 0, raster, rect.left, rect.top, w, h);
        } else {
            const BlurKernel &kernel = kernelFor(m_kernelsY, rhoY);
            void *line = scratch((2 * size_t(h) + kernel.taps.size()) * pixelBytes);
            for (int32_t x = 0; x < w; ++x)
                convolveLine<C, T>(temp->pixel(x, 0), temp->stride, raster.pixel(rect.left + x, rect.top),
                                   raster.stride, h, kernel, line);
        }
    });
}

} // namespace kv
