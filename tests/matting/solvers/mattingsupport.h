/*
 * Supplies rasters, per-channel access and a complete matte and colour solve to the solver tests.
 * colorRaster and grayRaster make the images, and channel, setChannel and code read or change
 * single pixels in them. WholeImage wires one set of rasters, sample lists and solvers together in
 * its constructor; run then gathers both lists, solves the matte and computes colours, in that
 * order, on one shared result raster. An optional worker pool serves both solvers.
 */
#pragma once

#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "matting/solvers/boundarysamplelist.h"
#include "matting/solvers/fgcolorsolver.h"
#include "matting/solvers/mattesolver.h"
#include "matting/solvers/neighborcost.h"
#include "matting/solvers/workerpool.h"
#include "support/countingmemorymanager.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

// Small rasters and the whole-image solve for the engine's tests. A memory manager must be
// installed (MemoryTest) before any of these allocate.
namespace mt {

// Zeroes the whole buffer, padding included, so byte comparisons are repeatable; an empty raster
// has no buffer and is returned as it is.
inline kv::RasterRef colorRaster(int32_t w, int32_t h, int32_t bytesPerChannel)
{
    kv::RasterRef r = new kv::Raster(w, h, 4, bytesPerChannel);
    if (r->buffer)
        std::memset(r->buffer, 0, r->byteCount());
    return r;
}

inline kv::RasterRef grayRaster(int32_t w, int32_t h, uint8_t value = 0)
{
    kv::RasterRef r = new kv::Raster(w, h, 1, 1);
    if (r->buffer)
        std::memset(r->buffer, value, r->byteCount());
    return r;
}

inline int32_t channel(const kv::Raster &r, int32_t x, int32_t y, int32_t ch)
{
    const uint8_t *p = r.pixel(x, y) + ch * r.bytesPerChannel;
    if (r.bytesPerChannel == 1)
        return *p;
    // memcpy reads the two bytes without needing p to be aligned for uint16_t; a channel size
    // other than 1 is taken as 2.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void setChannel(kv::Raster &r, int32_t x, int32_t y, int32_t ch, int32_t value)
{
    uint8_t *p = r.pixel(x, y) + ch * r.bytesPerChannel;
    if (r.bytesPerChannel == 1) {
        *p = uint8_t(value);
    } else {
        const uint16_t v = uint16_t(value);
        std::memcpy(p, &v, 2);
    }
}

inline void setColor(kv::Raster &r, int32_t x, int32_t y, int32_t b, int32_t g, int32_t red, int32_t a)
{
    setChannel(r, x, y, 0, b);
    setChannel(r, x, y, 1, g);
    setChannel(r, x, y, 2, red);
    setChannel(r, x, y, 3, a);
}

inline uint8_t &code(kv::Raster &r, int32_t x, int32_t y) { return r.row(y)[x]; }

// Uniformly random colours, opaque; 8-bit 0..255 or 16-bit 0..32768.
inline kv::RasterRef randomImage(int32_t w, int32_t h, int32_t bytesPerChannel, uint32_t seed)
{
    kv::RasterRef r = colorRaster(w, h, bytesPerChannel);
    std::mt19937 rng(seed);
    const int32_t full = bytesPerChannel == 1 ? 255 : 32768;
    std::uniform_int_distribution<int32_t> value(0, full);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            setColor(*r, x, y, value(rng), value(rng), value(rng), full);
    return r;
}

// Compares whole buffers in memory order, so padding counts, and two rasters with equal pixels but
// opposite stride directions can differ.
inline bool sameBytes(const kv::Raster &a, const kv::Raster &b)
{
    return a.byteCount() == b.byteCount() && std::memcmp(a.buffer, b.buffer, a.byteCount()) == 0;
}

// The processing worker's whole-image request: snapshot = trimap, solve mask 255 everywhere, both
// sample lists updated over the image, the matte solve, then the colour solve.
struct WholeImage {
    WholeImage(MemoryManager *memory, const kv::RasterRef &image, const kv::RasterRef &trimap, int threads)
        : source(image), cost(memory), matte(memory), colors(memory)
    {
        const int32_t w = image->width, h = image->height;
        // With zero threads pool stays null, and both solvers are handed that null pointer.
        if (threads > 0)
            pool = std::make_unique<WorkerPool>(threads);
        result = image->clone();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                setChannel(*result, x, y, 3, 0);
        snapshot = trimap->clone();
        mask = grayRaster(w, h, 255);
        cost.setImage(source);
        foreground = std::make_unique<BoundarySampleList>(QSize(w, h), 255);
        background = std::make_unique<BoundarySampleList>(QSize(w, h), 50);
        matte.setImages(&settings, source, result, snapshot, mask, &cost, foreground.get(), background.get());
        matte.setWorkerPool(pool.get());
        colors.setImages(source, result, snapshot, mask);
        colors.setWorkerPool(pool.get());
    }

    // After a change of the settings' sample counts: the solver takes them (its per-thread
    // scratch is sized by them) and both lists are gathered over trimap.
    void resample(const kv::Raster &trimap)
    {
        matte.setImages(&settings, source, result, snapshot, mask, &cost, foreground.get(), background.get());
        // Uses the trimap passed in, not snapshot; a later run() gathers both lists again from
        // snapshot and replaces these samples.
        foreground->update(*source, trimap, source->bounds);
        background->update(*source, trimap, source->bounds);
    }

    float run()
    {
        const kv::Rect whole = source->bounds;
        foreground->update(*source, *snapshot, whole);
        background->update(*source, *snapshot, whole);
        const float rho = matte.solve(whole);
        colors.compute(whole);
        return rho;
    }

    // Members are destroyed in reverse order, so the solvers go first, while the pool, rasters,
    // cost, lists and settings they were given still exist. Keep matte and colors after everything
    // they are handed.
    std::unique_ptr<WorkerPool> pool;
    kv::RasterRef source, result, snapshot, mask;
    NeighborCost cost;
    std::unique_ptr<BoundarySampleList> foreground, background;
    MatteSolverSettings settings;
    MatteSolver matte;
    FgColorSolver colors;
};

} // namespace mt
