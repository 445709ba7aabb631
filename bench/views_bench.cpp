// One repaint of a 1920 x 1080 viewer over a 4000 x 3000 filled result, on one core: the views a
// retoucher flips between after each stroke. Each case renders the view's visible part at the
// viewer's size after the result and the trimap reported a change (their cached renderings and
// codes dropped; the background layer's rendering stays cached, as it does in the editor), at fit
// (1440 x 1080), 50 %, 100 % and 200 %, 8 and 16 bits:
// - Result: the plain result source (row copies at 100 %, point resampling otherwise);
// - Composite: the edit source in composite mode over a second layer, with the marks copied under
//   the paint mutex;
// - Trimap: the layer with the trimap overlay at half opacity.
// Memcpy copies the view's bytes once (the floor any repaint pays). The goal is one frame (16 ms).
#include "editor/sources/rastersource.h"
#include "editor/views/editsource.h"
#include "editor/views/resultsource.h"
#include "editor/views/trimapsource.h"
#include "matting/matteprocessor.h"
#include "matting/spillparameters.h"
#include "matting/trimap.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"
#include "synthetic/headlessapp.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
const QSize kViewer(1920, 1080);

// The image rectangle and rendered size of the viewer at a zoom, centred; zoom 0 is fit.
struct View {
    QRect rect;
    QSize size;
};
View viewAt(int percent)
{
    if (percent == 0) {
        const double zoom = std::min(double(kViewer.width()) / kWidth, double(kViewer.height()) / kHeight);
        return {QRect(0, 0, kWidth, kHeight), QSize(int(kWidth * zoom), int(kHeight * zoom))};
    }
    const int w = kViewer.width() * 100 / percent;
    const int h = kViewer.height() * 100 / percent;
    return {QRect((kWidth - w) / 2, (kHeight - h) / 2, w, h), kViewer};
}

// The engine with a filled result (true colours and alpha) and the composite's trimap, and the
// views over it; one per depth, made on first use.
struct Scene {
    explicit Scene(int bytesPerChannel)
    {
        synth::CompositeOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.bytesPerChannel = bytesPerChannel;
        composite = synth::makeComposite(options);
        layer = std::make_unique<LayerSource>(composite.image);
        background = std::make_unique<LayerSource>(composite.background);
        trimap = std::make_unique<Trimap>();
        trimap->setSource(layer.get());
        processor = std::make_unique<MatteProcessor>(trimap.get(), nullptr, 1);
        processor->setSource(layer.get());
        kv::Raster &codes = *trimap->raster();
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(codes.row(y), composite.trimap->row(y), size_t(kWidth));
        kv::Raster &out = *processor->resultRaster();
        const size_t sample = size_t(bytesPerChannel);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::memcpy(out.pixel(x, y), composite.foreground->pixel(x, y), 3 * sample);
                std::memcpy(out.pixel(x, y) + 3 * sample, composite.alpha->pixel(x, y), sample);
            }
        result = std::make_unique<ResultSource>(processor.get());
        trimapSource = std::make_unique<TrimapSource>(trimap.get());
        edit = std::make_unique<EditSource>(processor.get(), result.get(), trimapSource.get(), layer.get(),
                                            background.get(), &spill);
        edit->setMode(EditSource::kMode_Composite);
    }

    synth::Composite composite;
    std::unique_ptr<LayerSource> layer;
    std::unique_ptr<LayerSource> background;
    std::unique_ptr<Trimap> trimap;
    std::unique_ptr<MatteProcessor> processor;
    SpillParameters spill;
    std::unique_ptr<ResultSource> result;
    std::unique_ptr<TrimapSource> trimapSource;
    std::unique_ptr<EditSource> edit;
};

// Freed in main, while the memory manager still exists.
std::array<std::unique_ptr<Scene>, 2> scenes;

Scene &scene(int bytesPerChannel)
{
    std::unique_ptr<Scene> &s = scenes[size_t(bytesPerChannel - 1)];
    if (!s)
        s = std::make_unique<Scene>(bytesPerChannel);
    return *s;
}

enum Which { kResult, kComposite, kTrimap };

void BM_View(benchmark::State &state)
{
    const Which which = Which(state.range(0));
    Scene &s = scene(int(state.range(1)));
    const View v = viewAt(int(state.range(2)));
    const float zoom = float(v.size.width()) / float(v.rect.width());
    for (auto _ : state) {
        // What a stroke's report leaves: the result and the codes are stale.
        s.result->invalidate();
        s.trimapSource->invalidate();
        QImage image = which == kResult ? s.result->render(v.rect, v.size, zoom)
            : which == kComposite       ? s.edit->render(v.rect, v.size, zoom)
                                        : s.trimapSource->render(v.rect, v.size, zoom);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * v.size.width() * v.size.height() * 4);
}

void BM_Memcpy(benchmark::State &state)
{
    const View v = viewAt(int(state.range(0)));
    const size_t bytes = size_t(v.size.width()) * size_t(v.size.height()) * 4;
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void viewCases(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"view", "bytes", "zoom"});
    for (int which : {kResult, kComposite, kTrimap})
        for (int depth : {1, 2})
            for (int zoom : {0, 50, 100, 200})
                b->Args({which, depth, zoom});
}

BENCHMARK(BM_Memcpy)->ArgName("zoom")->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View)->Apply(viewCases)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const HeadlessApp app(argc, argv);
    HeapMemoryManager memory;
    RasterMgr releases;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (std::unique_ptr<Scene> &s : scenes)
        s.reset();
    releases.purge();
    return 0;
}
