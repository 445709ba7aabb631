#pragma once

#include "editor/views/editsource.h"
#include "editor/views/resultsource.h"
#include "editor/views/trimapsource.h"
#include "imaging/imagescaler.h"
#include "matting/spillparameters.h"
#include "support/enginerig.h"
#include "synthetic/syntheticcomposite.h"

#include <QColor>
#include <QImage>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Per-pixel references for the view sources, written from the pixel rules directly (one pixel at
// a time, no shared code with the sources), and a fixture holding an engine loaded with a
// generated composite whose result, trimap and fresh marks the test writes itself.
namespace ref {

struct Bgra {
    int b = 0, g = 0, r = 0, a = 0;
    friend bool operator==(const Bgra &x, const Bgra &y)
    {
        return x.b == y.b && x.g == y.g && x.r == y.r && x.a == y.a;
    }
};

inline std::string show(const Bgra &p)
{
    return "(" + std::to_string(p.b) + "," + std::to_string(p.g) + "," + std::to_string(p.r) + "," + std::to_string(p.a)
        + ")";
}
inline void PrintTo(const Bgra &p, std::ostream *os) { *os << show(p); }

// A 16-bit sample (full scale 32768) as the display byte.
inline int toByte(int v) { return int(std::trunc((v + 64) / 128.5)); }

// Pixel (x, y) of a four-channel raster of either depth, in display bytes.
inline Bgra pixelOf(const kv::Raster &r, int x, int y)
{
    const uint8_t *p = r.pixel(x, y);
    if (r.bytesPerChannel == 1)
        return {p[0], p[1], p[2], p[3]};
    uint16_t s[4];
    std::memcpy(s, p, sizeof s);
    return {toByte(s[0]), toByte(s[1]), toByte(s[2]), toByte(s[3])};
}

inline Bgra pixelOf(const QImage &image, int x, int y)
{
    const uint8_t *p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// A picture of display bytes with its one-byte codes beside it.
struct Picture {
    int width = 0, height = 0;
    std::vector<Bgra> pixels;
    Bgra &at(int x, int y) { return pixels[size_t(y * width + x)]; }
    const Bgra &at(int x, int y) const { return pixels[size_t(y * width + x)]; }
};
using Codes = std::vector<uint8_t>;

inline Picture fromImage(const QImage &image)
{
    Picture p{image.width(), image.height(), {}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(pixelOf(image, x, y));
    return p;
}

// The rectangle of a raster at its own size.
inline Picture crop(const kv::Raster &r, const QRect &rect)
{
    Picture p{rect.width(), rect.height(), {}};
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            p.pixels.push_back(pixelOf(r, x, y));
    return p;
}

inline Codes cropCodes(const kv::Raster &codes, const QRect &rect)
{
    Codes c;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            c.push_back(codes.pixel(x, y)[0]);
    return c;
}

// Codes of a rectangle at another size, point-sampled by the resampler (tested on its own).
inline Codes scaledCodes(const kv::Raster &codes, const QRect &rect, const QSize &size)
{
    kv::Raster out(size.width(), size.height(), 1, 1);
    kv::ImageScaler::scale(codes, kv::Rect::fromQRect(rect), out, out.bounds, 4);
    Codes c;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            c.push_back(out.pixel(x, y)[0]);
    return c;
}

inline Bgra colourOf(const QColor &c) { return {c.blue(), c.green(), c.red(), 255}; }

// The display colour of each code in a row-major walk: averaged codes keep the colour of the
// last whole code, or the unknown colour before any.
struct Chooser {
    int entry = 2;
    int operator()(int code)
    {
        if (code == 255)
            entry = 0;
        else if (code == 50)
            entry = 1;
        else if (code == 128)
            entry = 2;
        return entry;
    }
};

inline int strength(float opacity) { return int(opacity * 255.0f); }

inline Bgra blend(const Bgra &p, const Bgra &c, int a)
{
    if (a == 0)
        return p;
    if (a == 255)
        return {c.b, c.g, c.r, 255};
    return {(c.b * a + p.b * (255 - a)) / 255, (c.g * a + p.g * (255 - a)) / 255, (c.r * a + p.r * (255 - a)) / 255,
            a + p.a * (255 - a) / 255};
}

inline Picture trimapView(Picture layer, const Codes &codes, float opacity)
{
    const auto &table = Trimap::colorTable();
    Chooser choose;
    for (size_t i = 0; i < layer.pixels.size(); ++i)
        if (codes[i] != 0)
            layer.pixels[i] = blend(layer.pixels[i], colourOf(table[size_t(choose(codes[i]))]), strength(opacity));
    return layer;
}

struct EditCase {
    int mode = EditSource::kMode_Mask;
    bool fgProcessing = true;
    bool spill = false;
    bool overBackground = false;
    bool showPaint = false;
    QColor colour{128, 128, 128};
    float opacity = 0.5f;
};

// result: the result's rendering; layer and background: the layer's and the background's
// renderings (same rectangle and size).
inline Picture editView(Picture result, const Picture &layer, const Picture &background, const Codes &codes,
                        const Codes &paint, const EditCase &c, const SpillParameters &spill)
{
    const auto &table = Trimap::colorTable();
    if (c.mode == EditSource::kMode_Composite) {
        if (!c.fgProcessing)
            for (size_t i = 0; i < result.pixels.size(); ++i) {
                result.pixels[i].b = layer.pixels[i].b;
                result.pixels[i].g = layer.pixels[i].g;
                result.pixels[i].r = layer.pixels[i].r;
            }
        if (c.spill) {
            // The suppression kernel has tests of its own; here it only has to be applied.
            kv::Raster bytes(result.width, result.height, 4, 1);
            for (int y = 0; y < result.height; ++y)
                for (int x = 0; x < result.width; ++x) {
                    const Bgra &p = result.at(x, y);
                    const uint8_t b[4] = {uint8_t(p.b), uint8_t(p.g), uint8_t(p.r), uint8_t(p.a)};
                    std::memcpy(bytes.pixel(x, y), b, 4);
                }
            spill.apply(bytes, bytes.bounds);
            result = crop(bytes, QRect(0, 0, result.width, result.height));
        }
    }
    Chooser choose;
    for (size_t i = 0; i < result.pixels.size(); ++i) {
        Bgra &p = result.pixels[i];
        if (paint[i] != 0) {
            const Bgra e = colourOf(table[size_t(choose(paint[i]))]);
            p = {(e.b + p.b) / 2, (e.g + p.g) / 2, (e.r + p.r) / 2, p.a};
        } else if (codes[i] != 0) {
            const int a = p.a;
            if (c.mode == EditSource::kMode_Mask) {
                p = {a, a, a, a};
            } else {
                const Bgra q = c.overBackground ? background.pixels[i] : colourOf(c.colour);
                if (a == 0)
                    p = q;
                else if (a == 255)
                    p.a = 255;
                else
                    p = {(p.b * a + q.b * (255 - a)) / 255, (p.g * a + q.g * (255 - a)) / 255,
                         (p.r * a + q.r * (255 - a)) / 255, c.overBackground ? a + q.a * (255 - a) / 255 : 255};
            }
        }
    }
    if (c.showPaint)
        for (size_t i = 0; i < result.pixels.size(); ++i) {
            if (codes[i] == 255)
                result.pixels[i] = blend(result.pixels[i], colourOf(table[0]), strength(c.opacity));
            else if (codes[i] == 50)
                result.pixels[i] = blend(result.pixels[i], colourOf(table[1]), strength(c.opacity));
        }
    return result;
}

// Counts differing pixels and describes the first few.
inline std::string compare(const Picture &expected, const QImage &actual)
{
    if (actual.width() != expected.width || actual.height() != expected.height)
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + ", expected "
            + std::to_string(expected.width) + "x" + std::to_string(expected.height);
    std::string out;
    size_t wrong = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const Bgra got = pixelOf(actual, x, y);
            if (got == expected.at(x, y))
                continue;
            if (++wrong <= 5)
                out += " (" + std::to_string(x) + "," + std::to_string(y) + ") " + show(got) + " expected "
                    + show(expected.at(x, y)) + ";";
        }
    return wrong ? std::to_string(wrong) + " pixels differ:" + out : std::string();
}

} // namespace ref

// An engine loaded with a generated composite (8 or 16 bits), with the three view sources over it.
// The result is written as the true foreground with the true alpha, and the trimap as the
// composite's trimap with a block left unpainted, so that every rule of the views has pixels.
class ViewRig {
public:
    explicit ViewRig(int bytesPerChannel, int width = 72, int height = 54)
    {
        synth::CompositeOptions options;
        options.width = width;
        options.height = height;
        options.bytesPerChannel = bytesPerChannel;
        options.bandRadius = 5;
        options.seed = 7;
        composite = synth::makeComposite(options);
        engine = std::make_unique<rig::Engine>(composite.image, false);
        background = std::make_unique<rig::RasterImage>(composite.background);
        result = std::make_unique<ResultSource>(engine->processor.get());
        trimapSource = std::make_unique<TrimapSource>(&engine->trimap);
        edit = std::make_unique<EditSource>(engine->processor.get(), result.get(), trimapSource.get(), &engine->source,
                                            background.get(), &spill);
    }
    ~ViewRig()
    {
        edit.reset();
        trimapSource.reset();
        result.reset();
        engine.reset();
    }

