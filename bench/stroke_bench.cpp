// Stroke latency: how long the processing worker takes per request while the user paints on a
// generated 12-megapixel image (4000 x 3000 by default). The engine is the editor's: release list,
// undo journal, trimap, MatteProcessor with its ProcessThread, PaintController; strokes come in as
// pointer events at a steady rate through beginStroke, moveStroke and endStroke.
//
// The script follows an arc of the blob's soft edge twice with a brush of 20:
//   first touch: the split brush (foreground arc inside, background arc outside, unknown between)
//                on an empty trimap; no weight tile of the area is computed yet;
//   re-touch:    the touch-up brush (unknown) over the same arc; the weights are cached.
// For each pass: the worker's solve time per request (median, mean, maximum), where that time
// goes (snapshot and change mask with the region solve, samples, weights, matte, colours), the
// requests' sizes, and the matte error over the stroked unknown pixels against the known alpha.
//
//   corvane-stroke-bench [--threads N] [--width W] [--height H] [--rate EVENTS] [--step PIXELS]
//                        [--arc FRACTION] [--brush SIZE]
#include "commandline.h"
#include "editor/sources/rastersource.h"
#include "matting/matteprocessor.h"
#include "matting/paintcontroller.h"
#include "matting/processthread.h"
#include "matting/solvers/neighborcost.h"
#include "matting/solvers/workerpool.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"
#include "synthetic/headlessapp.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"

#include <QCommandLineParser>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What ends a run with exit code 1: thrown, so that every object (the application's throw-away
// settings folder above all) is destroyed on the way out, and printed by main.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

struct Solved {
    int pass = 0;
    QRect rect;
    ProcessTimings timings;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = p * double(values.size() - 1);
    const size_t i = size_t(at);
    const double f = at - double(i);
    return i + 1 < values.size() ? values[i] * (1 - f) + values[i + 1] * f : values[i];
}

void report(const char *name, const std::vector<Solved> &solved, int pass, double alphaError, size_t unknown,
            int rejected)
{
    std::vector<double> total;
    ProcessTimings sum;
    double pixels = 0, grownPixels = 0;
    int whole = 0;
    for (const Solved &s : solved) {
        if (s.pass != pass)
            continue;
        total.push_back(s.timings.total);
        sum.changeMask += s.timings.changeMask;
        sum.samples += s.timings.samples;
        sum.weights += s.timings.weights;
        sum.matte += s.timings.matte;
        sum.colours += s.timings.colours;
        pixels += double(s.rect.width()) * s.rect.height();
        grownPixels += double(s.rect.width() + 256) * (s.rect.height() + 256);
        whole += s.timings.wholeImage;
    }
    const double n = double(total.size());
    if (total.empty()) {
        std::printf("%-12s no requests\n", name);
        return;
    }
    double mean = 0;
    for (double t : total)
        mean += t;
    mean /= n;
    std::printf("%-12s %3zu requests: solve median %6.1f ms  p90 %6.1f ms  mean %6.1f ms  max %6.1f ms\n", name,
                total.size(), percentile(total, 0.5), percentile(total, 0.9), mean,
                *std::max_element(total.begin(), total.end()));
    std::printf("%-12s per request: mask %5.1f  samples %5.1f  weights %5.1f  matte %5.1f  colours %5.1f ms\n", "",
                sum.changeMask / n, sum.samples / n, sum.weights / n, sum.matte / n, sum.colours / n);
    std::printf("%-12s dirty rectangle %.0f px, solved area about %.0f px per request; %d whole-image\n", "",
                pixels / n, grownPixels / n, whole);
    std::printf("%-12s alpha MAE %.4f over %zu stroked unknown pixels; %d matte solves not accepted\n", "", alphaError,
                unknown, rejected);
}

int run();

} // namespace

