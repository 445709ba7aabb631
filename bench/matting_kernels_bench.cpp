// The matting engine's hot loops on the synthetic 800 x 600 problem: one neighbour-weight tile (its
// AVX2 and its SSE2 form),
// the matte and colour solvers' matrix products per unknown (1 and 8 threads), the block-order dot
// product (1, 8 and the default count of threads), the
// alpha estimate of one pixel from 15 x 15 sample pairs, the ring walk that gathers its samples,
// the walk when one kind of sample is scarce, and the whole data term (1 and 8 threads) with its
// baseline of the same run: the same gathers and pairs evaluated plainly, two divisions a pair.
#include "matting/solvers/boundarysamplelist.h"
#include "matting/solvers/fgcolorsolver.h"
#include "matting/solvers/implicitmatrix.h"
#include "matting/solvers/mattesolver.h"
#include "matting/solvers/neighborcost.h"
#include "matting/solvers/workerpool.h"
#include "services/heapmemorymanager.h"
#include "synthetic/syntheticcomposite.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The whole-image problem, solved once, so the solvers hold a full set of unknowns.
struct Problem {
    explicit Problem(int32_t bytesPerChannel, int threads = 1)
        : pool(threads), cost(&memory), matte(&memory), colors(&memory)
    {
        synth::CompositeOptions options;
        options.bytesPerChannel = bytesPerChannel;
        composite = synth::makeComposite(options);
        const int32_t w = composite.image->width, h = composite.image->height;
        result = composite.image->clone();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t *p = result->pixel(x, y);
                if (bytesPerChannel == 2)
                    reinterpret_cast<uint16_t *>(p)[3] = 0;
                else
                    p[3] = 0;
            }
        mask = new kv::Raster(w, h, 1, 1);
        std::memset(mask->buffer, 255, mask->byteCount());
        cost.setImage(composite.image);
        foreground = std::make_unique<BoundarySampleList>(QSize(w, h), 255);
        background = std::make_unique<BoundarySampleList>(QSize(w, h), 50);
        const kv::Rect whole(0, 0, h, w);
        foreground->update(*composite.image, *composite.trimap, whole);
        background->update(*composite.image, *composite.trimap, whole);
        matte.setImages(&settings, composite.image, result, composite.trimap, mask, &cost, foreground.get(),
                        background.get());
        matte.setWorkerPool(&pool);
        colors.setImages(composite.image, result, composite.trimap, mask);
        colors.setWorkerPool(&pool);
        matte.solve(whole);
        colors.compute(whole);
    }

    HeapMemoryManager memory;
    WorkerPool pool;
    synth::Composite composite;
    kv::RasterRef result, mask;
    NeighborCost cost;
    std::unique_ptr<BoundarySampleList> foreground, background;
    MatteSolverSettings settings;
    MatteSolver matte;
    FgColorSolver colors;
};

