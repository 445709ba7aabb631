#pragma once

#include "imaging/rasterref.h"
#include "matting/matteprocessor.h"

// Holds the matting controller's paint mutex for a scope and hands out the paint raster, so that
// nothing thrown while the marks are copied or resampled leaves the mutex locked (the worker,
// which clears processed marks under it, would wait for ever). A controller without a paint
// raster (no image loaded) locks nothing: raster() is null and nothing is unlocked either.
class PaintRasterLock {
public:
    explicit PaintRasterLock(MatteProcessor *processor)
        : m_processor(processor), m_raster(processor ? processor->lockPaintRaster() : kv::RasterRef())
    {
    }
    ~PaintRasterLock()
    {
        // Only a non-null answer took the lock. The reference itself goes after the unlock.
        if (m_raster)
            m_processor->unlockPaintRaster();
    }
    PaintRasterLock(const PaintRasterLock &) = delete;
    PaintRasterLock &operator=(const PaintRasterLock &) = delete;

    const kv::RasterRef &raster() const { return m_raster; }

private:
    MatteProcessor *m_processor;
    kv::RasterRef m_raster;
};
