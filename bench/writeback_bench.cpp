// The write-back of a 12-megapixel result (4000 x 3000) into the stand-in host's layer, tile by
// tile, at 8 and 16 bits. Each tile's channels are read back from the host just before they are
// overwritten, so that a refused write can be taken back; ReadTiles, the baseline of the same run,
// is that read alone over the same tiles. The write-back should stay within about twice the
// baseline. Peak resident memory is given as a counter (the document's channels dominate it).
#include "../tests/host/hostrig.h"
#include "host/writeback.h"
#include "imaging/raster.h"
#include "imaging/rect.h"
#include "services/heapmemorymanager.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A started call over one masked photo layer, and a result to write.
struct Call {
    explicit Call(int32_t bits) : rig(kWidth, kHeight, bits), result(kWidth, kHeight, 4, bits / 8)
    {
        DocumentLayerSpec spec;
        spec.mask = true;
        rig.document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, bits == 16), spec);
        rig.document.setTarget(0, Document::Target::RGB);
        rig.start(0);
        for (int32_t y = 0; y < kHeight; ++y)
            std::fill(result.row(y), result.row(y) + result.rowBytes, uint8_t(y % 251));
    }
    HeapMemoryManager memory; // made first: the result raster is taken from it
    hostrig::Rig rig;
    kv::Raster result;
};

void WriteBack(benchmark::State &state)
{
    Call call(int32_t(state.range(0)));
    for (auto _ : state)
        if (writeBack(
                &call.rig.context, call.result, [] { return true; }, nullptr)
            != kHostNoErr)
            state.SkipWithError("the write-back failed");
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB"] = peakMegabytes();
}

void ReadTiles(benchmark::State &state)
{
    Call call(int32_t(state.range(0)));
    const int32_t bytes = int32_t(state.range(0)) / 8;
    kv::Raster tile(256, 256, 4, bytes);
    for (auto _ : state)
        for (int32_t top = 0; top < kHeight; top += 256)
            for (int32_t left = 0; left < kWidth; left += 256) {
                const kv::Rect rect(top, left, std::min(top + 256, kHeight), std::min(left + 256, kWidth));
                const int32_t size[2] = {rect.height(), rect.width()};
                if (readLayerPixels(&call.rig.context, call.rig.context.outputLayer, &rect, size, tile.data,
                                    tile.rowBytes, bytes)
                    != kHostNoErr)
                    state.SkipWithError("the read failed");
            }
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(ReadTiles)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteBack)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