void BM_WeightTile(benchmark::State &state)
{
    HeapMemoryManager memory;
    synth::CompositeOptions options;
    options.width = options.height = 192;
    options.bytesPerChannel = int32_t(state.range(0));
    const synth::Composite composite = synth::makeComposite(options);
    NeighborCost cost(&memory);
    cost.setImage(composite.image);
    for (auto _ : state) {
        NeighborCost::Tile &tile = const_cast<NeighborCost::Tile &>(cost.tileAt(1, 1));
        cost.computeTile(tile); // an interior tile: 66 x 66 windows
        benchmark::DoNotOptimize(tile.weights);
        state.PauseTiming();
        cost.releaseTiles();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
    state.SetLabel("pixels of one tile");
}
BENCHMARK(BM_WeightTile)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same tile from the SSE2 form of the weight kernel (the fallback where AVX2 is missing), beside
// the AVX2 form above in the same run: both give the same floats.
void BM_WeightTileSse2(benchmark::State &state)
{
    NeighborCost::setWideVectors(false);
    BM_WeightTile(state);
    NeighborCost::setWideVectors(true);
}
BENCHMARK(BM_WeightTileSse2)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_MatteMultiply(benchmark::State &state)
{
    Problem problem(1, int(state.range(0)));
    const size_t n = problem.matte.unknownCount();
    std::vector<float> x(n, 0.5f), y(n);
    for (auto _ : state) {
        problem.matte.multiply(x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetLabel("unknowns");
}
BENCHMARK(BM_MatteMultiply)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FgColorMultiply(benchmark::State &state)
{
    Problem problem(1, int(state.range(0)));
    const size_t n = problem.colors.unknownCount();
    std::vector<float> x(n, 0.5f), y(n);
    for (auto _ : state) {
        problem.colors.multiply(x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetLabel("unknowns");
}
BENCHMARK(BM_FgColorMultiply)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The block-order dot product of the conjugate gradient over the matte's unknowns: serial, and
// on pools of 8 and the default count (the same bits on each).
void BM_DotProduct(benchmark::State &state)
{
    const size_t n = 137175; // the bundled sample's unknowns
    std::vector<float> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        a[i] = float(i % 97) * 0.01f;
        b[i] = float(i % 89) * 0.02f;
    }
    std::unique_ptr<WorkerPool> pool =
        state.range(0) == 1 ? nullptr : std::make_unique<WorkerPool>(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dotProduct(int(n), a.data(), b.data(), pool.get()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetLabel(std::to_string(pool ? pool->threadCount() : 1) + " threads");
}
BENCHMARK(BM_DotProduct)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One pixel of the data term: 15 foreground and 15 background samples, 225 pairs.
void BM_EstimateAlpha(benchmark::State &state)
{
    Problem problem(int32_t(state.range(0)));
    const int32_t p = problem.matte.unknownPixel(problem.matte.unknownCount() / 2);
    const int32_t w = problem.composite.image->width;
    const int c = problem.matte.gatherSamples(p % w, p / w);
    for (auto _ : state)
        benchmark::DoNotOptimize(problem.matte.estimateAlpha(p % w, p / w, c, 0.01f));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("pixels, " + std::to_string(c * c) + " pairs");
}
BENCHMARK(BM_EstimateAlpha)->Arg(1)->Arg(2);

// The ring walk of one gathering pixel, over the unknowns of the problem in turn.
void BM_GatherSamples(benchmark::State &state)
{
    Problem problem(1);
    const int32_t w = problem.composite.image->width;
    const size_t n = problem.matte.unknownCount();
    size_t i = 0;
    problem.matte.gatherSamples(0, 0);
    for (auto _ : state) {
        const int32_t p = problem.matte.unknownPixel(i);
        benchmark::DoNotOptimize(problem.matte.gatherSamples(p % w, p / w));
        i = (i + 997) % n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("gathers");
}
BENCHMARK(BM_GatherSamples);

// The walk when the foreground list holds only a few samples (a user who has painted a little
// foreground so far): every foreground pixel but `range(0)` scattered ones becomes background. The
// walk must go out until it has met all of them; with none it stops at once.
void BM_GatherFewSamples(benchmark::State &state)
{
    HeapMemoryManager memory;
    synth::CompositeOptions options;
    synth::Composite composite = synth::makeComposite(options);
    const int32_t w = composite.image->width, h = composite.image->height;
    std::vector<int32_t> unknown;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t &code = composite.trimap->row(y)[x];
            if (code == 255)
                code = 50;
            if (code == 128)
                unknown.push_back(y * w + x);
        }
    std::mt19937 rng(5);
    for (int64_t i = 0; i < state.range(0); ++i) {
        const int32_t p = unknown[std::uniform_int_distribution<size_t>(0, unknown.size() - 1)(rng)];
        composite.trimap->row(p / w)[p % w] = 255;
    }
    kv::RasterRef mask = new kv::Raster(w, h, 1, 1);
    std::memset(mask->buffer, 255, mask->byteCount());
    NeighborCost cost(&memory);
    cost.setImage(composite.image);
    BoundarySampleList foreground(QSize(w, h), 255), background(QSize(w, h), 50);
    foreground.update(*composite.image, *composite.trimap, composite.image->bounds);
    background.update(*composite.image, *composite.trimap, composite.image->bounds);
    MatteSolverSettings settings;
    MatteSolver matte(&memory);
    matte.setImages(&settings, composite.image, composite.image->clone(), composite.trimap, mask, &cost, &foreground,
                    &background);
    matte.gatherSamples(0, 0);
    size_t i = 0;
    for (auto _ : state) {
        const int32_t p = unknown[i];
        benchmark::DoNotOptimize(matte.gatherSamples(p % w, p / w));
        i = (i + 997) % unknown.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("gathers, " + std::to_string(foreground.sampleCount()) + " foreground samples");
}
BENCHMARK(BM_GatherFewSamples)->Arg(0)->Arg(1)->Arg(4)->Arg(32)->Arg(256);

// The data term of the whole problem: gathering, pair tables and estimates of every unknown.
void BM_DataTerm(benchmark::State &state)
{
    Problem problem(1, int(state.range(0)));
    problem.matte.build(problem.composite.image->bounds);
    for (auto _ : state)
        problem.matte.computeDataTerm();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(problem.matte.unknownCount()));
    state.SetLabel(std::to_string(problem.pool.threadCount()) + " threads, unknowns");
}
BENCHMARK(BM_DataTerm)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same gathering groups and picks, each pair's alpha and distortion computed as
// written, l / h and |aF + (1 − a)B − C|² / h, and the two smallest distortions taken.
void BM_DataTermPlain(benchmark::State &state)
{
    Problem problem(1);
    const int32_t w = problem.composite.image->width;
    const kv::Raster &image = *problem.composite.image;
    const size_t n = problem.matte.unknownCount();
    double sink = 0;
    for (auto _ : state) {
        int32_t gx = 0, gy = 0;
        int c = 0;
        for (size_t i = 0; i < n; ++i) {
            const int32_t p = problem.matte.unknownPixel(i), x = p % w, y = p / w;
            if (i == 0 || std::abs(x - gx) > 2 || std::abs(y - gy) > 2) {
                c = problem.matte.gatherSamples(x, y);
                gx = x;
                gy = y;
            }
            if (c < 2)
                continue;
            const uint8_t *px = image.pixel(x, y);
            const float C[3] = {float(px[0]), float(px[1]), float(px[2])};
            float best[2] = {FLT_MAX, FLT_MAX}, alpha[2] = {0, 0};
            for (int j = 0; j < c; ++j) {
                const BoundarySample *f = problem.matte.foregroundPick(j);
                const float F[3] = {float(f->c0), float(f->c1), float(f->c2)};
                for (int k = 0; k < c; ++k) {
                    const BoundarySample *b = problem.matte.backgroundPick(k);
                    const float B[3] = {float(b->c0), float(b->c1), float(b->c2)};
                    const float D[3] = {F[0] - B[0], F[1] - B[1], F[2] - B[2]};
                    const float h = 0.0f + D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
                    if (h == 0.0f)
                        continue;
                    const float l = 0.0f + (C[0] - B[0]) * D[0] + (C[1] - B[1]) * D[1] + (C[2] - B[2]) * D[2];
                    const float a = std::min(std::max(l / h, 0.0f), 1.0f);
                    float d = 0.0f;
                    for (int ch = 0; ch < 3; ++ch) {
                        const float e = a * F[ch] + (1.0f - a) * B[ch] - C[ch];
                        d += e * e;
                    }
                    d /= h;
                    if (d < best[1]) {
                        const int at = d < best[0] ? 0 : 1;
                        if (at == 0) {
                            best[1] = best[0];
                            alpha[1] = alpha[0];
                        }
                        best[at] = d;
                        alpha[at] = a;
                    }
                }
            }
            sink += double(alpha[0] + alpha[1]) * std::exp(-double(best[0] + best[1]) * 50.0);
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetLabel("1 thread, unknowns (baseline)");
}
BENCHMARK(BM_DataTermPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
