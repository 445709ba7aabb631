#pragma once

#include "imaging/rect.h"
#include "solverbuffer.h"
#include "workerpool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

class MemoryManager;

// The unknowns of one solve over a rectangle: the pixels a solver's rule picks, numbered in
// row-major order, with their pixel numbers (y · width + x) and coordinates and, when asked for,
// a map from every pixel of the rectangle grown by 2 (the 5 × 5 neighbourhoods of its pixels,
// clipped to the image) to its number, −1 for the others. Rows are counted in parallel, then
// numbered from the counts, so the numbering is the same for any number of threads.
// Owned by one solver and used on the thread that runs its solves (the loops spread over a pool).
class UnknownIndex {
public:
    explicit UnknownIndex(MemoryManager *memory)
        : m_pixels(memory), m_xs(memory), m_ys(memory), m_map(memory), m_rowCounts(memory)
    {
    }

    // Indexes rect (inside a width × height image). count(py) returns how many pixels of row py
    // are unknowns (and may write the row's other pixels meanwhile); isUnknown(px, py) tells which.
    // Both run on the pool's threads, one row at a time, each row once. withMap: keep the map.
    template <class Count, class IsUnknown>
    void build(WorkerPool *pool, const kv::Rect &rect, int32_t width, int32_t height, bool withMap, Count count,
               IsUnknown isUnknown);
    // Forgets the unknowns (buffers kept for the next solve).
    void clear();
    // Returns every buffer to the memory manager.
    void release();

    size_t size() const { return m_pixels.size(); }
    bool empty() const { return m_pixels.empty(); }
    const kv::Rect &rect() const { return m_rect; }
    // The rectangle grown by 2 within the image: the map's rectangle (empty with rect).
    const kv::Rect &grown() const { return m_grown; }
    // The number of the unknown at (px, py), −1 where there is none: from the map when kept,
    // otherwise by a search of the pixel numbers, which increase.
    int32_t at(int32_t px, int32_t py) const;
    // The unknowns [*first, *last) on the rows up to `reach` above the first and below the last of
    // [begin, end): the only ones a stencil of that reach reads. From the pixel numbers and the
    // row counts, which a solve keeps to its end even where it hands back the coordinates early.
    void rowsAround(size_t begin, size_t end, int32_t reach, size_t *first, size_t *last) const;

    // The lists and the map, for the solvers' loops (their sizes are those of the latest build).
    SolverBuffer<int32_t> &pixels() { return m_pixels; }
    SolverBuffer<int32_t> &xs() { return m_xs; }
    SolverBuffer<int32_t> &ys() { return m_ys; }
    SolverBuffer<int32_t> &map() { return m_map; }

private:
    static constexpr size_t rowGrain = 8;
    static constexpr size_t mapEntriesPerThread = 128 * 1024;

    size_t mapOffset(int32_t px, int32_t py) const
    {
        return size_t(m_grown.width()) * size_t(py - m_grown.top) + size_t(px - m_grown.left);
    }

    kv::Rect m_rect, m_grown;
    int32_t m_width = 0;
    SolverBuffer<int32_t> m_pixels;
    SolverBuffer<int32_t> m_xs;
    SolverBuffer<int32_t> m_ys;
    SolverBuffer<int32_t> m_map;
    SolverBuffer<int32_t> m_rowCounts; // rows + 1: first number of each row of rect
};

template <class Count, class IsUnknown>
void UnknownIndex::build(WorkerPool *pool, const kv::Rect &rect, int32_t width, int32_t height, bool withMap,
                         Count count, IsUnknown isUnknown)
{
    m_rect = rect;
    m_width = width;
    if (rect.isEmpty()) {
        m_rect = m_grown = kv::Rect();
        clear();
        return;
    }
    m_grown = kv::Rect(std::max(rect.top - 2, 0), std::max(rect.left - 2, 0), std::min(rect.bottom + 2, height),
                       std::min(rect.right + 2, width));
    const size_t rows = size_t(rect.height());
    m_rowCounts.resize(rows + 1);
    WorkerPool::forRange(pool, rows, rowGrain, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r)
            m_rowCounts[r + 1] = count(rect.top + int32_t(r));
    });
    m_rowCounts[0] = 0;
    for (size_t r = 0; r < rows; ++r)
        m_rowCounts[r + 1] += m_rowCounts[r];
    const size_t n = size_t(m_rowCounts[rows]);
    m_pixels.resize(n);
    m_xs.resize(n);
    m_ys.resize(n);
    if (withMap) {
        const size_t mapWidth = size_t(m_grown.width());
        m_map.resize(mapWidth * size_t(m_grown.height()));
        // On a few threads: a first build's fill is mostly page faults, which more threads only
        // queue for.
        WorkerPool::forRange(
            pool, size_t(m_grown.height()), rowGrain,
            [&](size_t begin, size_t end) {
                std::fill(m_map.data() + begin * mapWidth, m_map.data() + end * mapWidth, -1);
            },
            std::max<size_t>(mapEntriesPerThread / std::max<size_t>(mapWidth, 1), 1));
    } else {
        m_map.clear();
    }
    WorkerPool::forRange(pool, rows, rowGrain, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            const int32_t py = rect.top + int32_t(r);
            size_t i = size_t(m_rowCounts[r]);
            for (int32_t px = rect.left; px < rect.right; ++px) {
                if (!isUnknown(px, py))
                    continue;
                m_pixels[i] = int32_t(ptrdiff_t(py) * width + px);
                m_xs[i] = px;
                m_ys[i] = py;
                if (withMap)
                    m_map[mapOffset(px, py)] = int32_t(i);
                ++i;
            }
        }
    });
}
