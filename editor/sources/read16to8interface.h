#pragma once

#include "imaging/imagescaler.h"

#include <cstddef>
#include <cstdint>

// Row reader that presents a 16-bit four-channel raster to the resampler as an 8-bit image:
// each channel v (full scale 32768) becomes trunc((v + 64) / 128.5), so 0 stays 0 and 32768
// becomes 255; values above full scale give 255. Writing does nothing. Built on the stack for one
// resampling call; holds the raster pointer, not a reference. Final: its point read converts as
// its readRow does, which a subclass changing readRow would silently bypass.
class Read16to8Interface final : public kv::ImageScaler::ImageReadInterface {
public:
    explicit Read16to8Interface(const kv::Raster &presented);

    int32_t bytesPerChannel() const override;
    void readRow(int32_t y, int32_t x, int32_t count, void *dst) override;
    // Converts only the picked pixels, so point sampling pays per pixel shown, not per pixel of
    // the source rows it reads.
    bool readPoints(int32_t y, int32_t x, const int32_t *columns, int32_t count, void *dst) override;
    void writeRow(int32_t y, int32_t x, int32_t count, const void *src) override;

    // Converts count 16-bit samples to bytes.
    static void convert(const uint16_t *src, uint8_t *dst, size_t count);
};
