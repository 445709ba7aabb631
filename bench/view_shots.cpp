// Pictures of every view of the bundled sample, solved, for a person to look at: loads the sample
// image and its trimap, solves the whole image through the matting controller and its worker as
// the editor does (the trimap filled from the file, the whole image queued), and shows each view
// in the real zooming viewer (inside its scroller, under the zoom bar, in the editor's style), zoomed
// to fit; each picture is a grab of that window, as a person would see it on screen:
//   foreground.png          the layer itself
//   background.png          the second layer (a generated blue gradient with a checker: where the
//                           composite over it shows the checker, the matte is transparent)
//   result.png              the estimated foreground colours
//   mask.png                the matte as grey
//   mask_marks.png          the matte with the painted foreground and background shown over it
//   composite_colour.png    the result over the background colour (grey)
//   composite_background.png  the result over the second layer
//   trimap.png              the layer with the trimap at half opacity
//   composite_colour_200.png, trimap_200.png   the same views at 200 % over strands of hair
// The views rendered directly at the image's full size, without the viewer, go under full-size/
// with the same names.
// Usage: corvane-view-shots --out DIR [--samples DIR] [--depth 8|16]
#include "editor/imageviewer.h"
#include "editor/sources/rastersource.h"
#include "editor/style/tarvelstyle.h"
#include "editor/viewercontrols.h"
#include "editor/viewerscroller.h"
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

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The window the pictures show: the zoom bar, the scroller and a viewer smaller than the sample,
// so that fitting shows it reduced, as it shows a photo.
const QSize kWindowSize(780, 600);

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "corvane-view-shots: %s\n", qPrintable(message));
    std::exit(1);
}

// A blue-to-teal gradient (far from the sample's warm foreground) with a faint 32-pixel checker,
// opaque, at the given depth.
kv::RasterRef backgroundLayer(int width, int height, int bytesPerChannel)
{
    kv::RasterRef layer = new kv::Raster(width, height, 4, bytesPerChannel);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double t = double(x + y) / double(width + height);
            const double check = ((x / 32 + y / 32) % 2) ? 1.0 : 0.8;
            const double bgr[4] = {(0.9 - 0.3 * t) * check, (0.35 + 0.4 * t) * check, (0.15 + 0.1 * t) * check, 1.0};
            for (int c = 0; c < 4; ++c) {
                if (bytesPerChannel == 1) {
                    layer->pixel(x, y)[c] = uint8_t(bgr[c] * 255.0 + 0.5);
                } else {
                    const uint16_t v = uint16_t(bgr[c] * 32768.0 + 0.5);
                    std::memcpy(layer->pixel(x, y) + 2 * c, &v, 2);
                }
            }
        }
    return layer;
}

} // namespace

