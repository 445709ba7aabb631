// Pointer lag while painting: the GUI thread's time per pointer-move event of the painting viewer
// on a generated 12-megapixel image (4000 x 3000 by default), with the processing worker busy
// throughout. The engine is the editor's (release list, undo journal, trimap with the composite's
// trimap loaded, MatteProcessor with its worker, the viewer's paint controller); the viewer shows
// the image in a 1050 x 800 window on the offscreen platform. Each event is delivered to the viewer
// and the event loop then runs until nothing is pending (the repaint with the brush outline and
// the worker's queued reports), and that whole span is timed: wall time and the GUI thread's CPU
// time.
//
// Cases, all over the same path across the blob's soft edge with the touch-up brush:
//   hover            moves without a button (outline only): the baseline of the same run;
//   paint <size>     a left-button stroke of brush size 20 and 100, at zoom to fit and at 100 %.
// Whenever the worker runs dry a request over the unknown band is queued (outside the timed
// span), so every painting event meets a busy worker; the share of events that did is printed.
//
//   paint_bench [--threads N] [--width W] [--height H] [--events N] [--step PIXELS]
#include "editor/sources/rastersource.h"
#include "editor/viewer.h"
#include "matting/matteprocessor.h"
#include "matting/processthread.h"
#include "matting/solvers/workerpool.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/heapmemorymanager.h"
#include "services/rastermgr.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"
#include "threadclock.h"
#include "throwawaysettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char *message)
{
    std::fprintf(stderr, "paint_bench: %s\n", message);
    std::exit(1);
}

struct Figures {
    std::vector<double> wall, cpu;
    size_t busy = 0;
    size_t painted = 0; // trimap pixels the case changed
};

