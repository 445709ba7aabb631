// Full repaints of the zooming viewer: a 1920 x 1080 viewer over a 4000 x 3000 source at 8 and 16
// bits per channel, at zoom to fit, 50 %, 100 % and 200 %, for two sources: "plain", a raster shown
// as it is (the host layer), and "composite", the edit source in composite mode over a filled
// result, its trimap and a second layer (the view a retoucher checks a cut-out in). Every iteration drops the source's
// cached rendering, as a change of the matte does, and paints the whole viewer into a screen-sized
// picture: the source renders the visible part at the visible size, the picture becomes a pixmap
// and is drawn with its frame over the background. The goal is one frame (16 ms) on one core.
// A memcpy of the view's bytes (1920 x 1080 x 4) is timed in the same iterations as the baseline
// (memcpy_ms, and vs_memcpy = repaint time / memcpy time); the reported time is the repaint's.
// source_ms is the source's rendering of the same part asked for directly, the rest of a repaint
// being the pixmap and the drawing.
//
// Source kinds are rows of sourceKinds(): a name and a factory that builds the source for a bit
// depth. A source that needs other objects alive (an engine, its inputs) returns them with it by
// the aliasing constructor of std::shared_ptr.
//
//   taskset -c 2 ./build/bench/viewer_bench                 all cases on one core
//   ./build/bench/viewer_bench --benchmark_filter=16bit

#include "editor/imageviewer.h"
#include "editor/sources/rastersource.h"
#include "editor/views/editsource.h"
#include "editor/views/resultsource.h"
#include "editor/views/trimapsource.h"
#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "matting/matteprocessor.h"
#include "matting/spillparameters.h"
#include "matting/trimap.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"

#include <QApplication>
#include <QImage>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SourceWidth = 4000, SourceHeight = 3000;
constexpr int ViewWidth = 1920, ViewHeight = 1080;

// The plain source: a raster of four channels shown as it is, as the host layer is.
class PlainSource : public RasterSource {
public:
    explicit PlainSource(int bytesPerChannel) : m_raster(new kv::Raster(SourceWidth, SourceHeight, 4, bytesPerChannel))
    {
        // A pattern that touches every page; 16-bit samples stay within the full scale of 32768.
        for (int y = 0; y < SourceHeight; ++y) {
            uint8_t *row = m_raster->row(y);
            if (bytesPerChannel == 1) {
                for (size_t i = 0; i < m_raster->packedRowBytes(); ++i)
                    row[i] = uint8_t(i * 7 + size_t(y) * 13);
            } else {
                auto *samples = reinterpret_cast<uint16_t *>(row);
                for (size_t i = 0; i < m_raster->packedRowBytes() / 2; ++i)
                    samples[i] = uint16_t((i * 523 + size_t(y) * 97) & 0x7fff);
            }
        }
    }
    kv::RasterRef raster() const override { return m_raster; }

private:
    kv::RasterRef m_raster;
};

// The composite view and everything it reads: a generated composite's layer and background, its
// trimap, and a matting controller whose result holds the true foreground colours and alpha (as
// after a whole solve; the worker stays idle).
struct CompositeScene {
    explicit CompositeScene(int bytesPerChannel)
    {
        synth::CompositeOptions options;
        options.width = SourceWidth;
        options.height = SourceHeight;
        options.bytesPerChannel = bytesPerChannel;
        const synth::Composite composite = synth::makeComposite(options);
        layer = std::make_unique<LayerSource>(composite.image);
        background = std::make_unique<LayerSource>(composite.background);
        trimap.setSource(layer.get());
        processor = std::make_unique<MatteProcessor>(&trimap, nullptr, 1);
        processor->setSource(layer.get());
        kv::Raster &codes = *trimap.raster();
        for (int y = 0; y < SourceHeight; ++y)
            std::memcpy(codes.row(y), composite.trimap->row(y), size_t(SourceWidth));
        kv::Raster &out = *processor->resultRaster();
        const size_t sample = size_t(bytesPerChannel);
        for (int y = 0; y < SourceHeight; ++y)
            for (int x = 0; x < SourceWidth; ++x) {
                std::memcpy(out.pixel(x, y), composite.foreground->pixel(x, y), 3 * sample);
                std::memcpy(out.pixel(x, y) + 3 * sample, composite.alpha->pixel(x, y), sample);
            }
        result = std::make_unique<ResultSource>(processor.get());
        trimapSource = std::make_unique<TrimapSource>(&trimap);
        edit = std::make_unique<EditSource>(processor.get(), result.get(), trimapSource.get(), layer.get(),
                                            background.get(), &spill);
        edit->setMode(EditSource::kMode_Composite);
        view = std::make_unique<StaleView>(this);
    }

