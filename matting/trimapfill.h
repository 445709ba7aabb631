#pragma once

#include "matting/spanfill.h"

#include <QPoint>
#include <QRect>

#include <vector>

namespace kv {
class Raster;
}

// Fills 4-connected regions of a trimap raster (one byte of code per pixel) with a new code, and
// nothing else: no undo, no result alpha. A short-lived object on the stack of Trimap::autoFill,
// which holds the trimap's mutex around it; it borrows the raster and must not outlive it.
class TrimapFill {
public:
    explicit TrimapFill(kv::Raster &raster);

    // Fills the region of the seed's code with `code`. A seed outside the raster, or one that
    // already has the code, changes nothing. Returns the inclusive bounding box of the pixels
    // filled, a null QRect when none was.
    QRect fill(QPoint seed, unsigned char code);

private:
    kv::Raster *raster;
    std::vector<FillSpan> spans;
    kv::Rect bounds;
};
