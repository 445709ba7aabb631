/*
 * Renders the edited image for display, either as a composite over a background or as a grey mask,
 * with fresh paint marks tinted on top. render() copies the result source's rendering, fetches the
 * trimap codes and the marks at the same size, adjusts the colours, and hands everything to one of
 * three composers that share the loop in compose(). Setters and upstream changes meet in
 * invalidate(), which emits changed(). The mark and zero buffers are members reused from call to
 * call, so two render() calls on one object must not overlap.
 */
#include "editsource.h"

#include "paintrasterlock.h"
#include "trimapsource.h"

#include "imaging/raster.h"
#include "matting/matteprocessor.h"
#include "matting/spillparameters.h"
#include "matting/trimap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The rectangle clipped to what the image and the code rasters all cover, so that a mismatched
// argument can never lead a loop off a buffer.
kv::Rect within(const kv::Rect &r, const QImage &image, const kv::Raster &codes, const kv::Raster &paint)
{
    // This kv::Rect is given the height before the width, the reverse of QSize.
    return r.intersected(kv::Rect(0, 0, image.height(), image.width()))
        .intersected(codes.bounds)
        .intersected(paint.bounds);
}

// A packed one-byte raster of the size over a heap buffer kept by the caller (grown as needed).
kv::Raster heapCodes(std::vector<uint8_t> &bytes, const QSize &size)
{
    // The raster is a view into the vector and is valid only until the vector is resized again.
    // Bytes left from an earlier call are not cleared, so the caller has to write the whole area.
    // Widening each factor first keeps the product from overflowing int.
    bytes.resize(size_t(size.width()) * size_t(size.height()));
    return kv::Raster(size.width(), size.height(), 1, 1, size.width(), bytes.data());
}

// Walks the pixels of r, handing each pixel that has no fresh mark and a non-zero trimap code to
// `rule` (with the matching pixel of the background, when there is one) and tinting the marked
// ones; code 0 without a mark keeps the result's pixel.
template <class Rule>
void compose(QImage &image, const kv::Raster &codes, const kv::Raster &paint, const kv::Rect &area,
             const viewpixels::EntryTable &table, const QImage *background, Rule rule)
{
    kv::Rect r = within(area, image, codes, paint);
    // A background rendering that does not cover r composes only where it does.
    if (background)
        r = r.intersected(kv::Rect(0, 0, background->height(), background->width()));
    // Declared outside both loops, so entryOf() receives the entry of the last marked pixel
    // together with the next mark, even across rows.
    int entry = viewpixels::kUnknownEntry;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t *p = image.scanLine(y) + 4 * r.left;
        const uint8_t *q = background ? background->constScanLine(y) + 4 * r.left : nullptr;
        const uint8_t *code = codes.row(y);
        const uint8_t *mark = paint.row(y);
        for (int32_t x = r.left; x < r.right; ++x, p += 4) {
            // A mark wins over the trimap code, so a pixel just painted shows its tint even where
            // the code is still 0.
            if (mark[x] != 0) {
                entry = viewpixels::entryOf(mark[x], entry);
                viewpixels::tint(p, table[size_t(entry)]);
            } else if (code[x] != 0) {
                rule(p, q);
            }
            // Advanced here and not in the loop header because q is null when there is no
            // background.
            if (q)
                q += 4;
        }
    }
}

} // namespace

EditSource::EditSource(MatteProcessor *processor, ImageSource *result, TrimapSource *trimapSource, ImageSource *image,
                       ImageSource *background, SpillParameters *spill, QObject *parent)
    : ImageSource(parent), m_processor(processor), m_result(result), m_trimapSource(trimapSource), m_image(image),
      m_background(background), m_spill(spill), m_paintColors(viewpixels::entriesOf(Trimap::colorTable()))
{
    // A change of the trimap or of the result alike makes the composition stale.
    connect(m_processor->trimap(), &Trimap::changed, this, &EditSource::invalidate);
    connect(m_result, &ImageSource::changed, this, &EditSource::invalidate);
}

EditSource::~EditSource() = default;

QSize EditSource::size() const { return m_processor->imageSize(); }

void EditSource::setMode(EditSource::Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    invalidate();
}

