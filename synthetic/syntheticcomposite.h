#pragma once

#include "imaging/raster.h"
#include "imaging/rasterref.h"

#include <QString>

#include <cstdint>

// Synthetic matting problems with a known answer, for the engine's tests, benchmarks and the
// bundled sample: a smooth foreground and background, a soft-edged blob with thin hair-like strands
// and a semi-transparent veil, composited by the matting equation, with the true alpha, colours
// and a trimap that leaves every soft or thin structure unknown. Plain functions on any thread;
// every raster comes from kv::memoryHandler(), so a memory manager must be installed, and the
// caller owns the returned handles. Rasters are top-down with rows of exactly width pixels.
class QIODevice;

namespace synth {

struct CompositeOptions {
    int32_t width = 800, height = 600;
    int32_t bytesPerChannel = 1; // 1 (0..255) or 2 (0..32768)
    uint32_t seed = 1;
    int32_t bandRadius = 12; // half width in pixels of the unknown band around every soft or thin structure
    // which ingredients to draw (all on by default)
    bool softEdges = true, hairStrands = true, semiTransparent = true, texturedForeground = true,
         texturedBackground = true;
    // The hard case: the background colour pulled towards the foreground's, everywhere, to a
    // twentieth of its distance, the textures and the alpha unchanged. Colour then tells the two
    // apart only weakly, so the data term is weak and the smoothness term has to carry the alpha
    // across the band, which the conjugate gradient does slowly on a wide band.
    bool closeColors = false;
};

// The band half width the benchmark gives the hard case unless told otherwise: wide, so that the
// smoothness term has far to carry the alpha (about 205,000 unknowns at 800 x 600).
constexpr int32_t hardBandRadius = 26;

struct Composite {
    kv::RasterRef image; // 4 channels B,G,R,A (A opaque: 255 / 32768), I = alpha*F + (1-alpha)*B, rounded
    kv::RasterRef foreground; // 4 channels: the true F colours (A opaque)
    kv::RasterRef background; // 4 channels: the true B colours
    kv::RasterRef alpha; // 1 channel of the image's depth: true alpha 0..255 or 0..32768
    kv::RasterRef trimap; // 1 channel, 1 byte: 255 where alpha is surely 1, 50 where surely 0, 128 in the unknown band
};

// The same options and seed give the same pixels. Throws std::invalid_argument for a size below
// 1 pixel, a depth other than 1 or 2 bytes or a negative band, std::bad_alloc from the handler.
Composite makeComposite(const CompositeOptions &options);

// PNG files of rasters. 8-bit rasters map to 8-bit files as they are; 16-bit rasters (0..32768)
// map to 16-bit files (0..65535) and back with rounding, so a written engine value reads back
// unchanged. Colour rasters are 4-channel B, G, R, A; an opaque one is written without alpha.
// Writers return false when the raster has the wrong shape or the file cannot be written; a file
// is replaced only once the whole PNG was written (an earlier file stays otherwise, and no partial
// file is left). The device forms write to an open device. Readers return null when the file is
// missing or not a readable PNG.
bool writeColorPng(const kv::Raster &bgra, const QString &path);
bool writeGrayPng(const kv::Raster &gray, const QString &path);
bool writeColorPng(const kv::Raster &bgra, QIODevice &device);
bool writeGrayPng(const kv::Raster &gray, QIODevice &device);
kv::RasterRef readColorPng(const QString &path, int32_t bytesPerChannel);
kv::RasterRef readGrayPng(const QString &path, int32_t bytesPerChannel);

} // namespace synth
