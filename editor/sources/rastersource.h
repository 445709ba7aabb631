#pragma once

#include "imagesource.h"

#include "imaging/rasterref.h"
#include "imaging/rect.h"

#include <QImage>

// A display source over a raster of four channels (blue, green, red, alpha) of 8 or 16 bits
// (16-bit full scale 32768): renders by plain row copies when the rectangle is shown at its own
// size and by point resampling otherwise, 16-bit rasters being converted to 8 bits on the way. The
// last rendering is cached by rectangle and size until invalidate(). Subclasses say which raster
// to show. GUI thread only; the raster may be written by a worker meanwhile, so a rendering may
// mix old and new pixels until the next changed().
class RasterSource : public ImageSource {
    Q_OBJECT
public:
    explicit RasterSource(QObject *parent = nullptr);
    ~RasterSource() override;

    int depth() const override;
    QSize size() const override;
    bool isValid() const override;
    void read(kv::Raster &destination, const QRect &rectangle, float scale) override;
    QImage render(const QRect &rectangle, const QSize &size, float zoom) override;

    // A new reference to the raster to show; null when there is none.
    virtual kv::RasterRef raster() const = 0;

    // Same-size copy of a rectangle of a 16-bit raster into an 8-bit destination from its
    // column 0, row 0. Parts of the rectangle outside the raster are left alone.
    void copy16to8(kv::Raster &destination, const kv::Rect &sourceRect);

public slots:
    void invalidate() override;

private:
    QImage m_cachedImage;
    QRect m_cachedRect;
};