    // Result = true foreground colours with the true alpha at the image's depth.
    void writeResult()
    {
        kv::Raster &out = engine->result();
        const kv::Raster &fg = *composite.foreground;
        const kv::Raster &alpha = *composite.alpha;
        const size_t sample = size_t(out.bytesPerChannel);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                std::memcpy(out.pixel(x, y), fg.pixel(x, y), 3 * sample);
                std::memcpy(out.pixel(x, y) + 3 * sample, alpha.pixel(x, y), sample);
            }
    }

    // The composite's codes, with a block at the top left left unpainted (code 0).
    void writeCodes()
    {
        kv::Raster &codes = engine->codes();
        for (int y = 0; y < codes.height; ++y)
            std::memcpy(codes.row(y), composite.trimap->row(y), size_t(codes.width));
        rig::fillRect(codes, QRect(0, 0, codes.width / 4, codes.height / 3), kTrimap_Missing);
    }

    // Fresh marks of every code in vertical stripes, one column of averaged-looking odd codes too.
    void writePaint()
    {
        const kv::RasterRef paint = engine->processor->lockPaintRaster();
        for (int y = 0; y < paint->height; ++y)
            for (int x = 0; x < paint->width; ++x) {
                const int band = x % 11;
                paint->pixel(x, y)[0] = band == 2 ? 255 : band == 5 ? 50 : band == 7 ? 128 : band == 9 ? 90 : 0;
            }
        engine->processor->unlockPaintRaster();
    }

