#pragma once

#include "editor/sources/imagesource.h"
#include "imaging/rasterref.h"

#include <QImage>
#include <QRect>

class Trimap;

// The Trimap view: the layer image (the trimap's own image source) with the trimap codes painted
// over it in their display colours at an adjustable opacity. The codes of the last rectangle and
// size asked for are kept until the trimap changes; the edit source reads them too. A change
// refills the kept raster in place when nobody else holds it, so that painting after a stroke
// needs no new raster from the memory manager (the host's buffers, which may be full). GUI thread
// only; the trimap is not owned and its raster is read without its mutex (only this thread
// writes it).
class TrimapSource : public ImageSource {
    Q_OBJECT
public:
    explicit TrimapSource(Trimap *trimap, QObject *parent = nullptr);
    ~TrimapSource() override;

    QSize size() const override;
    bool isValid() const override;
    QImage render(const QRect &rectangle, const QSize &size, float zoom) override;

    // The codes of the rectangle at the size, one byte per pixel: the trimap raster itself for the
    // whole image at its size, otherwise a copy or a point resampling (cached). Parts of the
    // rectangle off the image read as 0. Null for an empty size.
    kv::RasterRef scaledTrimap(const QRect &rectangle, const QSize &size);
    // Paints the non-zero codes over the image in their display colours with strength
    // trunc(opacity x 255); code 0 leaves a pixel as it is.
    static void blendOverlay(QImage &image, const kv::Raster &codes, float opacity);

    Trimap *trimap() const { return m_trimap; }
    float opacity() const { return m_opacity; }

public slots:
    void setOpacity(float opacity);
    void invalidate() override;

private:
    Trimap *m_trimap;
    kv::RasterRef m_scaled;
    QRect m_scaledRect;
    // False once the trimap changed: m_scaled is then only a buffer to refill.
    bool m_scaledCurrent = false;
    float m_opacity = 0.5f;
};
