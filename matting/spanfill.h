#pragma once

#include "imaging/raster.h"
#include "imaging/rect.h"

#include <QPoint>

#include <cstdint>
#include <cstring>
#include <vector>

// The region fill shared by the trimap's own fill and the matting controller's fills: a scan-line
// seed fill with a stack of spans (after Heckbert's seed fill) over the 4-connected region of
// pixels that have the seed's trimap code. The core only reads codes; every pixel of the region is
// handed, once, to the caller's writer in runs along a row, so that a writer can do per-run work
// (saving an undo tile once per run and tile, a memset) instead of per-pixel work. Runs arrive in
// the order the pixels are reached: `write(row, from, to)` covers the pixels from column `from` to
// column `to` inclusive, walking left when from > to. The writer must change every pixel of the run
// to the new code before it returns; a writer that throws leaves the pixels of earlier runs written.
//
// Used on whatever thread owns the fill (the GUI thread); the caller provides any locking.

// One entry of the span stack: the span (y, x0..x1 inclusive) was filled or seen on row y, and
// its pixels are still to be looked at on row y + dy (dy is +1 or -1).
struct FillSpan {
    int y;
    int x0;
    int x1;
    int dy;
};

namespace spanfill {

// Fills the region at `seed` with `code`. `codes` is the one-byte trimap raster, `bounds` the fill
// window inside it, `spans` the stack (emptied when the fill ends; its capacity is kept, so a
// caller that fills many regions allocates it once). A seed outside the window, or a seed that
// already has the code, fills nothing. Returns whether anything was written.
template <class Writer>
bool fillRegion(const kv::Raster &codes, const kv::Rect &bounds, std::vector<FillSpan> &spans, QPoint seed,
                uint8_t code, Writer &&write)
{
    const int sx = seed.x();
    const int sy = seed.y();
    // Tested before the seed's code is read: a seed outside the image must not be read at all.
    if (codes.isEmpty() || !bounds.contains(sx, sy))
        return false;
    const uint8_t old = codes.row(sy)[sx];
    if (old == code)
        return false;

    const int left = bounds.left;
    const int right = bounds.right;
    spans.clear();
    auto push = [&](int y, int x0, int x1, int dy) {
        if (y + dy >= bounds.top && y + dy < bounds.bottom)
            spans.push_back(FillSpan{y, x0, x1, dy});
    };
    push(sy, sx, sx, +1);
    push(sy + 1, sx, sx, -1);

    while (!spans.empty()) {
        const FillSpan span = spans.back();
        spans.pop_back();
        const int row = span.y + span.dy;
        const uint8_t *line = codes.row(row);

        // Leftwards from the span's left end.
        int x = span.x0;
        while (x >= left && line[x] == old)
            --x;
        int l = x + 1;
        bool skip = true;
        if (x < span.x0) {
            write(row, span.x0, l);
            // The part that leaked past the span's left end is looked at in the other direction too.
            if (l < span.x0)
                push(row, l, span.x0 - 1, -span.dy);
            x = span.x0 + 1;
            skip = false;
        } else {
            x = span.x0;
        }

        do {
            if (!skip) {
                const int start = x;
                while (x < right && line[x] == old)
                    ++x;
                if (x > start)
                    write(row, start, x - 1);
                push(row, l, x - 1, span.dy);
                // The leak past the span's right end.
                if (x > span.x1 + 1)
                    push(row, span.x1 + 1, x - 1, -span.dy);
            }
            skip = false;
            ++x;
            while (x <= span.x1 && line[x] != old)
                ++x;
            l = x;
        } while (x <= span.x1);
    }
    spans.clear();
    return true;
}

// The automatic fill loop: finds the unpainted pixels (code 0) in raster order and fills the
// region of each with its vote, `fill(seed, vote)`, until none is left or a vote is undecided
// (`vote(seed)` gives 0). The search resumes where it found the last seed instead of starting
// again from the top: everything before that seed was painted, and fills write only 255 or 50,
// so the next unpainted pixel in raster order lies at or after it. Returns whether a region was
// filled. `fill` must paint the seed.
template <class Vote, class Fill>
bool autoFillRegions(const kv::Raster &codes, Vote &&vote, Fill &&fill)
{
    if (codes.isEmpty())
        return false;
    bool filled = false;
    const size_t width = size_t(codes.width);
    int x = 0;
    for (int y = 0; y < codes.height;) {
        const uint8_t *line = codes.row(y);
        const void *hit = std::memchr(line + x, 0, width - size_t(x));
        if (!hit) {
            ++y;
            x = 0;
            continue;
        }
        x = int(static_cast<const uint8_t *>(hit) - line);
        const uint8_t v = vote(QPoint(x, y));
        if (v == 0)
            break;
        fill(QPoint(x, y), v);
        filled = true;
    }
    return filled;
}

} // namespace spanfill
