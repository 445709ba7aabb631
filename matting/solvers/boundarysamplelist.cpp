#include "boundarysamplelist.h"

#include "pixelcodes.h"
#include "pixeldepth.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Calls take(x), in increasing x, for every x of [x0, x1) whose code in row is `code` and which has
// an unknown 4-neighbour; above and below are the rows around (null beyond the image). Most pixels
// are neither of the code nor near an unknown, so sixteen are tested at once where their
// neighbours on the row lie inside the image, and only the hits are visited.
template <class Take>
void edgesOfRow(const uint8_t *row, const uint8_t *above, const uint8_t *below, int32_t width, int32_t x0, int32_t x1,
                uint8_t code, Take take)
{
    auto edge = [&](int32_t x) {
        return row[x] == code
            && ((x > 0 && row[x - 1] == kTrimap_Unknown) || (x < width - 1 && row[x + 1] == kTrimap_Unknown)
                || (above && above[x] == kTrimap_Unknown) || (below && below[x] == kTrimap_Unknown));
    };
    int32_t x = x0;
#if defined(__SSE2__)
    // The vector tests read x − 1 .. x + 16: from column 1 on, and up to the last column.
    for (; x < x1 && x < 1; ++x)
        if (edge(x))
            take(x);
    const __m128i ownCode = _mm_set1_epi8(char(code)), unknown = _mm_set1_epi8(char(kTrimap_Unknown));
    auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; x + 16 <= x1 && x + 17 <= width; x += 16) {
        __m128i near =
            _mm_or_si128(_mm_cmpeq_epi8(load(row + x - 1), unknown), _mm_cmpeq_epi8(load(row + x + 1), unknown));
        if (above)
            near = _mm_or_si128(near, _mm_cmpeq_epi8(load(above + x), unknown));
        if (below)
            near = _mm_or_si128(near, _mm_cmpeq_epi8(load(below + x), unknown));
        unsigned hits = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(load(row + x), ownCode), near)));
        for (; hits; hits &= hits - 1)
            take(x + __builtin_ctz(hits));
    }
#endif
    for (; x < x1; ++x)
        if (edge(x))
            take(x);
}

} // namespace

BoundarySampleList::BoundarySampleList(const QSize &size, int listCode)
    : rowHeads(size_t(std::max(0, size.height())), nullptr), columnHeads(size_t(std::max(0, size.width())), nullptr),
      width(std::max(0, size.width())), height(std::max(0, size.height())), code(uint8_t(listCode)),
      pool(sizeof(BoundarySample), 32, 0)
{
}

BoundarySampleList::~BoundarySampleList() { clear(); }

BoundarySample *BoundarySampleList::newSample()
{
    void *chunk = pool.malloc();
    if (!chunk)
        throw std::bad_alloc();
    ++count;
    return new (chunk) BoundarySample();
}

void BoundarySampleList::freeSample(BoundarySample *sample)
{
    sample->~BoundarySample();
    pool.free(sample);
    --count;
}

void BoundarySampleList::clear()
{
    ++changes;
    for (BoundarySample *&head : rowHeads) {
        BoundarySample *s = head;
        while (s) {
            BoundarySample *next = s->nextInRow;
            freeSample(s);
            s = next;
        }
        head = nullptr;
    }
    for (BoundarySample *&head : columnHeads)
        head = nullptr;
}

void BoundarySampleList::update(const kv::Raster &source, const kv::Raster &trimap, const kv::Rect &area)
{
    const kv::Rect r = area.intersected(kv::Rect(0, 0, height, width));
    if (r.isEmpty())
        return;
    ++changes;
    const size_t rw = size_t(r.width()), rh = size_t(r.height());

    // rowBefore, rowAfter, columnBefore, columnAfter.
    std::vector<BoundarySample *> scratch(2 * (rw + rh), nullptr);
    BoundarySample **rowBefore = scratch.data();
    BoundarySample **rowAfter = rowBefore + rh;
    BoundarySample **columnBefore = rowAfter + rh;
    BoundarySample **columnAfter = columnBefore + rw;

    // The last sample of a list before [lo, hi) and the first one after it, by key (x along a row,
    // y along a column).
    auto around = [](BoundarySample *s, int16_t BoundarySample::*key, BoundarySample *BoundarySample::*next, int32_t lo,
                     int32_t hi, BoundarySample *&before, BoundarySample *&after) {
        before = nullptr;
        while (s && s->*key < lo) {
            before = s;
            s = s->*next;
        }
        while (s && s->*key < hi)
            s = s->*next;
        after = s;
    };
    for (int32_t y = r.top; y < r.bottom; ++y)
        around(rowHeads[size_t(y)], &BoundarySample::x, &BoundarySample::nextInRow, r.left, r.right,
               rowBefore[y - r.top], rowAfter[y - r.top]);
    for (int32_t x = r.left; x < r.right; ++x)
        around(columnHeads[size_t(x)], &BoundarySample::y, &BoundarySample::nextInColumn, r.top, r.bottom,
               columnBefore[x - r.left], columnAfter[x - r.left]);

    // Unlink the rectangle's samples from both lists and give them back.
    for (int32_t y = r.top; y < r.bottom; ++y) {
        BoundarySample *before = rowBefore[y - r.top];
        BoundarySample *after = rowAfter[y - r.top];
        BoundarySample *s = before ? before->nextInRow : rowHeads[size_t(y)];
        while (s != after) {
            BoundarySample *next = s->nextInRow;
            freeSample(s);
            s = next;
        }
        if (before)
            before->nextInRow = after;
        else
            rowHeads[size_t(y)] = after;
    }
    for (int32_t x = r.left; x < r.right; ++x) {
        BoundarySample *before = columnBefore[x - r.left];
        if (before)
            before->nextInColumn = columnAfter[x - r.left];
        else
            columnHeads[size_t(x)] = columnAfter[x - r.left];
    }

    // Scan the rectangle; rowBefore and columnBefore now serve as the tails of the lists.
    withDepth(source.bytesPerChannel, [&](auto depth) {
        using D = decltype(depth);
        const uint8_t *codes = trimap.data;
        const size_t w = size_t(width);
        for (int32_t y = r.top; y < r.bottom; ++y) {
            const uint8_t *row = codes + size_t(y) * w;
            const uint8_t *above = y > 0 ? row - w : nullptr, *below = y < height - 1 ? row + w : nullptr;
            edgesOfRow(row, above, below, width, r.left, r.right, code, [&](int32_t x) {
                BoundarySample *s = newSample();
                const uint8_t *px = source.data + (size_t(y) * w + size_t(x)) * size_t(source.bytesPerPixel);
                s->c0 = uint16_t(D::channel(px, 0));
                s->c1 = uint16_t(D::channel(px, 1));
                s->c2 = uint16_t(D::channel(px, 2));
                s->x = int16_t(x);
                s->y = int16_t(y);

                // s goes between the tail so far and the first sample after the rectangle, in its
                // row's list and in its column's.
                auto link = [s](BoundarySample *&tail, BoundarySample *after, BoundarySample *&head,
                                BoundarySample *BoundarySample::*next) {
                    s->*next = after;
                    if (tail)
                        tail->*next = s;
                    else
                        head = s;
                    tail = s;
                };
                link(rowBefore[y - r.top], rowAfter[y - r.top], rowHeads[size_t(y)], &BoundarySample::nextInRow);
                link(columnBefore[x - r.left], columnAfter[x - r.left], columnHeads[size_t(x)],
                     &BoundarySample::nextInColumn);
            });
        }
    });
}