int main(int argc, char **argv)
{
    const HeadlessApp app(argc, argv);
    try {
        return run();
    } catch (const Failure &f) {
        std::fprintf(stderr, "corvane-stroke-bench: %s\n", f.message.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane-stroke-bench: failed: %s\n", e.what());
    }
    return 1;
}

namespace {

int run()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Per-request solve time of painted strokes on a large image."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    auto option = [&](const char *name, const char *help, const char *value) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("n"),
                             QString::fromLatin1(value));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption threadsOption = option("threads", "Solver threads (0: every hardware thread).", "0");
    const QCommandLineOption widthOption = option("width", "Image width.", "4000");
    const QCommandLineOption heightOption = option("height", "Image height.", "3000");
    const QCommandLineOption rateOption = option("rate", "Pointer events per second.", "120");
    const QCommandLineOption stepOption = option("step", "Pixels the pointer moves per event.", "4");
    const QCommandLineOption arcOption = option("arc", "Fraction of the blob's edge painted.", "0.25");
    const QCommandLineOption brushOption = option("brush", "Brush size.", "20");
    if (!parseCommandLine(parser, helpOption, [](const std::string &message) { fail(message); }))
        return 0;
    // Every value is checked against its range before it is converted: a double outside an int's
    // range has no int value.
    auto number = [&](const QCommandLineOption &o, double lo, double hi) {
        bool ok = false;
        const double v = parser.value(o).toDouble(&ok);
        if (!ok || !(v >= lo && v <= hi)) {
            char range[128];
            std::snprintf(range, sizeof range, " must be a number from %g to %g", lo, hi);
            fail("--" + o.names().front().toStdString() + range + " (got \"" + parser.value(o).toStdString() + "\")");
        }
        return v;
    };
    auto whole = [&](const QCommandLineOption &o, int lo, int hi) {
        const double v = number(o, lo, hi);
        if (v != std::floor(v))
            fail("--" + o.names().front().toStdString() + " must be a whole number");
        return int(v);
    };
    const int threads = whole(threadsOption, 0, 256);
    const int width = whole(widthOption, 300, 32767), height = whole(heightOption, 300, 32767);
    const double rate = number(rateOption, 1, 10000), step = number(stepOption, 0.5, 1000);
    const double arc = number(arcOption, 0, 1);
    const int brush = whole(brushOption, 1, 1000);

    HeapMemoryManager memory;
    RasterMgr releases;
    UndoHandler journal;

    Clock::time_point t = Clock::now();
    synth::CompositeOptions options;
    options.width = width;
    options.height = height;
    const synth::Composite composite = synth::makeComposite(options);
    std::printf("composite    %d x %d generated in %.0f ms\n", width, height, msSince(t));

    LayerSource source(composite.image);
    Trimap trimap;
    t = Clock::now();
    trimap.setSource(&source);
    journal.setImageSize(QSize(width, height));
    auto processor = std::make_unique<MatteProcessor>(&trimap, nullptr, threads);
    processor->setSource(&source);
    std::printf("load         %.0f ms, %d solver threads\n", msSince(t),
                processor->worker()->workerPool()->threadCount());

    std::mutex mutex;
    std::vector<Solved> solved;
    std::atomic<int> pass{0};
    ProcessThread::Hooks hooks;
    hooks.afterProcess = [&](const ProcessRequest &request, const ProcessTimings &timings) {
        std::lock_guard<std::mutex> lock(mutex);
        solved.push_back({pass.load(), request.rect, timings});
    };
    processor->worker()->setHooks(hooks);
    int rejected[2] = {0, 0};
    QObject::connect(processor.get(), &MatteProcessor::solveRejected, [&](const QRect &) { ++rejected[pass.load()]; });

    // The arc of the blob's edge (where the true alpha falls to one half), from the top of the
    // blob clockwise on screen, so that the split brush keeps its foreground inside.
    const double cx = 0.42 * width, cy = 0.55 * height;
    const double pi = 3.14159265358979;
    auto edgeAt = [&](double theta) {
        for (double r = 1;; r += 0.5) {
            const int x = int(cx + r * std::cos(theta)), y = int(cy + r * std::sin(theta));
            if (x < 0 || y < 0 || x >= width || y >= height || composite.alpha->row(y)[x] < 128)
                return QPointF(x, y);
        }
    };
    std::vector<QPointF> path;
    {
        const double from = -pi / 2, to = from + arc * 2 * pi;
        QPointF last = edgeAt(from);
        path.push_back(last);
        for (double theta = from; theta <= to; theta += 0.0002) {
            const QPointF p = edgeAt(theta);
            if (std::hypot(p.x() - last.x(), p.y() - last.y()) >= step) {
                path.push_back(p);
                last = p;
            }
        }
    }

    PaintController &painter = *processor->paintController();
    auto stroke = [&](Trimap::BrushType type) {
        trimap.setBrushType(type);
        trimap.setBrushSize(brush);
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        Clock::time_point next = Clock::now();
        const Clock::time_point begin = next;
        for (size_t i = 0; i < path.size(); ++i) {
            std::this_thread::sleep_until(next);
            next += interval;
            painter.updateBrushAngle(path[i]);
            if (i == 0)
                painter.beginStroke(path[i]);
            else if (i + 1 == path.size())
                painter.endStroke(path[i]);
            else
                painter.moveStroke(path[i]);
            QCoreApplication::processEvents();
        }
        const double painting = msSince(begin);
        processor->waitForWorker();
        QCoreApplication::processEvents();
        return std::make_pair(painting, msSince(begin) - painting);
    };
    auto matteError = [&](size_t *count) {
        const kv::Raster &codes = *trimap.raster();
        const kv::Raster &result = *processor->resultRaster();
        double error = 0;
        *count = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (codes.row(y)[x] == kTrimap_Unknown) {
                    error += std::fabs(result.pixel(x, y)[3] - composite.alpha->row(y)[x]) / 255.0;
                    ++*count;
                }
        return *count ? error / double(*count) : 0.0;
    };

    std::printf("script       %zu pointer events along %.0f%% of the blob's edge, %.0f per second, %.1f px apart, "
                "brush %d\n",
                path.size(), arc * 100, rate, step, brush);
    const auto first = stroke(Trimap::kBrush_FgBgUnknown);
    size_t firstUnknown = 0;
    const double firstError = matteError(&firstUnknown);
    const size_t tilesAfterFirst = processor->fullResolutionWeights()->computedTiles();
    pass = 1;
    const auto second = stroke(Trimap::kBrush_Unknown);
    size_t secondUnknown = 0;
    const double secondError = matteError(&secondUnknown);

    std::lock_guard<std::mutex> lock(mutex);
    std::printf("first touch  painting %.0f ms, then %.0f ms until the worker stopped; %zu weight tiles computed\n",
                first.first, first.second, tilesAfterFirst);
    report("first touch", solved, 0, firstError, firstUnknown, rejected[0]);
    std::printf("re-touch     painting %.0f ms, then %.0f ms until the worker stopped; %zu weight tiles in all\n",
                second.first, second.second, processor->fullResolutionWeights()->computedTiles());
    report("re-touch", solved, 1, secondError, secondUnknown, rejected[1]);
    processor.reset();
    return 0;
}

} // namespace
