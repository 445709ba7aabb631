/*
 * Fetches one host layer's pixels through the context's readPixels callback, along two paths.
 * read() fills a caller's raster at that raster's own depth and throws when the host fails;
 * render() goes through readImage() to an 8-bit image and reports failure as a null one. Only
 * render() keeps state: its last image and the rectangle it shows. Both paths pass the size to the
 * callback as height first, then width.
 */
#include "photoshopsource.h"

#include "pscontext.h"

#include "imaging/raster.h"

#include <cstring>
#include <stdexcept>
#include <string>

PhotoshopSource::PhotoshopSource(PSContext *ctx, const HostLayerDesc *hostLayer) : context(ctx), layer(hostLayer) {}

PhotoshopSource::~PhotoshopSource() = default;

// Bits per four-channel pixel, not per channel: 1 byte per channel gives 32, 2 bytes give 64.
int PhotoshopSource::depth() const { return context->bytesPerChannel * 32; }

QSize PhotoshopSource::size() const { return QSize(context->imageColumns, context->imageRows); }

bool PhotoshopSource::isValid() const { return layer != nullptr; }

void PhotoshopSource::read(kv::Raster &destination, const QRect &rectangle, float)
{
    if (!layer)
        return;
    if (destination.channels != 4 || destination.isEmpty())
        throw std::invalid_argument("PhotoshopSource: the destination must be an allocated four-channel raster");
    const kv::Rect rect = kv::Rect::fromQRect(rectangle);
    const int32_t size[2] = {destination.height, destination.width};
    HostErr err;
    if (destination.stride >= 0) {
        err = context->readPixels(context, layer, &rect, size, destination.row(0), destination.rowBytes,
                                  destination.bytesPerChannel);
    } else {
        // The host fills rows downwards from the address it is given: read top-down, then copy.
        kv::Raster topDown(destination.width, destination.height, 4, destination.bytesPerChannel);
        err =
            context->readPixels(context, layer, &rect, size, topDown.row(0), topDown.rowBytes, topDown.bytesPerChannel);
        // Copied only after a successful read, so a failure leaves a bottom-up destination as it
        // was.
        if (err == kHostNoErr)
            for (int32_t y = 0; y < destination.height; ++y)
                std::memcpy(destination.row(y), topDown.row(y), destination.packedRowBytes());
    }
    if (err != kHostNoErr)
        throw std::runtime_error("Reading the layer from the host failed; nothing was changed.");
}

QImage PhotoshopSource::readImage(const QRect &rectangle, const QSize &size)
{
    if (!layer || size.isEmpty())
        return QImage();
    // In memory a little-endian RGB32 pixel is blue, green, red and a filler byte, which matches
    // the callback's channel order at 1 byte per channel.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage(); // the allocation failed
    const kv::Rect rect = kv::Rect::fromQRect(rectangle);
    const int32_t extent[2] = {size.height(), size.width()};
    if (context->readPixels(context, layer, &rect, extent, image.bits(), int32_t(image.bytesPerLine()), 1)
        != kHostNoErr)
        return QImage();
    return image;
}

QImage PhotoshopSource::render(const QRect &rectangle, const QSize &size, float)
{
    // The float argument is not part of the key. The returned image shares its pixels with the
    // cache until one side writes.
    if (!cachedImage.isNull() && cachedImage.size() == size && cachedRect == rectangle)
        return cachedImage;
    QImage image = readImage(rectangle, size);
    // A failed read leaves the earlier cached image in place, and the next request tries the host
    // again.
    if (image.isNull())
        return image; // nothing worth keeping
    cachedImage = image;
    cachedRect = rectangle;
    return image;
}
