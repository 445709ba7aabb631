#pragma once

#include "imagebuffer.h"
#include "raster.h"
#include "rect.h"

#include <cstddef>
#include <cstdint>

namespace kv {

// Separable two-pass resampler: maps a rectangle of one picture onto a rectangle of another with
// 14-bit fixed-point weight tables per output sample, one pass along x and one along y in the
// cheaper order, or plain pixel picking when neither axis needs filtering. Pictures are reached
// only through kv::ImageBuffer rows, so a reader may convert while reading. Formats: 1 or 4
// channels of 1 or 2 bytes, the same on both sides.
//
// There is no scaler object: the entry points are static and every buffer belongs to the call.
// The filter table is the only shared state; it is initialised once (thread-safe) on the first
// lookup. Calls may come from any thread.
class ImageScaler {
public:
    // One row of the filter table. x is measured in source pixels divided by the axis' filter
    // scale; clientData is the kernel's parameter record or null.
    struct Filter {
        const char *name;
        double (*function)(double x, void *clientData);
        double support; // radius outside which the kernel is zero, at filter scale 1
        double blur; // widening factor of the filter scale
        uint8_t windowed;
        uint8_t cardinal; // 1 at 0 and 0 at the other integers; the only flag the resampler reads
        uint8_t unitRange;
        void *clientData;
    };

    // Per-axis filter parameters of one call.
    struct AxisFilter {
        double scale = 1.0; // source pixels per unit of kernel argument
        double support = 0.5; // support radius in source pixels
        int32_t width = 1; // taps reserved per output sample
    };

    // Inclusive pixel window of a picture.
    struct Window {
        int32_t x0 = 0;
        int32_t y0 = 0;
        int32_t x1 = -1;
        int32_t y1 = -1;

        // Sizes in 64 bits: a window spanning most of the int32 range must not wrap.
        int64_t nx() const { return int64_t(x1) - int64_t(x0) + 1; }
        int64_t ny() const { return int64_t(y1) - int64_t(y0) + 1; }
        // From a non-empty half-open rectangle.
        static Window fromRect(const Rect &r) { return Window{r.left, r.top, r.right - 1, r.bottom - 1}; }
    };

    // Destination pixels per source pixel (sx, sy), translation in pixel-centred coordinates
    // (tx, ty) and the offsets that place each output sample of the clipped windows (ux, uy):
    // destination column i of the clipped window samples the source at (i + ux) / sx, relative to
    // the clipped source window, where source sample j covers [j, j + 1).
    struct Mapping {
        double sx = 0.0, sy = 0.0;
        double tx = 0.0, ty = 0.0;
        double ux = 0.0, uy = 0.0;
    };

    // Weights of one output sample over source samples [i0, i1); they sum to WeightOne. weight
    // points to room for at least the axis' width + 1 entries, owned by the caller.
    struct WeightTable {
        int32_t i0 = 0;
        int32_t i1 = 0;
        int32_t *weight = nullptr;
    };

    // A line buffer of `lines` lines of `length` pixels with `channels` elements of `elementSize`
    // bytes each, from the general heap; a borrowed line is a view into another scanline's block
    // and frees nothing. y tags the source row the line holds (-1: none).
    class Scanline {
    public:
        Scanline(int32_t channels, int32_t elementSize, int32_t length, int32_t lines = 1);
        // A view of line `line` of `block`.
        Scanline(const Scanline &block, int32_t line);
        ~Scanline();
        Scanline(Scanline &&other) noexcept;
        Scanline(const Scanline &) = delete;
        Scanline &operator=(const Scanline &) = delete;
        Scanline &operator=(Scanline &&) = delete;

        template <class T>
        T *as() const
        {
            return static_cast<T *>(data);
        }

        int32_t channels;
        int32_t elementSize;
        int32_t pixelBytes;
        size_t lineBytes;
        int32_t length;
        int32_t lines;
        int32_t y = -1;
        bool borrowed;
        void *data;
    };

    // Reads rows straight from the raster in its own format. Meant to be derived from: a
    // subclass may report another format and convert in its own readRow (the raster stays
    // reachable through `raster`).
    class ImageReadInterface : public ImageBuffer {
    public:
        explicit ImageReadInterface(const Raster &r) : ImageBuffer(&r) {}
        void readRow(int32_t y, int32_t x, int32_t count, void *dst) override;
    };

    // Writes rows straight into the raster in its own format.
    class ImageWriteInterface : public ImageBuffer {
    public:
        explicit ImageWriteInterface(Raster &r) : ImageBuffer(&r) {}
        void writeRow(int32_t y, int32_t x, int32_t count, const void *src) override;
    };

    // Resamples srcRect of src onto dstRect of dst. mode: 0 and 4 point sampling, 1 triangle,
    // 2 and 3 cubic, 5 per axis from the picture sizes (equal or larger: cubic, smaller:
    // triangle); any other mode writes nothing. Rectangles are clipped to their pictures.
    static void scale(const Raster &src, const Rect &srcRect, Raster &dst, const Rect &dstRect, int32_t mode);
    // The same over row interfaces made by the caller; the pixel format is the source buffer's.
    static void scaleBuffer(ImageBuffer &src, const Rect &srcRect, ImageBuffer &dst, const Rect &dstRect, int32_t mode);
    // The engine behind both: filter rows found with findFilter (null writes nothing).
    static void zoom(ImageBuffer &src, const Window &srcWindow, ImageBuffer &dst, const Window &dstWindow,
                     const Filter *xFilter, const Filter *yFilter);

    // The row named exactly `name`, or null. The first call initialises the table.
    static const Filter *findFilter(const char *name);
    // Counts the rows and fills the kernels' parameter records.
    static void initFilters();
    // The first row of the table (rows end with an all-zero row) and the number of rows found
    // (0 until initialised).
    static const Filter *filterTable();
    static int32_t filterCount();
    // The filter to use on one axis: `filter`, or "point" when filtering could change nothing
    // there (then `axis` becomes scale 1, support 0.5, width 1). Off when coerce is false.
    static const Filter *simplifyFilter(bool coerce, const Filter *filter, AxisFilter &axis, double axisScale,
                                        double axisOffset);
    // The axis parameters for a filter at an axis scale (destination per source pixel).
    static AxisFilter axisFilter(const Filter &filter, double axisScale);
    // Builds the weights of the output sample centred at `cen` (source coordinates) over a source
    // of `len` samples; `trim` drops leading and trailing zero weights.
    static void makeWeightTable(double cen, const Filter &filter, const AxisFilter &axis, int32_t len, bool trim,
                                WeightTable &table);

    // 1.0 in the weights' 14-bit fixed point.
    static constexpr int32_t WeightOne = 16384;
    // The undefined value of a window edge and of the pass-order setting.
    static constexpr int32_t Undefined = -239;
    // Settings, constant in this system: coerce filters to point sampling where they change
    // nothing, choose the pass order by cost, drop zero weights at the ends of the x tables.
    static constexpr int32_t coerce = 1;
    static constexpr int32_t passOrder = Undefined;
    static constexpr int32_t trimZeros = 1;
};

} // namespace kv