int main(int argc, char **argv)
{
    const BasicHeadlessApp<QApplication> app(argc, argv);
    QApplication::setStyle(new TarvelStyle);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a PNG of every view of the solved sample."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                                       QStringLiteral("dir"));
    const QCommandLineOption samplesOption(QStringLiteral("samples"), QStringLiteral("Folder of the sample."),
                                           QStringLiteral("dir"), QStringLiteral(CORVANE_SAMPLES_DIR));
    const QCommandLineOption depthOption(QStringLiteral("depth"), QStringLiteral("Bits per channel: 8 or 16."),
                                         QStringLiteral("bits"), QStringLiteral("8"));
    parser.addOptions({outOption, samplesOption, depthOption});
    parser.process(QCoreApplication::arguments());
    if (!parser.isSet(outOption))
        fail(QStringLiteral("--out is required (see --help)"));
    const int bits = parser.value(depthOption).toInt();
    if (bits != 8 && bits != 16)
        fail(QStringLiteral("--depth must be 8 or 16"));
    const int bytesPerChannel = bits / 8;
    const QDir out(parser.value(outOption));
    const QDir fullSize(out.filePath(QStringLiteral("full-size")));
    if (!QDir().mkpath(out.path()) || !QDir().mkpath(fullSize.path()))
        fail(QStringLiteral("cannot create %1").arg(fullSize.path()));

    HeapMemoryManager memory;
    RasterMgr releases;
    const QDir samples(parser.value(samplesOption));
    const kv::RasterRef image = synth::readColorPng(samples.filePath(QStringLiteral("sample.png")), bytesPerChannel);
    const kv::RasterRef fileCodes = synth::readGrayPng(samples.filePath(QStringLiteral("sample_trimap.png")), 1);
    if (!image || !fileCodes)
        fail(QStringLiteral("cannot read sample.png and sample_trimap.png in %1").arg(samples.path()));
    const int w = image->width, h = image->height;
    if (fileCodes->width != w || fileCodes->height != h)
        fail(QStringLiteral("the sample's trimap and image differ in size"));

    int status = 0;
    {
        LayerSource layer(image);
        LayerSource background(backgroundLayer(w, h, bytesPerChannel));
        Trimap trimap;
        trimap.setSource(&layer);
        auto processor = std::make_unique<MatteProcessor>(&trimap, nullptr, 0);
        processor->setSource(&layer);
        QString failure;
        QObject::connect(processor.get(), &MatteProcessor::processingFailed,
                         [&failure](const QRect &, const QString &message) { failure = message; });
        {
            // The file's grey levels to codes: 0 background, 255 foreground, anything else unknown.
            const TrimapLock lock(&trimap);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t v = fileCodes->pixel(x, y)[0];
                    lock.raster()->pixel(x, y)[0] = v == 0 ? kTrimap_Background
                        : v == 255                         ? kTrimap_Foreground
                                                           : kTrimap_Unknown;
                }
        }
        trimap.invalidate();
        processor->queueRect(QRect(0, 0, w, h));
        processor->waitForWorker();
        QCoreApplication::processEvents();
        releases.purge();
        if (!failure.isEmpty())
            fail(QStringLiteral("solving failed: %1").arg(failure));

        ResultSource result(processor.get());
        TrimapSource trimapSource(&trimap);
        SpillParameters spill;
        EditSource edit(processor.get(), &result, &trimapSource, &layer, nullptr, &spill);
        EditSource overLayer(processor.get(), &result, &trimapSource, &layer, &background, &spill);
        overLayer.setMode(EditSource::kMode_Composite);

        const QRect whole(0, 0, w, h);
        const auto write = [&status](const QImage &picture, const QString &path) {
            // Without an alpha channel: the fourth byte of a view is its matte, not a transparency.
            if (!picture.convertToFormat(QImage::Format_RGB888).save(path)) {
                std::fprintf(stderr, "corvane-view-shots: cannot write %s\n", qPrintable(path));
                status = 1;
                return;
            }
            std::printf("%s\n", qPrintable(path));
        };
        const auto renderWhole = [&](ImageSource &source, const QString &name) {
            write(source.render(whole, whole.size(), 1.0f), fullSize.filePath(name + QStringLiteral(".png")));
        };

        // The viewer as the editor shows it: the zoom bar above the scroller holding the viewer.
        auto *viewer = new ImageViewer;
        auto *scroller = new ViewerScroller;
        scroller->setViewer(viewer);
        ViewerControls window(scroller);
        window.setObjectName(QStringLiteral("viewShots"));
        window.resize(kWindowSize);
        window.show();
        QCoreApplication::processEvents();
        // Zoom 0 fits; any other zoom shows the strands at the lower left of the sample's figure.
        const auto shoot = [&](ImageSource &source, const QString &name, float zoom) {
            viewer->setSource(&source);
            viewer->zoomToFit();
            if (zoom != 0.0f) {
                viewer->zoom(zoom);
                const QPointF strands(0.22 * w, 0.75 * h);
                viewer->scroll(int(strands.x() * zoom) - viewer->width() / 2,
                               int(strands.y() * zoom) - viewer->height() / 2);
            }
            QCoreApplication::processEvents();
            write(window.grab().toImage(), out.filePath(name + QStringLiteral(".png")));
        };
        const auto both = [&](ImageSource &source, const QString &name) {
            shoot(source, name, 0.0f);
            renderWhole(source, name);
        };

        both(layer, QStringLiteral("foreground"));
        both(background, QStringLiteral("background"));
        both(result, QStringLiteral("result"));
        both(edit, QStringLiteral("mask"));
        edit.setShowPaint(true);
        both(edit, QStringLiteral("mask_marks"));
        edit.setShowPaint(false);
        edit.setMode(EditSource::kMode_Composite);
        both(edit, QStringLiteral("composite_colour"));
        shoot(edit, QStringLiteral("composite_colour_200"), 2.0f);
        both(overLayer, QStringLiteral("composite_background"));
        both(trimapSource, QStringLiteral("trimap"));
        shoot(trimapSource, QStringLiteral("trimap_200"), 2.0f);
        viewer->setSource(nullptr);
        processor.reset();
    }
    releases.purge();
    return status;
}
