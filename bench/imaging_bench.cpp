// Resampler benchmarks: the editor's hot path, point sampling (mode 4) of the visible part of a
// 12-megapixel raster onto a 1920 x 1080 view, against a plain memcpy of the output bytes timed in
// the same iterations; and the filtered modes at 0.5x and 2x in output megapixels per second.
//
//   ./build/bench/imaging_bench                      all of them
//   ./build/bench/imaging_bench --benchmark_filter=Point

#include "imaging/imagescaler.h"
#include "imaging/raster.h"
#include "services/heapmemorymanager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t SourceWidth = 4000, SourceHeight = 3000; // 12 megapixels

struct Pictures {
    // BGRA, 8 and 16 bits per channel, filled with a pattern so no page is left untouched.
    std::unique_ptr<kv::Raster> source8, source16;
};

Pictures *pictures = nullptr;

kv::Raster &source(int32_t bytesPerChannel) { return bytesPerChannel == 1 ? *pictures->source8 : *pictures->source16; }

void fill(kv::Raster &r)
{
    for (int32_t y = 0; y < r.height; ++y) {
        uint8_t *row = r.row(y);
        for (size_t i = 0; i < r.packedRowBytes(); ++i)
            row[i] = uint8_t(i * 7 + size_t(y) * 13);
    }
}

// The visible part of the source, centred, for a view of viewWidth x viewHeight at a zoom.
kv::Rect visiblePart(int32_t viewWidth, int32_t viewHeight, double zoom)
{
    const auto w = int32_t(viewWidth / zoom + 0.5), h = int32_t(viewHeight / zoom + 0.5);
    const int32_t left = (SourceWidth - w) / 2, top = (SourceHeight - h) / 2;
    return kv::Rect(top, left, top + h, left + w);
}

// Point sampling of the visible part into the view. Two baselines are timed in every iteration:
// a memcpy of the view's bytes from a buffer of its own size (mostly cache-resident: vs_memcpy),
// and a memcpy of as many bytes taken from the source picture at a place not read for a while,
// so they come from main memory as the scaler's do (vs_cold_memcpy). The iteration time is the
// scaler's alone.
void pointView(benchmark::State &state, int32_t bytesPerChannel, int32_t viewWidth, int32_t viewHeight, double zoom)
{
    const kv::Raster &src = source(bytesPerChannel);
    kv::Raster view(viewWidth, viewHeight, 4, bytesPerChannel);
    fill(view);
    const kv::Rect part = visiblePart(viewWidth, viewHeight, zoom);
    const size_t outputBytes = view.byteCount();
    std::vector<uint8_t> copySource(outputBytes, 1);
    const size_t places = src.byteCount() / outputBytes;
    size_t place = 0;

    double scaleSeconds = 0.0, copySeconds = 0.0, coldSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(view.buffer, copySource.data(), outputBytes);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(view.buffer, src.buffer + place * outputBytes, outputBytes);
        benchmark::ClobberMemory();
        place = (place + 1) % places;
        const auto t2 = Clock::now();
        kv::ImageScaler::scale(src, part, view, view.bounds, 4);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        copySeconds += std::chrono::duration<double>(t1 - t0).count();
        coldSeconds += std::chrono::duration<double>(t2 - t1).count();
        const double s = std::chrono::duration<double>(t3 - t2).count();
        scaleSeconds += s;
        state.SetIterationTime(s);
    }
    state.counters["vs_memcpy"] = scaleSeconds / copySeconds;
    state.counters["vs_cold_memcpy"] = scaleSeconds / coldSeconds;
    state.counters["memcpy_ms"] = 1e3 * copySeconds / double(state.iterations());
    state.counters["out_MP/s"] =
        benchmark::Counter(double(viewWidth) * viewHeight * 1e-6 * double(state.iterations()) / scaleSeconds);
    state.SetBytesProcessed(int64_t(outputBytes) * int64_t(state.iterations()));
}

// A filtered mode from a part of the source onto a 1920 x 1080 picture at a scale factor.
void filtered(benchmark::State &state, int32_t bytesPerChannel, int32_t mode, double factor)
{
    const kv::Raster &src = source(bytesPerChannel);
    kv::Raster out(1920, 1080, 4, bytesPerChannel);
    fill(out);
    const kv::Rect part = visiblePart(1920, 1080, factor);
    for (auto _ : state) {
        kv::ImageScaler::scale(src, part, out, out.bounds, mode);
        benchmark::ClobberMemory();
    }
    state.counters["out_MP/s"] =
        benchmark::Counter(1920.0 * 1080.0 * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

struct View {
    const char *name;
    int32_t width, height;
    double zoom;
};

} // namespace

int main(int argc, char **argv)
{
    HeapMemoryManager memory;
    Pictures all;
    all.source8 = std::make_unique<kv::Raster>(SourceWidth, SourceHeight, 4, 1);
    all.source16 = std::make_unique<kv::Raster>(SourceWidth, SourceHeight, 4, 2);
    fill(*all.source8);
    fill(*all.source16);
    pictures = &all;
    kv::ImageScaler::findFilter("point"); // the table is initialised outside the timings

    // Zoom to fit (the whole picture in 1440 x 1080), 50 %, 100 % and 200 %.
    const View views[] = {
        {"fit", 1440, 1080, 1080.0 / SourceHeight},
        {"zoom50", 1920, 1080, 0.5},
        {"zoom100", 1920, 1080, 1.0},
        {"zoom200", 1920, 1080, 2.0},
    };
    for (const int32_t bytes : {1, 2}) {
        const std::string depth = bytes == 1 ? "8bit" : "16bit";
        for (const View &v : views)
            benchmark::RegisterBenchmark(("PointView/" + depth + "/" + v.name).c_str(), pointView, bytes, v.width,
                                         v.height, v.zoom)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        for (const int32_t mode : {1, 2})
            for (const double factor : {0.5, 2.0})
                benchmark::RegisterBenchmark(
                    ("Filtered/" + depth + "/" + (mode == 1 ? "triangle" : "cubic") + "/x" + (factor < 1 ? "0.5" : "2"))
                        .c_str(),
                    filtered, bytes, mode, factor)
                    ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pictures = nullptr;
    return 0;
}
