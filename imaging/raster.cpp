#include "raster.h"

#include "memoryhandler.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace kv {

Raster::Raster(int32_t w, int32_t h, int32_t ch, int32_t bpc, int32_t givenStride, uint8_t *borrowed)
    : width(w), height(h), channels(ch), bytesPerChannel(bpc), bytesPerPixel(ch * bpc), hasAlpha(ch == 2 || ch == 4),
      bounds(0, 0, h, w)
{
    // Row sizes are formed in 64 bits: a row that does not fit the 32-bit row distance cannot be
    // addressed, and a silently wrapped product would hand out a short block.
    const int64_t packed = w > 0 && bytesPerPixel > 0 ? int64_t(w) * int64_t(bytesPerPixel) : 0;
    if (packed > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    int64_t distance = packed;
    if (givenStride != 0) {
        distance = std::llabs(int64_t(givenStride));
        if (distance < packed || distance > std::numeric_limits<int32_t>::max())
            throw std::invalid_argument("kv::Raster: row stride is shorter than a row of pixels");
    }
    rowBytes = int32_t(distance);
    stride = givenStride < 0 ? -rowBytes : rowBytes;

    if (borrowed) {
        buffer = borrowed;
        ownsBuffer = false;
    } else {
        ownsBuffer = true;
        if (w > 0 && h > 0)
            buffer = static_cast<uint8_t *>(memoryHandler()->allocate(byteCount()));
    }
    if (buffer)
        data = stride < 0 && h > 0 ? buffer + ptrdiff_t(h - 1) * ptrdiff_t(rowBytes) : buffer;
}

Raster::~Raster()
{
    if (buffer && ownsBuffer)
        memoryHandler()->free(buffer);
}

Raster *Raster::clone() const
{
    auto *copy = new Raster(width, height, channels, bytesPerChannel, stride);
    try {
        copy->copyFrom(*this);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

void Raster::copyFrom(const Raster &src)
{
    if (&src == this)
        return;
    if (src.width != width || src.height != height || src.channels != channels
        || src.bytesPerChannel != bytesPerChannel)
        throw std::invalid_argument("kv::Raster::copyFrom: rasters differ in size or pixel format");
    if (!data || !src.data)
        return;
    if (src.stride == stride) {
        std::memcpy(buffer, src.buffer, byteCount());
        return;
    }
    // Only the pixels of each row: the padding of a row need not exist in the other raster.
    const size_t bytes = packedRowBytes();
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(row(y), src.row(y), bytes);
}

} // namespace kv
