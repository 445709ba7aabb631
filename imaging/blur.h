#pragma once

#include "blurkernel.h"
#include "raster.h"
#include "rect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

// Separable in-place blur of a raster rectangle, along rows and then along columns. Box mode
// runs an iterated box filter with a fractional radius on running sums; Gaussian mode convolves
// with integer Gaussian kernels cached per axis. Rasters of 4 bytes (one float) per channel are
// always blurred in Gaussian mode: the first apply() on one switches the blur over for good.
// Formats: 1 or 4 channels of 1 or 2 bytes (box) or 1, 2 or 4 bytes (Gaussian); others are left
// alone. One blur object belongs to one thread at a time; it owns its kernels and scratch line.
class Blur {
public:
    enum Mode : int32_t { Box = 0, Gaussian = 1 };

    Blur() = default;
    ~Blur();
    Blur(const Blur &) = delete;
    Blur &operator=(const Blur &) = delete;
    Blur(Blur &&) noexcept = default;
    Blur &operator=(Blur &&) noexcept = default;

    // Deletes every cached kernel and empties the caches and the scratch line.
    void clearKernels();
    // True when the stored radii changed. Gaussian mode stores twice the values passed (and
    // prepares empty kernel caches for the axis that changed). Negative radii count as 0.
    bool setRadius(float rx, float ry);
    // Blurs the pixels of rect (clipped to the raster) in place; nothing outside it is read or
    // written. Kernels come from the general heap and the Gaussian mode's temporary raster from
    // the memory handler; allocation failure raises std::bad_alloc.
    void apply(Raster &raster, const Rect &rect);

    // Switches mode keeping the radii as passed (Gaussian mode doubles them again).
    void setMode(Mode mode);
    // Box passes beyond the first.
    void setExtraPasses(int32_t passes) { m_extraPasses = passes > 0 ? passes : 0; }

    float radiusX() const { return m_radiusX; }
    float radiusY() const { return m_radiusY; }
    int32_t extraPasses() const { return m_extraPasses; }
    Mode mode() const { return m_mode; }
    // The kernel caches, indexed by the integer part of half the radius of a pass; null entries
    // are not built yet.
    const std::vector<std::unique_ptr<BlurKernel>> &kernelsX() const { return m_kernelsX; }
    const std::vector<std::unique_ptr<BlurKernel>> &kernelsY() const { return m_kernelsY; }

private:
    struct ScratchFree {
        void operator()(void *block) const { ::operator delete(block); }
    };

    void applyBox(Raster &raster, const Rect &rect);
    void applyGaussian(Raster &raster, const Rect &rect);
    // The cached kernel for a pass of radius rho on one axis, built on first use.
    const BlurKernel &kernelFor(std::vector<std::unique_ptr<BlurKernel>> &cache, float rho);
    // At least `bytes` of scratch memory, suitably aligned for any sample type.
    void *scratch(size_t bytes);

    float m_radiusX = 0.0f;
    float m_radiusY = 0.0f;
    int32_t m_extraPasses = 0;
    Mode m_mode = Box;
    std::unique_ptr<void, ScratchFree> m_scratch;
    size_t m_scratchBytes = 0;
    std::vector<std::unique_ptr<BlurKernel>> m_kernelsX;
    std::vector<std::unique_ptr<BlurKernel>> m_kernelsY;
};

} // namespace kv
