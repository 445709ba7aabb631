// Pictures of the whole editor window for a person to look at: opens the window on the bundled
// sample (with a generated second layer), replays a short painting session through the window
// driver with real mouse events (background along the borders, foreground over the subject, Auto
// Fill, a touch-up stroke along the edge), waits for the worker after each step, and writes
// PNG pictures of the window into the --out folder:
//   window_foreground.png  window_background.png  window_mask.png  window_composite.png
//   window_trimap.png      spill_dialog.png (the spill dialog over the composite view)
//   window_busy.png        (the worker held inside a stroke and Close refused: the status bar
//                          with the work left and the refusal)
//   window_minimum.png     (the window at the smallest size it takes: every tool still shown)
// The application style is applied when the build has it.
// Usage: corvane-window-shots --out DIR [--samples DIR]
#include "editor/mainwindow.h"
#include "editor/sources/rastersource.h"
#include "editor/suppressiondialog.h"
#include "editor/viewer.h"
#include "matting/matteprocessor.h"
#include "matting/processthread.h"
#include "matting/trimap.h"
#include "services/globals.h"
#include "services/heapmemorymanager.h"
#include "support/windowdriver.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"
#include "throwawaysettings.h"

#if __has_include("editor/style/tarvelstyle.h")
#include "editor/style/tarvelstyle.h"
#define CORVANE_HAS_STYLE 1
#endif

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// A blue-to-teal gradient, opaque, 8 bits: far from the sample's colours, so the composite shows
// the cut-out plainly.
kv::RasterRef backgroundLayer(int width, int height)
{
    kv::RasterRef layer = new kv::Raster(width, height, 4, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = layer->pixel(x, y);
            p[0] = uint8_t(200 + 55 * x / width);
            p[1] = uint8_t(60 + 120 * y / height);
            p[2] = uint8_t(30);
            p[3] = 255;
        }
    return layer;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "corvane-window-shots: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const ThrowAwaySettings settings;
    QApplication app(argc, argv);
#ifdef CORVANE_HAS_STYLE
    QApplication::setStyle(new TarvelStyle());
#endif

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder of the pictures."),
                                       QStringLiteral("dir"));
    const QCommandLineOption samplesOption(QStringLiteral("samples"), QStringLiteral("Folder of sample.png."),
                                           QStringLiteral("dir"), QStringLiteral(CORVANE_SAMPLES_DIR));
    parser.addOption(outOption);
    parser.addOption(samplesOption);
    parser.process(app);
    if (!parser.isSet(outOption))
        return fail(QStringLiteral("--out is required"));
    const QDir out(parser.value(outOption));
    if (!QDir().mkpath(out.path()))
        return fail(QStringLiteral("cannot create %1").arg(out.path()));

    HeapMemoryManager memory;
    Globals globals;
    const kv::RasterRef picture = synth::readColorPng(QDir(parser.value(samplesOption)).filePath("sample.png"), 1);
    if (!picture)
        return fail(QStringLiteral("cannot read sample.png in %1").arg(parser.value(samplesOption)));
    LayerSource image(picture);
    LayerSource background(backgroundLayer(picture->width, picture->height));

    int status = 0;
    {
        MainWindow window;
        window.resize(1400, 1000);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return fail(QStringLiteral("the window did not show"));
        window.setSources(&image, &background);
        window.viewer()->zoomToFit();
        WindowDriver driver(&window);
        const double w = picture->width, h = picture->height;

        auto step = [&](const char *what, bool done) {
            if (!done || !driver.waitUntilIdle())
                status = fail(QStringLiteral("the session step \"%1\" failed").arg(QLatin1String(what)));
            return status == 0;
        };
        // Background along the borders; foreground over the subject (the hairy blob left of the
        // centre) as a ring inside its edge and a stroke across it; Auto Fill, which gives the
        // inside of the ring to the foreground and the rest to the background; then a touch-up
        // stroke along the blob's edge, which makes it unknown again for the solver to matte.
        const auto ellipse = [](QPointF centre, double rx, double ry) {
            QVector<QPointF> points;
            for (int i = 0; i <= 48; ++i) {
                const double a = 2.0 * M_PI * i / 48;
                points.append(centre + QPointF(rx * std::cos(a), ry * std::sin(a)));
            }
            return points;
        };
        const QPointF subject(w * 0.425, h * 0.545);
        driver.chooseBrush(QStringLiteral("paint_background"));
        window.viewer()->setBrushSize(30);
        const QVector<QPointF> border = {QPointF(12, 12), QPointF(w - 13, 12), QPointF(w - 13, h - 13),
                                         QPointF(12, h - 13), QPointF(12, 12)};
        step("background along the borders", driver.paintStroke(border));
        driver.chooseBrush(QStringLiteral("paint_foreground"));
        window.viewer()->setBrushSize(40);
        step("foreground ring over the subject", driver.paintStroke(ellipse(subject, w * 0.22, h * 0.26)));
        step("foreground across the subject",
             driver.paintStroke({subject - QPointF(w * 0.18, 0), subject + QPointF(w * 0.18, 0)}));
        step("auto fill", driver.trigger(QStringLiteral("auto_fill")));
        if (!window.trimap()->isComplete())
            driver.answerMessageBox(QMessageBox::Ok); // the touch-up brush warns on an incomplete trimap
        driver.chooseBrush(QStringLiteral("touchup_unknown"));
        window.viewer()->setBrushSize(70);
        step("touch-up stroke along the edge", driver.paintStroke(ellipse(subject, w * 0.27, h * 0.315)));

        static const char *const names[] = {"foreground", "background", "mask", "composite", "trimap"};
        for (int mode = 0; mode < 5 && status == 0; ++mode) {
            window.viewAction(mode)->trigger();
            QCoreApplication::processEvents();
            const QString file = out.filePath(QStringLiteral("window_%1.png").arg(QLatin1String(names[mode])));
            if (!window.grab().save(file))
                status = fail(QStringLiteral("cannot write %1").arg(file));
        }

        // The smallest window: asked for less, it takes its minimum size.
        if (status == 0) {
            window.resize(1, 1);
            const bool shrunk = QTest::qWaitFor([&] { return window.size() == window.minimumSize(); }, 2000);
            QCoreApplication::processEvents();
            window.viewer()->zoomToFit();
            QCoreApplication::processEvents();
            const QString file = out.filePath(QStringLiteral("window_minimum.png"));
            if (!shrunk)
                status = fail(QStringLiteral("the window did not take its minimum size"));
            else if (!window.grab().save(file))
                status = fail(QStringLiteral("cannot write %1").arg(file));
            else
                std::printf("minimum window size %d x %d\n", window.width(), window.height());
            window.resize(1400, 1000);
            QCoreApplication::processEvents();
            window.viewer()->zoomToFit();
        }

        // The spill dialog, opened by switching suppression on, over the composite view.
        if (status == 0) {
            window.viewAction(MainWindow::kView_Composite)->trigger();
            const QString file = out.filePath(QStringLiteral("spill_dialog.png"));
            driver.onNextModal([&](QWidget *modal) {
                QCoreApplication::processEvents();
                if (!modal->grab().save(file))
                    status = fail(QStringLiteral("cannot write %1").arg(file));
                modal->close();
            });
            driver.trigger(QStringLiteral("blue_green_color_suppression"));
        }

        // Busy: the worker held before the first request of a long stroke, the rest queued behind
        // it, and Close refused once the bar shows the work left.
        if (status == 0) {
            window.viewAction(MainWindow::kView_Mask)->trigger();
            QSemaphore gate;
            std::atomic<bool> taken{false};
            ProcessThread::Hooks hooks;
            hooks.beforeProcess = [&](const ProcessRequest &) {
                taken = true;
                gate.acquire();
                gate.release();
            };
            hooks.cancelRequested = [&] { gate.release(); };
            window.processor()->worker()->setHooks(hooks);
            driver.chooseBrush(QStringLiteral("paint_background"));
            window.viewer()->setBrushSize(60);
            driver.paintStroke({QPointF(40, h - 40), QPointF(w - 40, 40)});
            const bool shown = QTest::qWaitFor([&] { return taken && !window.progressBar()->isHidden(); }, 10000);
            window.close();
            QCoreApplication::processEvents();
            const QString file = out.filePath(QStringLiteral("window_busy.png"));
            if (!shown)
                status = fail(QStringLiteral("the work left was not shown"));
            else if (!window.grab().save(file))
                status = fail(QStringLiteral("cannot write %1").arg(file));
            gate.release();
            driver.waitUntilIdle();
            window.processor()->worker()->setHooks(ProcessThread::Hooks());
        }
        window.setAttribute(Qt::WA_DeleteOnClose, false);
    }
    if (status == 0)
        std::printf("window pictures written to %s\n", qPrintable(out.absolutePath()));
    return status;
}
