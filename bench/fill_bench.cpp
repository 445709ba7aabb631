// Region fills and Auto Fill on a 12-megapixel trimap (4000 x 3000):
// - TrimapFill / MatteFill: one click filling the whole image (the trimap alone; the trimap and the
//   result's alpha at 8 and 16 bits, with and without saving the undo tiles), and a serpentine
//   region of 1-pixel walls every 16 columns, where the span stack works hardest. A fill the user
//   clicks should stay well under 150 ms.
// - AutoFill (Trimap::autoFill): one large unpainted region inside a painted frame, and many small
//   holes (2 x 2 every 8 pixels: 187,500 regions at 12 megapixels) at 0.75, 3 and 12 megapixels,
//   whose megapixels per second should stay flat. AutoFillSearchFromTop is the same many-hole fill searching
//   from the top row again after every region, the baseline the resumed search is compared with;
//   it grows with the square of the size and is only run on small images.
#include "editor/sources/imagesource.h"
#include "matting/mattefill.h"
#include "matting/trimap.h"
#include "matting/trimapfill.h"
#include "matting/undohandler.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"
#include "synthetic/headlessapp.h"
#include "synthetic/sizesource.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

void setAll(kv::Raster &r, uint8_t code)
{
    for (int y = 0; y < r.height; ++y)
        std::memset(r.row(y), code, r.packedRowBytes());
}

// Walls of foreground one pixel wide every 16 columns, open at the bottom and the top in turn.
void serpentine(kv::Raster &r)
{
    setAll(r, kTrimap_Missing);
    for (int x = 15, n = 0; x < r.width; x += 16, ++n)
        for (int y = n % 2 ? 1 : 0; y < r.height - (n % 2 ? 0 : 1); ++y)
            r.row(y)[x] = kTrimap_Foreground;
}

// Foreground with a 2 x 2 hole in every 8 x 8 block.
void holes(kv::Raster &r)
{
    setAll(r, kTrimap_Foreground);
    for (int y = 2; y + 1 < r.height; y += 8)
        for (int x = 2; x + 1 < r.width; x += 8)
            for (int dy = 0; dy < 2; ++dy)
                std::memset(r.row(y + dy) + x, kTrimap_Missing, 2);
}

// Unpainted inside a frame of foreground one pixel wide.
void frame(kv::Raster &r)
{
    setAll(r, kTrimap_Foreground);
    for (int y = 1; y + 1 < r.height; ++y)
        std::memset(r.row(y) + 1, kTrimap_Missing, size_t(r.width - 2));
}

void pixelCounters(benchmark::State &state, int64_t pixels)
{
    state.counters["Mpix/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TrimapFillWholeImage(benchmark::State &state)
{
    HeapMemoryManager memory;
    kv::Raster trimap(kWidth, kHeight, 1, 1);
    setAll(trimap, kTrimap_Missing);
    bool painted = false;
    for (auto _ : state) {
        TrimapFill fill(trimap);
        fill.fill(QPoint(kWidth / 2, kHeight / 2), painted ? kTrimap_Missing : kTrimap_Foreground);
        painted = !painted;
        benchmark::ClobberMemory();
    }
    pixelCounters(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_TrimapFillWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrimapFillSerpentine(benchmark::State &state)
{
    HeapMemoryManager memory;
    kv::Raster trimap(kWidth, kHeight, 1, 1);
    serpentine(trimap);
    bool painted = false;
    for (auto _ : state) {
        TrimapFill fill(trimap);
        fill.fill(QPoint(0, 0), painted ? kTrimap_Missing : kTrimap_Background);
        painted = !painted;
        benchmark::ClobberMemory();
    }
    pixelCounters(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_TrimapFillSerpentine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The matting controller's fill of the whole image: range(0) bytes per channel, range(1) 1 when
// the undo tiles are saved (what the editor does; the journal is written by the writer thread
// outside the timed part and cleared between iterations).
void BM_MatteFillWholeImage(benchmark::State &state)
{
    HeapMemoryManager memory;
    RasterMgr releases;
    UndoHandler handler;
    handler.setImageSize(QSize(kWidth, kHeight));
    const bool journal = state.range(1) != 0;
    kv::Raster trimap(kWidth, kHeight, 1, 1);
    kv::Raster result(kWidth, kHeight, 4, int32_t(state.range(0)));
    setAll(trimap, kTrimap_Missing);
    std::memset(result.data, 0x40, result.byteCount());
    bool painted = false;
    for (auto _ : state) {
        if (journal)
            handler.beginStep();
        MatteFill fill(trimap, result, journal ? &handler : nullptr);
        const uint8_t code = painted ? kTrimap_Missing : kTrimap_Foreground;
        if (result.bytesPerChannel == 1)
            fill.fill8(QPoint(kWidth / 2, kHeight / 2), code);
        else
            fill.fill16(QPoint(kWidth / 2, kHeight / 2), code);
        painted = !painted;
        benchmark::ClobberMemory();
        if (journal) {
            state.PauseTiming();
            handler.waitForWriter();
            handler.clear();
            releases.purge();
            state.ResumeTiming();
        }
    }
    pixelCounters(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_MatteFillWholeImage)
    ->ArgNames({"bytes", "undo"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Trimap::autoFill on a fresh copy of the pattern each iteration (the copy is not timed).
template <void (*Pattern)(kv::Raster &)>
void BM_AutoFill(benchmark::State &state)
{
    HeapMemoryManager memory;
    const int width = int(state.range(0));
    const int height = width * 3 / 4;
    SizeSource image{QSize(width, height)};
    Trimap trimap;
    trimap.setSource(&image);
    kv::Raster pattern(width, height, 1, 1);
    Pattern(pattern);
    for (auto _ : state) {
        state.PauseTiming();
        trimap.raster()->copyFrom(pattern);
        state.ResumeTiming();
        trimap.autoFill();
        benchmark::ClobberMemory();
    }
    pixelCounters(state, int64_t(width) * height);
}
BENCHMARK_TEMPLATE(BM_AutoFill, frame)->ArgName("width")->Arg(kWidth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AutoFill, holes)
    ->ArgName("width")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(kWidth)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The baseline: the same loop, but each search for an unpainted pixel starts at the top row.
void BM_AutoFillSearchFromTop(benchmark::State &state)
{
    HeapMemoryManager memory;
    const int width = int(state.range(0));
    const int height = width * 3 / 4;
    kv::Raster pattern(width, height, 1, 1);
    kv::Raster trimap(width, height, 1, 1);
    holes(pattern);
    for (auto _ : state) {
        state.PauseTiming();
        trimap.copyFrom(pattern);
        state.ResumeTiming();
        TrimapFill fill(trimap);
        for (;;) {
            QPoint seed(-1, -1);
            for (int y = 0; y < height && seed.x() < 0; ++y) {
                const auto *line = trimap.row(y);
                const void *hit = std::memchr(line, 0, size_t(width));
                if (hit)
                    seed = QPoint(int(static_cast<const uint8_t *>(hit) - line), y);
            }
            if (seed.x() < 0)
                break;
            const uint8_t vote = Trimap::guessFillValue(trimap, seed.x(), seed.y());
            if (vote == 0)
                break;
            fill.fill(seed, vote);
        }
        benchmark::ClobberMemory();
    }
    pixelCounters(state, int64_t(width) * height);
}
BENCHMARK(BM_AutoFillSearchFromTop)
    ->ArgName("width")
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    const HeadlessApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
