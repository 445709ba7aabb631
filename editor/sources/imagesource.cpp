/*
 * Supplies the default behaviour of a display graph node. Pixels are pulled through render(),
 * which read() uses to fill a raster; changes are pushed the other way, from an input's changed()
 * into invalidate(), which emits this node's own changed().
 */
#include "imagesource.h"

#include "imaging/raster.h"

#include <QImage>

#include <algorithm>
#include <cstring>

ImageSource::ImageSource(QObject *parent) : QObject(parent) {}

ImageSource::~ImageSource() = default;

int ImageSource::depth() const { return 32; }

QString ImageSource::name() const { return QString(); }

void ImageSource::read(kv::Raster &destination, const QRect &rectangle, float scale)
{
    const QImage image = render(rectangle, QSize(destination.width, destination.height), scale);
    // A null image leaves the destination's old contents untouched.
    if (image.isNull() || destination.isEmpty())
        return;
    // Row by row, so that a destination whose rows are padded (or bottom-up) still gets exactly
    // its own pixels and nothing is written past a row.
    const int rows = std::min(destination.height, image.height());
    const size_t bytes = std::min(destination.packedRowBytes(), size_t(image.bytesPerLine()));
    for (int y = 0; y < rows; ++y)
        std::memcpy(destination.row(y), image.constScanLine(y), bytes);
}

QSizeF ImageSource::pixelScale() const { return QSizeF(1.0, 1.0); }

void ImageSource::addSource(ImageSource *source)
{
    if (!source)
        return;
    m_sources.append(source);
    // The slot is virtual, so a subclass override runs here and can drop its cache before
    // listeners ask for new pixels.
    connect(source, &ImageSource::changed, this, &ImageSource::invalidate);
}

void ImageSource::removeSource(ImageSource *source)
{
    if (!source)
        return;
    m_sources.removeAll(source);
    disconnect(source, &ImageSource::changed, this, &ImageSource::invalidate);
}

// An override has to emit changed() itself or call this one, or the nodes listening to it keep
// their old picture.
void ImageSource::invalidate() { emit changed(); }
