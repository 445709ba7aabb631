/*
 * Renders the trimap's image layer and blends the trimap codes over a copy of it. render() asks
 * scaledTrimap() for the codes of the same rectangle and size, so that a code and its pixel share
 * one position, and hands both to blendOverlay(). A change of the trimap or of the opacity goes
 * through invalidate(), which ends the cache hit but keeps the raster for reuse.
 */
#include "trimapsource.h"

#include "viewpixels.h"

#include "imaging/raster.h"
#include "matting/trimap.h"

#include <algorithm>
#include <new>

TrimapSource::TrimapSource(Trimap *trimap, QObject *parent) : ImageSource(parent), m_trimap(trimap)
{
    connect(m_trimap, &Trimap::changed, this, &TrimapSource::invalidate);
}

TrimapSource::~TrimapSource() = default;

QSize TrimapSource::size() const { return m_trimap->source() ? m_trimap->source()->size() : QSize(); }

bool TrimapSource::isValid() const { return m_trimap->source() && m_trimap->source()->isValid(); }

void TrimapSource::setOpacity(float opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    invalidate();
}

void TrimapSource::invalidate()
{
    // The raster stays as a buffer for the next request, but never hits.
    m_scaledCurrent = false;
    emit changed();
}

kv::RasterRef TrimapSource::scaledTrimap(const QRect &rectangle, const QSize &size)
{
    if (size.isEmpty())
        return kv::RasterRef();
    // A null m_scaled makes this false, which is what guards the uses of m_scaled below.
    const bool sized = m_scaled && m_scaled->width == size.width() && m_scaled->height == size.height();
    if (sized && m_scaledCurrent && rectangle == m_scaledRect)
        return m_scaled;
    const kv::RasterRef &codes = m_trimap->raster();
    // The common request, the whole image at its own size, reads the live codes without a copy.
    if (codes && rectangle == QRect(0, 0, codes->width, codes->height) && size == QSize(codes->width, codes->height))
        return codes;

    // A raster some caller still holds is never written behind its back.
    kv::RasterRef scaled = sized && m_scaled->refCount.load() == 1
        ? m_scaled
        : kv::RasterRef(new kv::Raster(size.width(), size.height(), 1, 1));
    // Without a trimap raster an empty one stands in: no part of the rectangle lies inside its
    // bounds, so readCodes() fills the target with zeros.
    if (codes)
        viewpixels::readCodes(*codes, rectangle, *scaled);
    else
        viewpixels::readCodes(kv::Raster(0, 0, 1, 1), rectangle, *scaled);
    m_scaled = scaled;
    m_scaledRect = rectangle;
    m_scaledCurrent = true;
    return scaled;
}

QImage TrimapSource::render(const QRect &rectangle, const QSize &size, float zoom)
{
    ImageSource *layer = m_trimap->source();
    if (size.isEmpty() || !layer)
        return QImage();
    // The layer's rendering may be its cache: paint over a copy.
    QImage image = layer->render(rectangle, size, zoom).copy();
    if (image.isNull())
        return image;
    const kv::RasterRef codes = scaledTrimap(rectangle, size);
    blendOverlay(image, *codes, m_opacity);
    return image;
}

void TrimapSource::blendOverlay(QImage &image, const kv::Raster &codes, float opacity)
{
    const viewpixels::EntryTable table = viewpixels::entriesOf(Trimap::colorTable());
    // The default opacity 0.5 gives trunc(127.5) = 127; a channel of 0 under a display colour of
    // 255 then becomes 255 x 127 / 255 = 127.
    const uint32_t strength = viewpixels::strengthOf(opacity);
    if (strength == 0 || codes.isEmpty())
        return;
    const int rows = std::min(image.height(), codes.height);
    const int columns = std::min(image.width(), codes.width);
    const viewpixels::BlendTable blend(table, strength);
    // Carried from pixel to pixel and across rows, and not reset by code 0: the codes 255, 190, 50
    // paint foreground, foreground, background.
    int entry = viewpixels::kUnknownEntry;
    for (int y = 0; y < rows; ++y) {
        uint8_t *p = image.scanLine(y);
        const uint8_t *code = codes.row(y);
        for (int x = 0; x < columns; ++x, p += 4) {
            if (code[x] == 0)
                continue;
            entry = viewpixels::entryOf(code[x], entry);
            blend.apply(p, size_t(entry));
        }
    }
}