    // The edit source as the viewer sees it, except that invalidate() drops what a processed
    // rectangle drops in the editor: the result's rendering and the scaled trimap codes (the edit
    // source itself caches nothing, and the second layer's rendering stays cached as it does
    // there).
    class StaleView : public ImageSource {
    public:
        explicit StaleView(CompositeScene *scene) : m_scene(scene) {}
        QSize size() const override { return m_scene->edit->size(); }
        bool isValid() const override { return m_scene->edit->isValid(); }
        QImage render(const QRect &rectangle, const QSize &size, float zoom) override
        {
            return m_scene->edit->render(rectangle, size, zoom);
        }
        void invalidate() override
        {
            m_scene->trimapSource->invalidate();
            m_scene->result->invalidate();
            emit changed();
        }

    private:
        CompositeScene *m_scene;
    };

    std::unique_ptr<LayerSource> layer;
    std::unique_ptr<LayerSource> background;
    Trimap trimap;
    std::unique_ptr<MatteProcessor> processor;
    SpillParameters spill;
    std::unique_ptr<ResultSource> result;
    std::unique_ptr<TrimapSource> trimapSource;
    std::unique_ptr<EditSource> edit;
    std::unique_ptr<StaleView> view;
};

struct SourceKind {
    std::string name;
    std::function<std::shared_ptr<ImageSource>(int bytesPerChannel)> make;
};

std::vector<SourceKind> sourceKinds()
{
    return {
        {"plain", [](int bytes) { return std::make_shared<PlainSource>(bytes); }},
        {"composite",
         [](int bytes) {
             auto scene = std::make_shared<CompositeScene>(bytes);
             return std::shared_ptr<ImageSource>(scene, scene->view.get());
         }},
    };
}

// Sources are built once per kind and depth, since Google Benchmark calls a case several times,
// and dropped before the memory manager goes.
using BuiltSources = std::map<std::pair<std::string, int>, std::shared_ptr<ImageSource>>;
BuiltSources *built = nullptr;

std::shared_ptr<ImageSource> sourceFor(const SourceKind &kind, int bytesPerChannel)
{
    std::shared_ptr<ImageSource> &source = (*built)[{kind.name, bytesPerChannel}];
    if (!source)
        source = kind.make(bytesPerChannel);
    return source;
}

struct ZoomCase {
    const char *name;
    float zoom; // 0: zoom to fit
};

void repaint(benchmark::State &state, const SourceKind &kind, int bytesPerChannel, ZoomCase zoomCase)
{
    const std::shared_ptr<ImageSource> source = sourceFor(kind, bytesPerChannel);
    ImageViewer viewer;
    viewer.resize(ViewWidth, ViewHeight);
    viewer.show();
    viewer.setSource(source.get());
    if (zoomCase.zoom == 0.0f)
        viewer.zoomToFit();
    else
        viewer.zoom(zoomCase.zoom);
    QCoreApplication::processEvents();

    QImage screen(ViewWidth, ViewHeight, QImage::Format_RGB32);
    screen.fill(Qt::white);
    const size_t viewBytes = size_t(ViewWidth) * ViewHeight * 4;
    std::vector<uint8_t> from(viewBytes, 1), to(viewBytes, 2);

    double repaintSeconds = 0.0, copySeconds = 0.0, renderSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), viewBytes);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        source->invalidate();
        viewer.render(&screen);
        benchmark::DoNotOptimize(screen.constBits());
        const auto t2 = Clock::now();
        // The source's share: the same rendering asked for directly.
        source->invalidate();
        benchmark::DoNotOptimize(source->render(viewer.sourceRect(), viewer.visibleRect().size(), viewer.zoomFactor()));
        const auto t3 = Clock::now();
        renderSeconds += std::chrono::duration<double>(t3 - t2).count();
        copySeconds += std::chrono::duration<double>(t1 - t0).count();
        const double s = std::chrono::duration<double>(t2 - t1).count();
        repaintSeconds += s;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["zoom"] = viewer.zoomFactor();
    state.counters["memcpy_ms"] = 1e3 * copySeconds / n;
    state.counters["vs_memcpy"] = repaintSeconds / copySeconds;
    state.counters["source_ms"] = 1e3 * renderSeconds / n;
    state.counters["visible_MP"] = viewer.visibleRect().width() * double(viewer.visibleRect().height()) * 1e-6;
    viewer.setSource(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    HeapMemoryManager memory;
    QApplication app(argc, argv);
    RasterMgr releases;
    // One core: the toolkit's image conversions would otherwise spread over its thread pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    BuiltSources sources;
    built = &sources;

    static const std::vector<SourceKind> kinds = sourceKinds();
    const ZoomCase zooms[] = {{"fit", 0.0f}, {"zoom50", 0.5f}, {"zoom100", 1.0f}, {"zoom200", 2.0f}};
    for (const SourceKind &kind : kinds)
        for (const int bytes : {1, 2})
            for (const ZoomCase &z : zooms)
                benchmark::RegisterBenchmark(
                    ("ViewerRepaint/" + kind.name + "/" + (bytes == 1 ? "8bit/" : "16bit/") + z.name).c_str(),
                    [&kind, bytes, z](benchmark::State &state) { repaint(state, kind, bytes, z); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sources.clear();
    built = nullptr;
    releases.purge();
    return 0;
}
