#pragma once

#include "matting/spanfill.h"

#include <QPoint>
#include <QRect>

#include <vector>

class UndoHandler;
namespace kv {
class Raster;
}

// Fills 4-connected regions of the trimap raster with a new code and sets the alpha of the
// matting controller's result under every filled pixel at once, so the mask view shows the fill
// before any solving; the result's colour channels are left alone. Before a pixel changes, the
// undo tiles of both rasters that hold it are saved in the current undo step (once per run of
// pixels and tile, which the handler turns into once per tile and step).
//
// A short-lived object on the stack of the controller's fills, on the GUI thread; it borrows the
// rasters and the handler and must not outlive them. The caller holds whatever lock keeps the
// worker away from the trimap raster.
class MatteFill {
public:
    // `trimap` one channel of one byte, `result` four channels (B, G, R, A) of the trimap's size
    // (else std::invalid_argument). `undo` may be null: nothing is saved.
    MatteFill(kv::Raster &trimap, kv::Raster &result, UndoHandler *undo);

    // Fills the region of the seed's code with `code`, for a result of 1 and of 2 bytes per
    // channel (the other depth raises std::invalid_argument). The alpha written is the code, with
    // background (50) as 0; at 16 bits scaled to the full scale of 32768. A seed outside the
    // image, or one that already has the code, changes and saves nothing. Returns the inclusive
    // bounding box of the pixels filled, a null QRect when none was. std::bad_alloc from saving a
    // tile propagates; the pixels written before stay written, and their tiles are in the journal.
    QRect fill8(QPoint seed, unsigned char code);
    QRect fill16(QPoint seed, unsigned char code);

    // The alpha a code gives in a result of 1 or 2 bytes per channel.
    static uint8_t alpha8(unsigned char code);
    static uint16_t alpha16(unsigned char code);

private:
    template <class Sample>
    QRect fillWith(QPoint seed, unsigned char code, Sample alpha);

    kv::Raster *trimap;
    kv::Raster *result;
    std::vector<FillSpan> spans;
    kv::Rect bounds;
    UndoHandler *undo;
};