void EditSource::setBackgroundColor(const QColor &color)
{
    if (color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    invalidate();
}

void EditSource::setShowPaint(bool state)
{
    if (state == m_showPaint)
        return;
    m_showPaint = state;
    invalidate();
}

// The colours are read again before the signal, so a listener that renders in response already
// gets the current table.
void EditSource::invalidate()
{
    m_paintColors = viewpixels::entriesOf(Trimap::colorTable());
    emit changed();
}

// Returns a newly allocated raster, independent of the buffer render() reuses; an empty size gives
// a null reference.
kv::RasterRef EditSource::paintRaster(const QRect &rectangle, const QSize &size)
{
    if (size.isEmpty())
        return kv::RasterRef();
    // Allocated before the lock: the worker waits on that mutex to clear processed marks.
    kv::RasterRef marks = new kv::Raster(size.width(), size.height(), 1, 1);
    readMarks(rectangle, *marks);
    return marks;
}

void EditSource::readMarks(const QRect &rectangle, kv::Raster &target)
{
    // Held until the copy is finished, since the marks are read straight from the shared raster.
    // Without a raster the target is zeroed row by row, so stale bytes in a reused buffer never
    // pass for marks.
    const PaintRasterLock lock(m_processor);
    if (lock.raster())
        viewpixels::readCodes(*lock.raster(), rectangle, target);
    else
        for (int32_t y = 0; y < target.height; ++y)
            std::memset(target.row(y), 0, target.packedRowBytes());
}

QImage EditSource::render(const QRect &rectangle, const QSize &size, float zoom)
{
    if (size.isEmpty())
        return QImage();
    // The result source keeps its cached rendering; the composition works on a copy.
    QImage image = m_result->render(rectangle, size, zoom).copy();
    // The steps below need an image of exactly this size, so anything else, a null image included,
    // is replaced by a black one. QImage reports a failed allocation as a null image, which is
    // turned into an exception here.
    if (image.size() != size) {
        image = QImage(size, QImage::Format_RGB32);
        if (image.isNull())
            throw std::bad_alloc();
        image.fill(0);
    }
    const kv::RasterRef trimapCodes = m_trimapSource->scaledTrimap(rectangle, size);
    // A missing trimap reads as zeros.
    kv::Raster zeros = heapCodes(m_zeroBytes, trimapCodes ? QSize(0, 0) : size);
    if (!trimapCodes)
        std::fill(m_zeroBytes.begin(), m_zeroBytes.end(), uint8_t(0));
    // Points either into trimapCodes or at the zero view; both live until the end of the function.
    const kv::Raster *codes = trimapCodes ? trimapCodes.get() : &zeros;
    // The buffer exists before the lock is taken, so the worker is never kept waiting on it.
    kv::Raster paint = heapCodes(m_markBytes, size);
    readMarks(rectangle, paint);
    const kv::Rect r(0, 0, size.height(), size.width());

    // The order matters: the layer's colours are put in first, spill removal then works on them,
    // and blending comes last because it mixes in the background and overwrites the alpha.
    if (m_mode == kMode_Composite) {
        if (!m_processor->fgProcessing() && m_image) {
            // Without edge colour estimation the composite shows the layer's own colours.
            const QImage layer = m_image->render(rectangle, size, zoom);
            const int rows = std::min(layer.height(), size.height());
            const int columns = std::min(layer.width(), size.width());
            for (int y = 0; y < rows; ++y) {
                uint8_t *p = image.scanLine(y);
                const uint8_t *q = layer.constScanLine(y);
                // Copies three of the four bytes and so keeps the result's alpha, which the
                // blending below needs.
                for (int x = 0; x < columns; ++x)
                    std::memcpy(p + 4 * x, q + 4 * x, 3);
            }
        }
        if (m_spill && m_spill->isActive()) {
            // Wraps the image's own memory with its row stride, so the spill step edits the pixels
            // in place.
            kv::Raster pixels(size.width(), size.height(), 4, 1, int32_t(image.bytesPerLine()), image.bits());
            m_spill->apply(pixels, pixels.bounds);
        }
        if (m_background && m_background->isValid()) {
            const QImage background = m_background->render(rectangle, size, zoom);
            composeOverSource(image, *codes, background, paint, r, m_paintColors);
        } else {
            composeOverColor(image, *codes, m_backgroundColor, paint, r, m_paintColors);
        }
    } else {
        composeMask(image, *codes, paint, r, m_paintColors);
    }
    // Runs after the composition in both modes, as composing later would overwrite the tint.
    if (m_showPaint)
        drawPaintCodes(image, *codes, m_trimapSource->opacity());
    return image;
}

// Copies alpha into the three colour bytes: alpha 128 becomes a grey of 128. Pixels with code 0
// keep their colours, because compose() does not pass them to the rule.
void EditSource::composeMask(QImage &image, const kv::Raster &codes, const kv::Raster &paint, const kv::Rect &r,
                             const viewpixels::EntryTable &table)
{
    compose(image, codes, paint, r, table, nullptr, [](uint8_t *p, const uint8_t *) {
        p[0] = p[3];
        p[1] = p[3];
        p[2] = p[3];
    });
}

// Blends straight, not premultiplied, colours, with the division rounding down. For alpha 100, a
// colour byte of 200 over 50 gives (200 * 100 + 50 * 155) / 255 = 108, and over an opaque
// background the new alpha is 100 + 155 = 255.
void EditSource::composeOverSource(QImage &image, const kv::Raster &codes, const QImage &background,
                                   const kv::Raster &paint, const kv::Rect &r, const viewpixels::EntryTable &table)
{
    compose(image, codes, paint, r, table, &background, [](uint8_t *p, const uint8_t *q) {
        const uint32_t a = p[3];
        if (a == 255)
            return;
        // Takes the background pixel whole, its alpha included.
        if (a == 0) {
            std::memcpy(p, q, 4);
            return;
        }
        const uint32_t rest = 255 - a;
        p[0] = uint8_t((p[0] * a + q[0] * rest) / 255);
        p[1] = uint8_t((p[1] * a + q[1] * rest) / 255);
        p[2] = uint8_t((p[2] * a + q[2] * rest) / 255);
        p[3] = uint8_t(a + q[3] * rest / 255);
    });
}

// The same blend over one colour, whose own alpha is ignored: a blended or replaced pixel ends up
// opaque.
void EditSource::composeOverColor(QImage &image, const kv::Raster &codes, const QColor &color, const kv::Raster &paint,
                                  const kv::Rect &r, const viewpixels::EntryTable &table)
{
    const uint32_t cb = uint32_t(color.blue());
    const uint32_t cg = uint32_t(color.green());
    const uint32_t cr = uint32_t(color.red());
    compose(image, codes, paint, r, table, nullptr, [cb, cg, cr](uint8_t *p, const uint8_t *) {
        const uint32_t a = p[3];
        if (a == 255)
            return;
        if (a == 0) {
            p[0] = uint8_t(cb);
            p[1] = uint8_t(cg);
            p[2] = uint8_t(cr);
            p[3] = 255;
            return;
        }
        const uint32_t rest = 255 - a;
        p[0] = uint8_t((p[0] * a + cb * rest) / 255);
        p[1] = uint8_t((p[1] * a + cg * rest) / 255);
        p[2] = uint8_t((p[2] * a + cr * rest) / 255);
        p[3] = 255;
    });
}

// Tints the pixels whose code is exactly foreground or background and leaves the others as
// composed. A strength of 0 returns before the blend table is built.
void EditSource::drawPaintCodes(QImage &image, const kv::Raster &codes, float opacity)
{
    const viewpixels::EntryTable table = viewpixels::entriesOf(Trimap::colorTable());
    const uint32_t strength = viewpixels::strengthOf(opacity);
    if (strength == 0 || codes.isEmpty())
        return;
    const viewpixels::BlendTable blend(table, strength);
    // The codes may differ in size from the image, so the loops stay within the part both cover.
    const int rows = std::min(image.height(), codes.height);
    const int columns = std::min(image.width(), codes.width);
    for (int y = 0; y < rows; ++y) {
        uint8_t *p = image.scanLine(y);
        const uint8_t *code = codes.row(y);
        for (int x = 0; x < columns; ++x, p += 4) {
            if (code[x] == kTrimap_Foreground)
                blend.apply(p, viewpixels::kForegroundEntry);
            else if (code[x] == kTrimap_Background)
                blend.apply(p, viewpixels::kBackgroundEntry);
        }
    }
}
