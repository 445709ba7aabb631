#pragma once

#include "raster.h"

#include <cstdint>

namespace kv {

// Row interface of a picture for the resampler: reports the pixel format and size of the raster
// it presents and moves whole runs of pixels in and out of it, so a subclass can convert on the
// fly (for example present a 16-bit raster as 8-bit rows). The base presents the raster's own
// format and moves nothing. Objects live on the stack of the call that uses them and do not own
// the raster; one object belongs to one thread at a time.
class ImageBuffer {
public:
    explicit ImageBuffer(const Raster *presented) : raster(presented) {}
    // Virtual so that the derived readers and writers, which are meant to be subclassed further,
    // are safe whichever way they are destroyed.
    virtual ~ImageBuffer() = default;

    ImageBuffer(const ImageBuffer &) = delete;
    ImageBuffer &operator=(const ImageBuffer &) = delete;

    virtual int32_t channels() const { return raster->channels; }
    virtual int32_t bytesPerChannel() const { return raster->bytesPerChannel; }
    virtual void size(int32_t &width, int32_t &height) const
    {
        width = raster->width;
        height = raster->height;
    }
    // Copies count pixels of row y, starting at column x, to dst in this buffer's format. The base
    // moves nothing.
    virtual void readRow(int32_t /*y*/, int32_t /*x*/, int32_t /*count*/, void * /*dst*/) {}
    // Stores count pixels in this buffer's format from src into row y, starting at column x.
    virtual void writeRow(int32_t /*y*/, int32_t /*x*/, int32_t /*count*/, const void * /*src*/) {}
    // Point sampling's read: copies to dst, in this buffer's format, the count pixels of row y at
    // columns x + columns[i] (non-decreasing, every one within the buffer). Gives false when the
    // buffer cannot pick (the base): the resampler then reads the whole span with readRow and
    // picks from that, which gives the same pixels with a copy of every column in between.
    virtual bool readPoints(int32_t /*y*/, int32_t /*x*/, const int32_t * /*columns*/, int32_t /*count*/,
                            void * /*dst*/)
    {
        return false;
    }

    // The raster presented. Pixel memory is written through it by writers although the record
    // itself is never changed.
    const Raster *raster;
};

} // namespace kv
