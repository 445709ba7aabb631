#pragma once

#include "editor/sources/imagesource.h"

#include "host/records/hostrecords.h"

#include <QImage>
#include <QRect>

struct PSContext;

// One host layer as a display source, so that the editor can show it and the matting controller
// can load it without knowing about the host. Pixels come through the context's read callback; the
// host resamples and converts depth. The layer does not change during the call, so the last
// rendering is kept for as long as the same rectangle is asked for at the same size (invalidate()
// does not drop it). GUI (host) thread only; lives on the application run's stack for one call.
class PhotoshopSource : public ImageSource {
public:
    PhotoshopSource(PSContext *context, const HostLayerDesc *layer);
    ~PhotoshopSource() override;

    int depth() const override;
    QSize size() const override;
    bool isValid() const override;
    // Reads the rectangle at the destination's size into a four-channel destination; bottom-up
    // destinations are filled through a top-down copy. A failed host read raises
    // std::runtime_error; nothing happens for a null layer.
    void read(kv::Raster &destination, const QRect &rectangle, float scale) override;
    // A null image for a null layer, an empty size, a failed allocation or a failed host read.
    QImage render(const QRect &rectangle, const QSize &size, float zoom) override;

    QImage readImage(const QRect &rectangle, const QSize &size);

private:
    PSContext *context;
    const HostLayerDesc *layer;
    QRect cachedRect;
    QImage cachedImage;
};
