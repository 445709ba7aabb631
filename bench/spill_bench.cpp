// Spill suppression over a 12-megapixel image (4000 x 3000) in 8 and 16 bits, green and blue,
// with every step of the formula in use (amount, range and edge lift). The raster is changed in
// place on every iteration; the pixel loop has no branch that depends on the pixel values, so
// the later iterations cost what the first does. A sixteenth of the pixels is transparent and a
// sixteenth opaque, as along the outside and inside of a matte.
#include "matting/spillparameters.h"
#include "services/heapmemorymanager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

template <class Sample>
void fillImage(kv::Raster &raster, int32_t full)
{
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int32_t y = 0; y < raster.height; ++y) {
        auto *p = reinterpret_cast<Sample *>(raster.row(y));
        for (int32_t x = 0; x < raster.width; ++x, p += 4) {
            for (int c = 0; c < 3; ++c)
                p[c] = Sample(next() % uint32_t(full + 1));
            const uint32_t a = next() % 16u;
            p[3] = Sample(a == 0 ? 0 : (a == 15 ? uint32_t(full) : next() % uint32_t(full + 1)));
        }
    }
}

template <class Sample>
void BM_SpillSuppression(benchmark::State &state)
{
    HeapMemoryManager memory;
    const int32_t bytes = int32_t(sizeof(Sample));
    const int32_t full = bytes == 1 ? 255 : 32768;
    kv::Raster raster(kWidth, kHeight, 4, bytes);
    fillImage<Sample>(raster, full);

    SpillParameters spill;
    spill.mode = int(state.range(0));
    spill.amount = 0.8f;
    spill.range = 0.1f;
    spill.edge = 0.3f;
    spill.enabled = true;

    for (auto _ : state) {
        spill.apply(raster, raster.bounds);
        benchmark::DoNotOptimize(raster.data);
        benchmark::ClobberMemory();
    }
    const double pixels = double(kWidth) * double(kHeight);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
    state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_TEMPLATE(BM_SpillSuppression, uint8_t)
    ->ArgName("mode")
    ->Arg(SpillParameters::kSpill_Green)
    ->Arg(SpillParameters::kSpill_Blue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_SpillSuppression, uint16_t)
    ->ArgName("mode")
    ->Arg(SpillParameters::kSpill_Green)
    ->Arg(SpillParameters::kSpill_Blue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
