#include "mattefill.h"

#include "imaging/raster.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

MatteFill::MatteFill(kv::Raster &t, kv::Raster &r, UndoHandler *u)
    : trimap(&t), result(&r), bounds(0, 0, t.height, t.width), undo(u)
{
    // The fill walks the trimap's bounds and writes the result at the same pixels: a result of
    // another size would be written outside its block.
    if (t.channels != 1 || t.bytesPerChannel != 1 || r.channels != 4 || r.width != t.width || r.height != t.height)
        throw std::invalid_argument("MatteFill: the result raster does not match the trimap");
}

uint8_t MatteFill::alpha8(unsigned char code) { return code == kTrimap_Background ? 0 : code; }

uint16_t MatteFill::alpha16(unsigned char code)
{
    const double value = code == kTrimap_Background ? 0.0 : double(code);
    return uint16_t(std::trunc(value * 128.5 + 0.5));
}

QRect MatteFill::fill8(QPoint seed, unsigned char code)
{
    if (result->bytesPerChannel != 1)
        throw std::invalid_argument("MatteFill::fill8: the result does not have 1 byte per channel");
    return fillWith(seed, code, alpha8(code));
}

QRect MatteFill::fill16(QPoint seed, unsigned char code)
{
    if (result->bytesPerChannel != 2)
        throw std::invalid_argument("MatteFill::fill16: the result does not have 2 bytes per channel");
    return fillWith(seed, code, alpha16(code));
}

template <class Sample>
QRect MatteFill::fillWith(QPoint seed, unsigned char code, Sample alpha)
{
    // Columns per undo tile; the grid starts at column 0. Without a grid a run is one piece.
    const int tileWidth = undo ? undo->tileSize().width() : 0;
    auto writeRun = [&](int row, int from, int to) {
        const int step = from <= to ? 1 : -1;
        uint8_t *codes = trimap->row(row);
        for (int x = from;;) {
            // The piece of the run that lies in the tile of x, walked in the run's direction: its
            // tile is saved before the first of its pixels changes.
            int last = to;
            if (tileWidth > 0) {
                const int tileLeft = x / tileWidth * tileWidth;
                last = step > 0 ? std::min(to, tileLeft + tileWidth - 1) : std::max(to, tileLeft);
            }
            if (undo)
                undo->saveTileAt(*result, *trimap, QPoint(x, row));
            const int x0 = std::min(x, last);
            const int x1 = std::max(x, last);
            std::memset(codes + x0, code, size_t(x1 - x0 + 1));
            auto *pixel = reinterpret_cast<Sample *>(result->pixel(x0, row)) + 3;
            for (int i = x0; i <= x1; ++i, pixel += 4)
                *pixel = alpha;
            if (last == to)
                break;
            x = last + step;
        }
    };
    return spanfill::fillRegion(*trimap, bounds, spans, seed, code, writeRun);
}
