#pragma once

#include "solverbuffer.h"

#include <cstddef>
#include <cstdint>

class BoundarySampleList;
struct BoundarySample;
class MemoryManager;

// The matte solver's view of one boundary sample list for the ring walk that gathers samples
// around a pixel: the list's samples as arrays per row and per column, in list order, so that a
// side of a ring is found by binary search instead of a walk from the head of its list. Rebuilt
// only when the list changed. pick() gives the same picks as walking the square rings r = 1, 2, …
// side by side (top row, bottom row, left column, right column; a ring corner is met in its row
// and again in its column) and taking every stride-th sample met.
//
// Owned by a MatteSolver; built and read on the processing worker. After build, pick() only reads,
// so the pool's threads may pick at once, each with scratch of its own.
class SampleRings {
public:
    // Lists of at most this many samples are picked from their visits in walking order.
    static constexpr size_t fewSamples = 64;
    // Rows and columns of at most this many samples are searched all at once.
    static constexpr size_t shortRun = 8;
    // Scratch that pick() needs, in 64-bit words.
    static constexpr size_t scratchWords = 2 * fewSamples;

    explicit SampleRings(MemoryManager *memory);

    void build(const BoundarySampleList &list);
    void forget() { m_list = nullptr; }
    size_t count() const { return m_count; }

    // Up to limit picks around (x0, y0) into picks; returns how many. scratch: scratchWords words.
    // What one walk tells the next: no sample but the pixel's own lies nearer to (x, y) than the
    // ring firstRing (0: unknown), so around a pixel d away in x or y the rings before
    // firstRing − d hold nothing. One per caller and list; it only shortens walks, the picks stay.
    struct Hint {
        const SampleRings *rings = nullptr;
        uint64_t revision = 0;
        int32_t x = 0, y = 0;
        int32_t firstRing = 0;
        bool self = false; // (x, y) is itself a sample
    };

    int pick(int32_t x0, int32_t y0, int limit, int stride, const BoundarySample **picks, uint64_t *scratch,
             Hint *hint = nullptr) const;

private:
    int pickByRings(int32_t x0, int32_t y0, int limit, int stride, const BoundarySample **picks, Hint *hint) const;
    int pickFew(int32_t x0, int32_t y0, int limit, int stride, const BoundarySample **picks, uint64_t *visits) const;

    // Samples in the cells [0, cx) × [0, cy) of cellSize × cellSize pixels, at cx + cy·(cellsX + 1):
    // lets the walk pass over rings that hold no sample without looking at their sides.
    static constexpr int32_t cellSize = 8;
    int32_t countAround(int32_t x0, int32_t y0, int32_t r) const;

    SolverBuffer<int32_t> m_cellCounts;
    int32_t m_cellsX = 0;
    int32_t m_cellsY = 0;
    SolverBuffer<int32_t> m_rowStart; // height + 1
    SolverBuffer<int32_t> m_columnStart; // width + 1
    SolverBuffer<int16_t> m_rowX;
    SolverBuffer<int16_t> m_columnY;
    SolverBuffer<const BoundarySample *> m_rowSample;
    SolverBuffer<const BoundarySample *> m_columnSample;
    size_t m_count = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    const BoundarySampleList *m_list = nullptr;
    uint64_t m_revision = 0;
};