std::vector<uint8_t> codesOf(const kv::Raster &codes)
{
    std::vector<uint8_t> bytes(size_t(codes.width) * size_t(codes.height));
    for (int32_t y = 0; y < codes.height; ++y)
        std::memcpy(bytes.data() + size_t(y) * size_t(codes.width), codes.row(y), size_t(codes.width));
    return bytes;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double maximum(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void print(const char *name, const Figures &f, double baselineMedian)
{
    const double m = median(f.wall);
    std::printf("%-22s %4zu events  wall median %6.3f ms  max %7.3f ms  | cpu median %6.3f ms  max %7.3f ms"
                "  | worker busy %3.0f %%",
                name, f.wall.size(), m, maximum(f.wall), median(f.cpu), maximum(f.cpu),
                f.wall.empty() ? 0.0 : 100.0 * double(f.busy) / double(f.wall.size()));
    if (baselineMedian > 0)
        std::printf("  | %5.1f x hover  | %zu pixels painted", m / baselineMedian, f.painted);
    std::printf("\n");
}

void send(QWidget *widget, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local(at);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

int main(int argc, char **argv)
{
    const ThrowAwaySettings settings;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("GUI-thread time per pointer move while painting."));
    parser.addHelpOption();
    auto option = [&](const char *name, const char *help, const char *value) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("n"),
                             QString::fromLatin1(value));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption threadsOption = option("threads", "Solver threads (0: every hardware thread).", "0");
    const QCommandLineOption widthOption = option("width", "Image width.", "4000");
    const QCommandLineOption heightOption = option("height", "Image height.", "3000");
    const QCommandLineOption eventsOption = option("events", "Pointer moves per case.", "300");
    const QCommandLineOption stepOption = option("step", "Screen pixels the pointer moves per event.", "6");
    parser.process(QCoreApplication::arguments());
    auto number = [&](const QCommandLineOption &o) {
        bool ok = false;
        const int v = parser.value(o).toInt(&ok);
        if (!ok || v < 0)
            fail("options take whole numbers, 0 or more");
        return v;
    };
    const int threads = number(threadsOption);
    const int width = number(widthOption), height = number(heightOption);
    const int events = std::max(10, number(eventsOption));
    const int step = std::max(1, number(stepOption));
    if (width < 300 || height < 300 || width > 32767 || height > 32767)
        fail("the image must be 300 to 32767 pixels in width and height");

    HeapMemoryManager memory;
    RasterMgr releases;
    UndoHandler journal;

    synth::CompositeOptions options;
    options.width = width;
    options.height = height;
    const synth::Composite composite = synth::makeComposite(options);
    LayerSource source(composite.image);
    Trimap trimap;
    trimap.setSource(&source);
    journal.setImageSize(QSize(width, height));
    auto processor = std::make_unique<MatteProcessor>(&trimap, nullptr, threads);
    processor->setSource(&source);
    std::memcpy(trimap.raster()->row(0), composite.trimap->row(0), size_t(width) * size_t(height));
    trimap.invalidate();

    Viewer viewer(&trimap, processor.get());
    viewer.setSource(&source);
    viewer.resize(1050, 800);
    viewer.show();
    QCoreApplication::processEvents();
    std::printf("image %d x %d, %d solver threads, %d moves per case, %d screen pixels per move\n", width, height,
                processor->worker()->workerPool()->threadCount(), events, step);

    // A request over the unknown band beside the stroke keeps the worker busy.
    const QRect busyRect(int(0.30 * width), int(0.30 * height), 400, 400);
    auto keepBusy = [&] {
        if (!processor->isBusy())
            processor->queueRect(busyRect);
    };

    // A path across the blob's edge through the middle of the view, left to right with a slight
    // wave, in widget pixels.
    auto pathPoint = [&](int i) {
        const QRect shown = viewer.visibleRect();
        const int x0 = shown.left() + shown.width() / 5;
        return QPoint(x0 + (i * step) % (shown.width() * 3 / 5),
                      shown.center().y() + int(20.0 * std::sin(double(i) * 0.05)));
    };

    auto runCase = [&](bool painting) {
        Figures f;
        const std::vector<uint8_t> before = codesOf(*trimap.raster());
        if (painting) {
            send(&viewer, QEvent::MouseButtonPress, pathPoint(0), Qt::LeftButton, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        for (int i = 1; i <= events; ++i) {
            if (painting)
                keepBusy();
            const bool busy = processor->isBusy();
            const QPoint at = pathPoint(i);
            const Clock::time_point t0 = Clock::now();
            const double c0 = threadCpuMs();
            send(&viewer, QEvent::MouseMove, at, Qt::NoButton, painting ? Qt::LeftButton : Qt::NoButton);
            QCoreApplication::processEvents();
            const double c1 = threadCpuMs();
            f.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            f.cpu.push_back(c1 - c0);
            f.busy += busy;
        }
        if (painting) {
            send(&viewer, QEvent::MouseButtonRelease, pathPoint(events), Qt::LeftButton, Qt::NoButton);
            QCoreApplication::processEvents();
        }
        // The next case starts with an idle worker (a press waits for it anyway).
        processor->cancel();
        QCoreApplication::processEvents();
        const std::vector<uint8_t> after = codesOf(*trimap.raster());
        for (size_t i = 0; i < after.size(); ++i)
            f.painted += after[i] != before[i];
        return f;
    };

    viewer.setBrushType(Trimap::kBrush_Unknown);
    struct Zoom {
        const char *name;
        bool fit;
    };
    for (const Zoom &zoom : {Zoom{"fit", true}, Zoom{"100%", false}}) {
        if (zoom.fit) {
            viewer.zoomToFit();
        } else {
            // Centred on the blob's right edge, so that the path at 100 % crosses it too.
            const int cy = int(0.55 * height);
            int edge = int(0.42 * width);
            while (edge + 1 < width && composite.alpha->row(cy)[edge] >= 128)
                ++edge;
            const float z = viewer.zoomFactor();
            viewer.centerView(viewer.imageRect().topLeft() + QPoint(int(float(edge) * z), int(float(cy) * z)));
            viewer.zoom100();
        }
        QCoreApplication::processEvents();
        std::printf("\nzoom %s (%.3f)\n", zoom.name, double(viewer.zoomFactor()));
        viewer.setBrushSize(20);
        const Figures hover = runCase(false);
        const double base = median(hover.wall);
        print("hover (baseline)", hover, 0);
        for (int size : {20, 100}) {
            viewer.setBrushSize(size);
            char name[32];
            std::snprintf(name, sizeof name, "paint, brush %d", size);
            print(name, runCase(true), base);
        }
    }
    std::printf("\ngoal: painting median under 2 ms and maximum under 8 ms per move\n");
    viewer.hide();
    processor.reset();
    releases.purge();
    return 0;
}
