#pragma once

#include "imaging/raster.h"
#include "imaging/rect.h"

#include <QSize>

#include <boost/pool/pool.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// One boundary sample: a pixel of the list's trimap code next to an unknown pixel, with its raw
// source colour (0..255 for 8-bit images, 0..32768 for 16-bit).
struct BoundarySample {
    uint16_t c0 = 0; // blue
    uint16_t c1 = 0; // green
    uint16_t c2 = 0; // red
    int16_t x = 0;
    int16_t y = 0;
    BoundarySample *nextInRow = nullptr; // same row, larger x
    BoundarySample *nextInColumn = nullptr; // same column, larger y
};

// The boundary samples of one trimap code (255 foreground or 50 background): the pixels of that
// code with an unknown (128) 4-neighbour, linked per row in order of x and per column in order of
// y, so that the matte solver can walk square rings around a pixel and meet only the samples on
// the ring's sides. Images are at most 32767 pixels wide and high.
//
// Owned by the matting controller. update() runs on the processing worker, right before the matte
// solver reads the lists on the same thread; construction, clear() and destruction run on the GUI
// thread while the worker is idle. No lock.
class BoundarySampleList {
public:
    BoundarySampleList(const QSize &size, int code);
    ~BoundarySampleList();

    BoundarySampleList(const BoundarySampleList &) = delete;
    BoundarySampleList &operator=(const BoundarySampleList &) = delete;

    // Re-derives the samples of rect (inside the image) from the source (4 channels, 1 or 2 bytes)
    // and the trimap codes (1 byte); both are of the list's size, top-down, rows of width pixels.
    void update(const kv::Raster &source, const kv::Raster &trimap, const kv::Rect &rect);
    void clear();

    const BoundarySample *rowHead(int32_t y) const { return rowHeads[size_t(y)]; }
    const BoundarySample *columnHead(int32_t x) const { return columnHeads[size_t(x)]; }
    // Samples in the list; lets the ring walk stop once it has met every one of them.
    size_t sampleCount() const { return count; }
    // Changes with every update and clear, so that readers can tell when the lists changed.
    uint64_t revision() const { return changes; }
    int32_t listWidth() const { return width; }
    int32_t listHeight() const { return height; }
    int listCode() const { return code; }

private:
    BoundarySample *newSample();
    void freeSample(BoundarySample *sample);

    std::vector<BoundarySample *> rowHeads;
    std::vector<BoundarySample *> columnHeads;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t code = 0;
    // Chunks of one sample, first block of 32, each further block twice as large. Samples go back
    // unordered, in constant time (the ordered free of an object pool walks the free list).
    boost::pool<> pool;
    size_t count = 0;
    uint64_t changes = 0;
};
