#pragma once

#include "editor/sources/rastersource.h"

#include <QRect>

class MatteProcessor;

// Shows the matting controller's result raster: the estimated foreground colours with the matte
// as alpha, at the image's depth. Renders are those of RasterSource, cached by rectangle and size
// until the controller reports a processed rectangle. GUI thread only; the worker writes the
// raster while it is read, so a rendering may mix old and new pixels of a rectangle being solved
// until the changed() that follows it. The controller is not owned.
class ResultSource : public RasterSource {
    Q_OBJECT
public:
    explicit ResultSource(MatteProcessor *processor, QObject *parent = nullptr);

    // The result raster, read without a lock; null while the controller has no image.
    kv::RasterRef raster() const override;
    // The size of the controller's image; empty without one.
    QSize size() const override;
    bool isValid() const override { return true; }

    MatteProcessor *processor() const { return m_processor; }

public slots:
    // Any processed rectangle makes the whole cached rendering stale.
    void update(const QRect &rect);

private:
    MatteProcessor *m_processor;
};
