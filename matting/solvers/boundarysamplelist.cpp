#include "boundarysamplelist.h"

#include <algorithm>
#include <new>

namespace {
constexpr uint8_t codeUnknown = 128;
}

BoundarySampleList::BoundarySampleList(const QSize &size, int listCode)
    : rowHeads(size_t(std::max(0, size.height())), nullptr), columnHeads(size_t(std::max(0, size.width())), nullptr),
      width(std::max(0, size.width())), height(std::max(0, size.height())), code(uint8_t(listCode)),
      pool(sizeof(BoundarySample), 32, 0)
{
}

BoundarySampleList::~BoundarySampleList()
{
    clear();
}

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

    for (int32_t y = r.top; y < r.bottom; ++y) {
        BoundarySample *before = nullptr;
        BoundarySample *s = rowHeads[size_t(y)];
        while (s && s->x < r.left) {
            before = s;
            s = s->nextInRow;
        }
        while (s && s->x < r.right)
            s = s->nextInRow;
        rowBefore[y - r.top] = before;
        rowAfter[y - r.top] = s;
    }
    for (int32_t x = r.left; x < r.right; ++x) {
        BoundarySample *before = nullptr;
        BoundarySample *s = columnHeads[size_t(x)];
        while (s && s->y < r.top) {
            before = s;
            s = s->nextInColumn;
        }
        while (s && s->y < r.bottom)
            s = s->nextInColumn;
        columnBefore[x - r.left] = before;
        columnAfter[x - r.left] = s;
    }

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
    const uint8_t *codes = trimap.data;
    const size_t w = size_t(width);
    const bool wide = source.bytesPerChannel == 2;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t *row = codes + size_t(y) * w;
        for (int32_t x = r.left; x < r.right; ++x) {
            if (row[x] != code)
                continue;
            const bool edge = (x > 0 && row[x - 1] == codeUnknown) || (x < width - 1 && row[x + 1] == codeUnknown)
                              || (y > 0 && row[ptrdiff_t(x) - ptrdiff_t(w)] == codeUnknown)
                              || (y < height - 1 && row[size_t(x) + w] == codeUnknown);
            if (!edge)
                continue;
            BoundarySample *s = newSample();
            const uint8_t *px = source.data + (size_t(y) * w + size_t(x)) * size_t(source.bytesPerPixel);
            if (wide) {
                const uint16_t *p16 = reinterpret_cast<const uint16_t *>(px);
                s->c0 = p16[0];
                s->c1 = p16[1];
                s->c2 = p16[2];
            } else {
                s->c0 = px[0];
                s->c1 = px[1];
                s->c2 = px[2];
            }
            s->x = int16_t(x);
            s->y = int16_t(y);

            BoundarySample *&rowTail = rowBefore[y - r.top];
            s->nextInRow = rowAfter[y - r.top];
            if (rowTail)
                rowTail->nextInRow = s;
            else
                rowHeads[size_t(y)] = s;
            rowTail = s;

            BoundarySample *&columnTail = columnBefore[x - r.left];
            s->nextInColumn = columnAfter[x - r.left];
            if (columnTail)
                columnTail->nextInColumn = s;
            else
                columnHeads[size_t(x)] = s;
            columnTail = s;
        }
    }
}
