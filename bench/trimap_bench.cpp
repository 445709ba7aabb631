// Cost of painting the trimap: one dab stamped with each brush at sizes 1, 20 and 100, with the
// mask kept and with the mask rendered again for a new angle (what painting with the split brush
// does on most dabs), and a 1,000-point stroke smoothed into dabs with and without stamping them.
// A dab has to fit many times into a pointer event's interval (about 4 to 16 ms).
#include "editor/sources/imagesource.h"
#include "matting/dabreceiver.h"
#include "matting/trimap.h"
#include "matting/trimapstrokebuilder.h"
#include "services/heapmemorymanager.h"
#include "synthetic/headlessapp.h"
#include "synthetic/sizesource.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

const QSize imageSize(2000, 1500);

// Dab centres wandering over the image so that every dab touches fresh rows.
QPointF dabPoint(int64_t i)
{
    return QPointF(100.0 + double((i * 37) % 1800) + 0.25, 100.0 + double((i * 53) % 1300) + 0.25);
}

void stampArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"type", "size"});
    for (int type = 0; type <= 6; ++type)
        for (int size : {1, 20, 100})
            b->Args({type, size});
}

void BM_StampCachedMask(benchmark::State &state)
{
    HeapMemoryManager memory;
    SizeSource image(imageSize);
    Trimap trimap;
    trimap.setSource(&image);
    trimap.setBrushType(Trimap::BrushType(state.range(0)));
    trimap.setBrushSize(int(state.range(1)));
    trimap.brushMask();
    int64_t i = 0;
    for (auto _ : state) {
        const QPointF p = dabPoint(i++);
        benchmark::DoNotOptimize(trimap.stamp(*trimap.raster(), QPoint(int(p.x()), int(p.y()))));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampCachedMask)->Apply(stampArgs);

void BM_StampNewAngle(benchmark::State &state)
{
    HeapMemoryManager memory;
    SizeSource image(imageSize);
    Trimap trimap;
    trimap.setSource(&image);
    trimap.setBrushType(Trimap::BrushType(state.range(0)));
    trimap.setBrushSize(int(state.range(1)));
    int64_t i = 0;
    for (auto _ : state) {
        trimap.setBrushAngle(float(i % 360));
        benchmark::DoNotOptimize(trimap.stampAt(dabPoint(i++)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampNewAngle)->Apply(stampArgs);

std::vector<QPointF> wavyStroke()
{
    std::vector<QPointF> points;
    for (int i = 0; i < 1000; ++i)
        points.emplace_back(50.0 + 1.9 * i, 750.0 + 200.0 * std::sin(i * 0.02));
    return points;
}

class CountingReceiver final : public DabReceiver {
public:
    void addDab(const QPointF &) override { ++dabs; }
    int64_t dabs = 0;
};

class StampingReceiver final : public DabReceiver {
public:
    explicit StampingReceiver(Trimap &t) : trimap(t) {}
    void addDab(const QPointF &point) override
    {
        benchmark::DoNotOptimize(trimap.stampAt(point));
        ++dabs;
    }
    Trimap &trimap;
    int64_t dabs = 0;
};

template <class Receiver>
int64_t runStroke(TrimapStrokeBuilder &builder, Receiver &receiver, const std::vector<QPointF> &points, Trimap *angles)
{
    builder.dabCount = 0;
    builder.reset();
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (angles)
            angles->setBrushAngle(float(i % 360));
        builder.addPoint(points[i], 1.0f, false);
    }
    builder.addPoint(points.back(), 1.0f, true);
    builder.finish();
    return receiver.dabs;
}

// The smoothing alone: spacing 5 (a brush of 20) along a 2,000-pixel wave.
void BM_Stroke1000Points(benchmark::State &state)
{
    const std::vector<QPointF> points = wavyStroke();
    CountingReceiver receiver;
    TrimapStrokeBuilder builder(&receiver);
    builder.setSpacing(5.0f);
    for (auto _ : state)
        runStroke(builder, receiver, points, nullptr);
    state.SetItemsProcessed(receiver.dabs);
    state.counters["dabs_per_stroke"] = double(receiver.dabs) / double(state.iterations());
}
BENCHMARK(BM_Stroke1000Points)->Unit(benchmark::kMicrosecond);

// The same stroke painted with the split brush of size 20, its angle following the pointer.
void BM_Stroke1000PointsStamped(benchmark::State &state)
{
    HeapMemoryManager memory;
    SizeSource image(imageSize);
    Trimap trimap;
    trimap.setSource(&image);
    trimap.setBrushSize(20);
    const std::vector<QPointF> points = wavyStroke();
    StampingReceiver receiver(trimap);
    TrimapStrokeBuilder builder(&receiver);
    builder.setSpacing(5.0f);
    for (auto _ : state) {
        trimap.forgetLastStamp();
        runStroke(builder, receiver, points, &trimap);
    }
    state.SetItemsProcessed(receiver.dabs);
    state.counters["dabs_per_stroke"] = double(receiver.dabs) / double(state.iterations());
}
BENCHMARK(BM_Stroke1000PointsStamped)->Unit(benchmark::kMillisecond);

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
