// GUI-thread stall at the start of a stroke: the editor window on a generated 4000 x 3000 composite
// (the composite's own trimap loaded, so strokes meet solvable unknown bands), driven with the
// window driver's mouse events. Each round paints a Paint FG/BG/Unknown stroke across the
// blob's soft edge, then at once presses the mouse to start the next stroke while the worker still
// solves the first; the press is timed (wall time and the GUI thread's CPU time), the stroke
// released, and the worker left to finish. The baseline of the same run is the same press with
// the worker idle. Printed: median, 95th percentile and longest stall, and the share of timed
// presses that met a busy worker. The goal is a 95th percentile under 50 ms. (The start of an
// undo step used to wait until the worker had solved everything queued, seconds at this size;
// it now opens at once and the worker copies the step's result tiles when it gets there.)
//
//   stall_bench [--rounds N] [--width W] [--height H]
#include "editor/mainwindow.h"
#include "editor/sources/rastersource.h"
#include "editor/viewer.h"
#include "matting/matteprocessor.h"
#include "matting/trimap.h"
#include "services/globals.h"
#include "services/heapmemorymanager.h"
#include "support/windowdriver.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"
#include "threadclock.h"
#include "throwawaysettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    std::vector<double> wall, cpu;
    size_t busy = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1);
    return values[index];
}

void print(const char *name, const Figures &f)
{
    std::printf("%-34s  wall ms: median %7.2f  p95 %7.2f  max %7.2f   cpu ms: median %6.2f  p95 %6.2f   "
                "busy at press %zu/%zu\n",
                name, percentile(f.wall, 0.5), percentile(f.wall, 0.95),
                f.wall.empty() ? 0.0 : *std::max_element(f.wall.begin(), f.wall.end()), percentile(f.cpu, 0.5),
                percentile(f.cpu, 0.95), f.busy, f.wall.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const ThrowAwaySettings settings;
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption("rounds", "Timed presses per case.", "n", "20");
    const QCommandLineOption widthOption("width", "Image width.", "pixels", "4000");
    const QCommandLineOption heightOption("height", "Image height.", "pixels", "3000");
    parser.addOptions({roundsOption, widthOption, heightOption});
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int width = std::max(64, parser.value(widthOption).toInt());
    const int height = std::max(64, parser.value(heightOption).toInt());

    HeapMemoryManager memory;
    Globals globals;
    synth::CompositeOptions options;
    options.width = width;
    options.height = height;
    options.bandRadius = 24;
    synth::Composite composite = synth::makeComposite(options);
    LayerSource image(composite.image);

    MainWindow window;
    window.resize(1400, 1000);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "stall_bench: the window did not show\n");
        return 1;
    }
    window.setSources(&image, nullptr);
    std::memcpy(window.trimap()->raster()->row(0), composite.trimap->row(0),
                size_t(width) * size_t(height)); // both rows of exactly width bytes
    window.trimap()->invalidate();
    window.viewer()->zoomToFit();
    QCoreApplication::processEvents();
    WindowDriver driver(&window);
    driver.waitUntilIdle();
    driver.chooseBrush(QStringLiteral("paint_fg_bg_unknown"));
    window.viewer()->setBrushSize(60);

    // Strokes across the blob's edge (the blob fills the middle of the composite): short radial
    // segments at angles around it, each over a part of the unknown band not solved before.
    const QPointF centre(width * 0.5, height * 0.5);
    const double radius = std::min(width, height) * 0.33;
    auto radial = [&](int i, double scale) {
        const double a = 2.0 * M_PI * (i * 0.37 + 0.05);
        const QPointF d(std::cos(a), std::sin(a));
        return QVector<QPointF>{centre + d * (radius * 0.85 * scale), centre + d * (radius * 1.15 * scale)};
    };
    auto timedPress = [&](const QPointF &at, Figures &figures) {
        const QPoint widget = driver.viewerPoint(at);
        QWidget *viewer = window.viewer();
        QTest::mouseMove(viewer, widget);
        figures.busy += window.processor()->isBusy() ? 1 : 0;
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, widget);
        figures.cpu.push_back(threadCpuMs() - cpu);
        figures.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, widget);
    };

    Figures idle, busy;
    for (int i = 0; i < rounds; ++i) {
        // Baseline: the press with nothing queued.
        driver.paintStroke(radial(2 * i, 1.0));
        driver.waitUntilIdle();
        timedPress(radial(2 * i, 1.0).first(), idle);
        driver.waitUntilIdle();
        // The press while the worker solves the stroke just painted.
        driver.paintStroke(radial(2 * i + 1, 0.97));
        timedPress(radial(2 * i + 1, 0.97).first(), busy);
        driver.waitUntilIdle();
    }
    std::printf("stall_bench: %d x %d, %d rounds, brush 60, %d solver threads\n", width, height, rounds,
                QThread::idealThreadCount());
    print("press, worker idle (baseline)", idle);
    print("press, worker solving last stroke", busy);
    const double p95 = percentile(busy.wall, 0.95);
    std::printf("goal: 95th percentile under 50 ms: %s (%.2f ms)\n", p95 < 50.0 ? "met" : "NOT met", p95);
    return 0;
}
