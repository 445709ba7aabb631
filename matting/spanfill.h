#pragma once

#include "imaging/raster.h"
#include "imaging/rect.h"
#include "matting/solvers/pixelcodes.h"

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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
// already has the code, fills nothing. Returns the inclusive bounding box of the pixels written
// (a null QRect when nothing was): the area whose matte a caller has solved again.
template <class Writer>
QRect fillRegion(const kv::Raster &codes, const kv::Rect &bounds, std::vector<FillSpan> &spans, QPoint seed,
                 uint8_t code, Writer &&write)
{
    const int sx = seed.x();
    const int sy = seed.y();
    // Tested before the seed's code is read: a seed outside the image must not be read at all.
    if (codes.isEmpty() || !bounds.contains(sx, sy))
        return QRect();
    const uint8_t old = codes.row(sy)[sx];
    if (old == code)
        return QRect();

    const int left = bounds.left;
    const int right = bounds.right;
    // The box of the runs written, grown run by run; the seed is always written.
    int boxLeft = sx;
    int boxRight = sx;
    int boxTop = sy;
    int boxBottom = sy;
    auto run = [&](int row, int from, int to) {
        boxLeft = std::min(boxLeft, std::min(from, to));
        boxRight = std::max(boxRight, std::max(from, to));
        boxTop = std::min(boxTop, row);
        boxBottom = std::max(boxBottom, row);
        write(row, from, to);
    };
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
            run(row, span.x0, l);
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
                    run(row, start, x - 1);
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
    return QRect(QPoint(boxLeft, boxTop), QPoint(boxRight, boxBottom));
}

// What an automatic fill did: the regions it filled and the regions whose vote was undecided,
// left unpainted.
struct AutoFillCount {
    size_t filled = 0;
    size_t undecided = 0;
};

// The automatic fill loop: finds the unpainted regions (code 0) in raster order and fills each
// with its vote, `fill(seed, vote)`, where the seed is the region's first pixel in raster order;
// `fill` must paint the whole 4-connected region of the seed with the vote. A region whose vote
// is undecided (`vote(seed)` gives 0) is left unpainted and the search goes on past it.
//
// Each region is voted once. The vote walks from the seed through unpainted pixels only, and
// unpainted pixels 4-connected to the seed are the region itself, so every painted pixel it reads
// borders the region. A fill changes only unpainted pixels of another region, which never borders
// this one: filling regions cannot decide a tie, and voting the undecided ones again would only
// repeat their answers.
//
// The search resumes where it found the last seed instead of starting again from the top:
// everything before that seed in raster order is painted or belongs to an undecided region. So
// that undecided regions are not found again, the first one makes a copy of the codes to search
// in, where every region found from then on, undecided or filled, is marked as seen; without a
// tie nothing is copied. std::bad_alloc from the copy propagates, and what was filled before
// stays filled.
template <class Vote, class Fill>
AutoFillCount autoFillRegions(const kv::Raster &codes, Vote &&vote, Fill &&fill)
{
    AutoFillCount count;
    if (codes.isEmpty())
        return count;
    // Any code but unpainted's: the search passes over it.
    constexpr uint8_t seen = 1;
    std::unique_ptr<kv::Raster> searched;
    std::vector<FillSpan> spans;
    const size_t width = size_t(codes.width);
    int x = 0;
    for (int y = 0; y < codes.height;) {
        const uint8_t *line = (searched ? *searched : codes).row(y);
        const void *hit = std::memchr(line + x, kTrimap_Missing, width - size_t(x));
        if (!hit) {
            ++y;
            x = 0;
            continue;
        }
        x = int(static_cast<const uint8_t *>(hit) - line);
        const QPoint seed(x, y);
        const uint8_t v = vote(seed);
        if (v == kTrimap_Missing) {
            ++count.undecided;
            if (!searched) {
                searched = std::make_unique<kv::Raster>(codes.width, codes.height, 1, 1);
                searched->copyFrom(codes);
            }
        }
        // Marked before the codes are filled: the region is the same in both until then.
        if (searched)
            fillRegion(*searched, searched->bounds, spans, seed, seen, [&](int row, int from, int to) {
                std::memset(searched->pixel(std::min(from, to), row), seen, size_t(std::abs(to - from) + 1));
            });
        if (v != 0) {
            fill(seed, v);
            ++count.filled;
        }
    }
    return count;
}

} // namespace spanfill
