// The undo journal on a 12-megapixel image (4000 x 3000, 192 tiles) in 8 and 16 bits, one step
// covering the whole image, as Auto Fill or a reset-sized stroke makes it:
// - SaveStep: what the GUI thread pays to save the step (copy and queue only);
// - SaveAndWriteStep: until the writer thread has the step in the journal as well;
// - UndoRedo: undoing and redoing the step (read, swap, rewrite in place).
// Bytes per second count the pixels of both rasters (result and trimap) once per pass.
#include "matting/undohandler.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

struct Image {
    explicit Image(int32_t bytesPerChannel) : result(kWidth, kHeight, 4, bytesPerChannel), trimap(kWidth, kHeight, 1, 1)
    {
        handler.setImageSize(QSize(kWidth, kHeight));
        std::memset(result.data, 0x5a, result.byteCount());
        std::memset(trimap.data, 128, trimap.byteCount());
    }
    int64_t bytes() const { return int64_t(result.byteCount() + trimap.byteCount()); }
    void saveAll()
    {
        handler.beginStep();
        handler.saveRect(result, trimap, QRect(0, 0, kWidth, kHeight));
    }

    RasterMgr releases;
    UndoHandler handler;
    kv::Raster result;
    kv::Raster trimap;
};

void BM_SaveStep(benchmark::State &state)
{
    HeapMemoryManager memory;
    Image image(int32_t(state.range(0)));
    for (auto _ : state) {
        image.saveAll();
        state.PauseTiming();
        image.handler.waitForWriter();
        image.releases.purge();
        image.handler.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * image.bytes());
}

void BM_SaveAndWriteStep(benchmark::State &state)
{
    HeapMemoryManager memory;
    Image image(int32_t(state.range(0)));
    for (auto _ : state) {
        image.saveAll();
        image.handler.waitForWriter();
        state.PauseTiming();
        image.releases.purge();
        image.handler.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * image.bytes());
}

void BM_UndoRedo(benchmark::State &state)
{
    HeapMemoryManager memory;
    Image image(int32_t(state.range(0)));
    image.saveAll();
    image.handler.waitForWriter();
    image.releases.purge();
    for (auto _ : state) {
        image.handler.undo(image.result, image.trimap);
        image.handler.redo(image.result, image.trimap);
    }
    state.SetBytesProcessed(state.iterations() * 2 * image.bytes());
}

BENCHMARK(BM_SaveStep)->ArgName("bytesPerChannel")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveAndWriteStep)
    ->ArgName("bytesPerChannel")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UndoRedo)->ArgName("bytesPerChannel")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
