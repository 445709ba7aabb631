#pragma once

#include "rect.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kv {

// A pixel array: the source image, the result, trimap codes, paint marks, undo tiles, display
// copies. A plain record built in place by its users; heap rasters are shared through RasterRef.
// Pixel memory comes from kv::memoryHandler() unless the raster wraps a block it was given.
//
// Pixel (x, y) starts at data + y * stride + x * bytesPerPixel; stride is negative for bottom-up
// storage. Four-channel pixels are B, G, R, A; 16-bit samples have full scale 32768.
//
// The record itself is not thread-safe; only refCount may be changed from several threads (handles
// are dropped by the worker queues and the release list).
class Raster {
public:
    Raster(int32_t width, int32_t height, int32_t channels, int32_t bytesPerChannel, int32_t stride = 0,
           uint8_t *borrowed = nullptr);
    ~Raster();

    Raster(const Raster &) = delete;
    Raster &operator=(const Raster &) = delete;

    // A new heap raster (count 0) with the same geometry, direction and pixels.
    Raster *clone() const;
    // Copies the pixels of a raster of the same width, height, channels and bytes per channel.
    void copyFrom(const Raster &src);

    // Bytes of the pixel block: rowBytes * height (0 for an empty raster).
    size_t byteCount() const { return size_t(rowBytes) * size_t(height > 0 ? height : 0); }
    // Bytes of pixels in one row, without the row's padding.
    size_t packedRowBytes() const { return size_t(width > 0 ? width : 0) * size_t(bytesPerPixel); }
    uint8_t *row(int32_t y) const { return data + ptrdiff_t(y) * ptrdiff_t(stride); }
    uint8_t *pixel(int32_t x, int32_t y) const { return row(y) + ptrdiff_t(x) * ptrdiff_t(bytesPerPixel); }
    bool isEmpty() const { return data == nullptr; }

    uint8_t *buffer = nullptr;
    uint8_t *data = nullptr;
    std::atomic<int32_t> refCount{0};
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t bytesPerChannel = 0;
    int32_t bytesPerPixel = 0;
    int32_t rowBytes = 0;
    int32_t stride = 0;
    bool hasAlpha = false;
    bool ownsBuffer = false;
    Rect bounds;
};

} // namespace kv