    void writeAll()
    {
        writeResult();
        writeCodes();
        writePaint();
    }

    ref::Codes paintCodes(const QRect &rect, const QSize &size)
    {
        const kv::RasterRef paint = engine->processor->lockPaintRaster();
        ref::Codes c = rect.size() == size ? ref::cropCodes(*paint, rect) : ref::scaledCodes(*paint, rect, size);
        engine->processor->unlockPaintRaster();
        return c;
    }
    ref::Codes trimapCodes(const QRect &rect, const QSize &size)
    {
        return rect.size() == size ? ref::cropCodes(engine->codes(), rect)
                                   : ref::scaledCodes(engine->codes(), rect, size);
    }
    // The result's own pixels at their own size, or its rendering (tested with the display sources)
    // when the view is resampled.
    ref::Picture resultPicture(const QRect &rect, const QSize &size)
    {
        if (rect.size() == size)
            return ref::crop(engine->result(), rect);
        rig::RasterImage copy(engine->processor->resultRaster());
        return ref::fromImage(copy.render(rect, size, 1.0f));
    }
    ref::Picture layerPicture(const QRect &rect, const QSize &size)
    {
        if (rect.size() == size)
            return ref::crop(*composite.image, rect);
        rig::RasterImage copy(composite.image);
        return ref::fromImage(copy.render(rect, size, 1.0f));
    }
    ref::Picture backgroundPicture(const QRect &rect, const QSize &size)
    {
        if (rect.size() == size)
            return ref::crop(*composite.background, rect);
        rig::RasterImage copy(composite.background);
        return ref::fromImage(copy.render(rect, size, 1.0f));
    }

    synth::Composite composite;
    std::unique_ptr<rig::Engine> engine;
    std::unique_ptr<rig::RasterImage> background;
    SpillParameters spill;
    std::unique_ptr<ResultSource> result;
    std::unique_ptr<TrimapSource> trimapSource;
    std::unique_ptr<EditSource> edit;
};
