#include "rastersource.h"

#include "read16to8interface.h"

#include "imaging/imagescaler.h"
#include "imaging/raster.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Every caller shows pictures with point sampling.
constexpr int32_t pointMode = 4;

// The part of a rectangle that lies on a raster of the given size.
kv::Rect onRaster(const kv::Rect &r, const kv::Raster &raster)
{
    return r.intersected(kv::Rect(0, 0, raster.height, raster.width));
}

} // namespace

RasterSource::RasterSource(QObject *parent) : ImageSource(parent) {}

RasterSource::~RasterSource() = default;

int RasterSource::depth() const
{
    const kv::RasterRef src = raster();
    return src ? src->channels * src->bytesPerChannel * 8 : ImageSource::depth();
}

QSize RasterSource::size() const
{
    const kv::RasterRef src = raster();
    return src ? QSize(src->width, src->height) : QSize();
}

bool RasterSource::isValid() const { return !raster().isNull(); }

QImage RasterSource::render(const QRect &rectangle, const QSize &size, float zoom)
{
    // The zoom is no part of the key: the pixels depend on the rectangle and the size alone.
    if (!m_cachedImage.isNull() && rectangle == m_cachedRect && size == m_cachedImage.size())
        return m_cachedImage;
    if (size.isEmpty())
        return QImage();

    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    kv::Raster target(size.width(), size.height(), 4, 1, int32_t(image.bytesPerLine()), image.bits());
    // Pixels that no raster pixel covers (no raster, or a rectangle reaching past it) would
    // otherwise show whatever the fresh image's memory held.
    const kv::RasterRef src = raster();
    const kv::Rect wanted = kv::Rect::fromQRect(rectangle);
    if (!src || onRaster(wanted, *src) != wanted)
        std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    read(target, rectangle, zoom);

    m_cachedImage = image;
    m_cachedRect = rectangle;
    return image;
}

void RasterSource::read(kv::Raster &destination, const QRect &rectangle, float /*scale*/)
{
    const kv::RasterRef src = raster();
    if (!src || src->isEmpty() || destination.isEmpty())
        return;
    const kv::Rect r = kv::Rect::fromQRect(rectangle);

    if (r.width() == destination.width && r.height() == destination.height) {
        if (src->bytesPerChannel != destination.bytesPerChannel) {
            copy16to8(destination, r);
            return;
        }
        // Reading a raster into itself copies nothing; pixels of another layout cannot be copied
        // as bytes.
        if (src.get() == &destination || src->bytesPerPixel != destination.bytesPerPixel)
            return;
        const kv::Rect inside = onRaster(r, *src);
        if (inside.isEmpty())
            return;
        const size_t bytes = size_t(inside.width()) * size_t(destination.bytesPerPixel);
        for (int32_t y = inside.top; y < inside.bottom; ++y)
            std::memcpy(destination.pixel(inside.left - r.left, y - r.top), src->pixel(inside.left, y), bytes);
        return;
    }

    if (src->bytesPerChannel == destination.bytesPerChannel) {
        kv::ImageScaler::scale(*src, r, destination, destination.bounds, pointMode);
    } else {
        Read16to8Interface input(*src);
        kv::ImageScaler::ImageWriteInterface output(destination);
        kv::ImageScaler::scaleBuffer(input, r, output, destination.bounds, pointMode);
    }
}

void RasterSource::copy16to8(kv::Raster &destination, const kv::Rect &sourceRect)
{
    const kv::RasterRef src = raster();
    if (!src || src->isEmpty() || destination.isEmpty() || src->bytesPerChannel != 2 || destination.bytesPerChannel != 1
        || src->channels != destination.channels)
        return;
    kv::Rect inside = onRaster(sourceRect, *src);
    // Never past the destination either.
    inside.right = std::min(inside.right, sourceRect.left + destination.width);
    inside.bottom = std::min(inside.bottom, sourceRect.top + destination.height);
    if (inside.isEmpty())
        return;
    const size_t samples = size_t(inside.width()) * size_t(src->channels);
    for (int32_t y = inside.top; y < inside.bottom; ++y)
        Read16to8Interface::convert(reinterpret_cast<const uint16_t *>(src->pixel(inside.left, y)),
                                    destination.pixel(inside.left - sourceRect.left, y - sourceRect.top), samples);
}

void RasterSource::invalidate()
{
    // The cached rectangle stays, but a null image never hits.
    m_cachedImage = QImage();
    emit changed();
}
