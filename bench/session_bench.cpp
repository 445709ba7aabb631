// A whole painting session played through the editor window with real mouse events (the window
// driver's), on a generated composite, as fast as the events can be delivered: what the user's
// machine goes through when strokes come faster than the worker solves them.
//
//   corvane-session-bench [--case rows|scribble] [--size WxH] [--scale N] [--strokes N]
//                         [--seconds S] [--play both|fast|waited] [--seed N] [--hard]
//                         [--brush TOPIC]
//
// rows (the default): --strokes horizontal strokes (1300 unless told), each across the image's
// width, top to bottom and again, the brushes of a session taking turns (Paint Background, Paint
// Foreground, Paint FG/BG/Unknown, Touch-up Unknown), on an empty trimap of an 800 x 719
// composite unless --size says otherwise. Touch-up Unknown warns while the trimap has unpainted
// pixels (the margins stay so): the box is answered as the user would, in its own event loop.
// scribble: the composite (800 x 600 unless --size says otherwise) enlarged 5 times unless
// --scale says otherwise, its own trimap painted and solved first; then a scribble of the Paint
// FG/BG/Unknown brush (or --brush) at size 100, back and forth over the subject's soft, hairy
// edge, its moves spread over --seconds (6) of wall time, and at once a brush-20 foreground stroke
// inside the subject. --hard draws the hard composite (close colours over a wide band), whose
// solves take the worker longest, as a photo's do.
// --scale N (1 to 8) enlarges the composite with the engine's resampler, as the matting benchmark
// does, so that a small generated picture poses the problem of a camera's photo.
//
// Each play opens a new window on the image and prints, for the session from its first press until
// the worker's queue has drained: wall and CPU time (getrusage: every thread of the process);
// resident memory after loading, its peak during the session (VmHWM, reset at the first press) and
// 5 s after the queue drained, with the ratio of the last to the first; the undo journal's size;
// the requests the worker reported; and per stroke the time from its mouse release to its matte on
// screen: median, 90th percentile, worst and the named strokes' own figures.
//
// The fast play sends every stroke at once after the one before, letting the event loop run once
// between strokes; the waited play (the baseline, in the same run unless --play says otherwise)
// waits after every stroke until the window is idle. The two mattes are compared at the end: the
// sum of absolute alpha differences / 255, the pixels that differ by more than 64 levels, and each
// play's SAD against the composite's true alpha.
//
// A stroke's matte counts as on screen once the worker has reported the request that holds the
// stroke's last dabs: the request queued last by the stroke's release (the last batch, or the merge
// of it with the batches of the stroke still waiting, which is queued in their place). The worker
// may take a newer request first, so the order of the queue says nothing; the benchmark notes
// every request as it is queued (the worker's queued hook, GUI thread) and the moment the worker
// has reported it (its afterProcess hook, worker thread, right before the report is posted to the
// GUI thread). As a check, the request reported for each stroke must lie over the stroke's
// bounding box (the brush included); the count of strokes for which it did is printed.
#include "commandline.h"
#include "editor/mainwindow.h"
#include "editor/sources/rastersource.h"
#include "editor/viewer.h"
#include "imaging/imagescaler.h"
#include "matting/matteprocessor.h"
#include "matting/processthread.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/globals.h"
#include "services/heapmemorymanager.h"
#include "services/memorymanager.h"
#include "support/windowdriver.h"
#include "synthetic/layersource.h"
#include "synthetic/syntheticcomposite.h"
#include "throwawaysettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the worker to drain the backlog of the longest session.
constexpr int drainTimeoutMs = 3 * 60 * 60 * 1000;
constexpr double megabyte = 1024.0 * 1024.0;

// What ends a run with exit code 1: thrown, so that the window and the throw-away settings folder
// are destroyed on the way out, and printed by main.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Processor time of the whole process so far (every thread, user and system), in milliseconds.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"), in MB; -1 where there is none.
double statusMegabytes(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    const size_t length = std::strlen(field);
    double value = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtod(line + length + 1, nullptr) / 1024.0;
            break;
        }
    std::fclose(status);
    return value;
}

// Sets the peak resident memory (VmHWM) back to the resident memory now, so that a play's peak is
// its own and not that of drawing the composite or of an earlier play. False where the kernel
// does not offer it.
bool resetPeakMemory()
{
    FILE *refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

// The undo journal's size in MB, once its writer has written what is queued; -1 without one.
double journalMegabytes()
{
    UndoHandler *undo = UndoHandler::instance();
    if (!undo)
        return -1;
    undo->waitForWriter();
    const QString path = undo->journalAccessPath();
    struct stat info {};
    if (path.isEmpty() || ::stat(path.toLocal8Bit().constData(), &info) != 0)
        return -1;
    return double(info.st_size) / megabyte;
}

// The nearest-rank percentile (p in 0..1) of the values; 0 without any.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// A new raster `factor` times as wide and as high, resampled with the cubic B-spline, as the
// matting benchmark enlarges its pictures: never overshooting, so an alpha stays in range and a
// trimap keeps its codes wherever the filter's taps all see the same one.
kv::RasterRef enlarged(const kv::Raster &source, int factor)
{
    kv::RasterRef out =
        new kv::Raster(source.width * factor, source.height * factor, source.channels, source.bytesPerChannel);
    kv::ImageScaler::scale(source, source.bounds, *out, out->bounds, 2);
    return out;
}

// One stroke of a session: the brush (its help topic) and size, the points in image pixels, and
// the wall time its moves are spread over (0: sent as fast as they go).
struct Stroke {
    QString brush;
    int size = 20;
    QVector<QPointF> points;
    double seconds = 0;
    const char *name = nullptr; // a stroke with a name gets a line of its own
};

// What a case plays: the image, its true alpha, the trimap painted before the session (null: none)
// and the strokes.
struct Scene {
    QString title;
    kv::RasterRef image;
    kv::RasterRef truth;
    kv::RasterRef startCodes;
    std::vector<Stroke> strokes;
};

struct PlayFigures {
    bool waited = false;
    double setupMs = 0;
    double loadPeakMb = 0, startMb = 0, peakMb = 0, afterMb = 0;
    double startInUseMb = 0, afterInUseMb = 0; // handed out by the memory manager
    bool peakReset = false;
    double journalStartMb = 0, journalEndMb = 0;
    double inputMs = 0, wallMs = 0, cpuMs = 0;
    std::vector<double> latencyMs;
    std::vector<double> strokeMs; // press to release
    size_t reports = 0;
    size_t checked = 0;
    std::vector<uint8_t> alpha;
};

// The blob's centre in the composite, as a fraction of the picture (synthetic/syntheticcomposite).
constexpr double blobCentreX = 0.42, blobCentreY = 0.55;

// The rows session: horizontal strokes across the image, alternately left to right and right to
// left, top to bottom and again from the top a few pixels lower, the four brushes taking turns
// (a row meets a different brush in the next sweep). Sizes and spacing grow with the enlargement
// up to the largest brush.
std::vector<Stroke> rowStrokes(int32_t width, int32_t height, int scale, int count)
{
    struct Brush {
        const char *topic;
        int size;
    };
    static const Brush brushes[] = {
        {"paint_background", 30}, {"paint_foreground", 30}, {"paint_fg_bg_unknown", 20}, {"touchup_unknown", 12}};
    const int pitch = 9 * scale;
    const int margin = std::min(16 * scale, std::min(width, height) / 8);
    const int rowsPerSweep = std::max(1, (height - 2 * margin) / pitch + 1);
    std::vector<Stroke> strokes;
    for (int i = 0; i < count; ++i) {
        const int sweep = i / rowsPerSweep, row = i % rowsPerSweep;
        const int y = std::min(height - 1 - margin, margin + row * pitch + (sweep * 4 * scale) % pitch);
        const Brush &brush = brushes[size_t(row + sweep) % 4];
        Stroke s;
        s.brush = QLatin1String(brush.topic);
        s.size = std::min(Trimap::maxBrushSize(), brush.size * scale);
        const QPointF left(margin, y), right(width - 1 - margin, y);
        s.points = i % 2 == 0 ? QVector<QPointF>{left, right} : QVector<QPointF>{right, left};
        strokes.push_back(s);
    }
    if (!strokes.empty())
        strokes.back().name = "last row";
    return strokes;
}

// The scribble session: Touch-up Unknown, brush 100, zigzagging across the blob's edge along its
// left side and back again, then a brush-20 foreground stroke inside the blob, on its right. The
// edge is found on the true alpha: along each ray from the blob's centre, the first pixel whose
// alpha falls below half.
std::vector<Stroke> scribbleStrokes(const kv::Raster &truth, double seconds, const QString &brush)
{
    const int32_t w = truth.width, h = truth.height;
    const QPointF centre(blobCentreX * w, blobCentreY * h);
    const int half = truth.bytesPerChannel == 2 ? 16384 : 128;
    auto alphaAt = [&](const QPointF &p) {
        const int32_t x = std::clamp(int32_t(p.x()), 0, w - 1), y = std::clamp(int32_t(p.y()), 0, h - 1);
        const uint8_t *a = truth.pixel(x, y);
        return truth.bytesPerChannel == 2 ? int(*reinterpret_cast<const uint16_t *>(a)) : int(*a);
    };
    auto edgeAt = [&](double angle) {
        const QPointF direction(std::cos(angle), std::sin(angle));
        const double longest = std::hypot(w, h);
        double r = 0;
        while (r < longest && alphaAt(centre + direction * r) >= half)
            r += 1.0;
        return std::pair<QPointF, QPointF>(centre + direction * r, direction);
    };
    Stroke scribble;
    scribble.brush = brush;
    scribble.size = Trimap::maxBrushSize();
    scribble.seconds = seconds;
    scribble.name = "scribble";
    const double reach = 0.75 * scribble.size; // to either side of the edge
    const int teeth = 16;
    const double from = M_PI * 150.0 / 180.0, to = M_PI * 230.0 / 180.0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i <= 2 * teeth; ++i) {
            // Forward along the arc, then back, the second pass's corners between the first's.
            const double t = (double(i) + 0.5 * pass) / double(2 * teeth + pass);
            const double angle = pass == 0 ? from + (to - from) * t : to - (to - from) * t;
            const auto [edge, direction] = edgeAt(angle);
            const double side = i % 2 == 0 ? -reach : reach;
            QPointF p = edge + direction * side;
            p.setX(std::clamp(p.x(), 1.0, double(w - 2)));
            p.setY(std::clamp(p.y(), 1.0, double(h - 2)));
            scribble.points.append(p);
        }
    Stroke foreground;
    foreground.brush = QStringLiteral("paint_foreground");
    foreground.size = 20;
    foreground.name = "foreground stroke";
    foreground.points = {centre + QPointF(0.05 * w, -0.10 * h), centre + QPointF(0.12 * w, 0.05 * h)};
    return {scribble, foreground};
}

// The widget points of a stroke's moves: the press at the first, then steps of at most 4 widget
// pixels through the others, as the window driver paints.
QVector<QPoint> strokePath(const WindowDriver &driver, const Stroke &stroke)
{
    QVector<QPoint> path;
    for (const QPointF &p : stroke.points) {
        const QPoint to = driver.viewerPoint(p);
        if (to == QPoint(-1, -1))
            fail("a stroke point lies off the image on screen");
        if (path.isEmpty()) {
            path.append(to);
            continue;
        }
        const QPoint from = path.last();
        const int steps = std::max(1, int(std::ceil(std::hypot(to.x() - from.x(), to.y() - from.y()) / 4.0)));
        for (int s = 1; s <= steps; ++s)
            path.append(QPoint(from.x() + (to.x() - from.x()) * s / steps, from.y() + (to.y() - from.y()) * s / steps));
    }
    return path;
}

// The stroke's bounding box in image pixels, the brush included.
QRect strokeBox(const Stroke &stroke)
{
    double l = stroke.points.front().x(), r = l, t = stroke.points.front().y(), b = t;
    for (const QPointF &p : stroke.points) {
        l = std::min(l, p.x()), r = std::max(r, p.x());
        t = std::min(t, p.y()), b = std::max(b, p.y());
    }
    const double radius = stroke.size / 2.0 + 1.0;
    return QRect(QPoint(int(std::floor(l - radius)), int(std::floor(t - radius))),
                 QPoint(int(std::ceil(r + radius)), int(std::ceil(b + radius))));
}

PlayFigures play(const Scene &scene, bool waited)
{
    PlayFigures out;
    out.waited = waited;
    const Clock::time_point setupStart = Clock::now();
    MainWindow window;
    window.resize(1400, 1000);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowExposed(&window))
        fail("the window did not show");
    LayerSource image(scene.image);
    window.setSources(&image, nullptr);
    window.viewer()->zoomToFit();
    QCoreApplication::processEvents();
    WindowDriver driver(&window);
    if (scene.startCodes) {
        // The trimap the user has painted before the session, solved once over the whole image.
        kv::Raster &codes = *window.trimap()->raster();
        for (int32_t y = 0; y < codes.height; ++y)
            std::memcpy(codes.row(y), scene.startCodes->row(y), size_t(codes.width));
        window.trimap()->invalidate();
        window.processor()->queueRect(QRect(0, 0, codes.width, codes.height));
    }
    if (!driver.waitUntilIdle(drainTimeoutMs))
        fail("the worker did not finish the set-up");
    out.setupMs = msBetween(setupStart, Clock::now());
    out.journalStartMb = journalMegabytes();

    const size_t n = scene.strokes.size();
    std::vector<Clock::time_point> released(n);
    std::vector<QRect> boxes(n);
    // Every request queued during the session: its rectangle and when the worker reported it.
    struct Queued {
        QRect rect;
        Clock::time_point reported;
        bool done = false;
    };
    std::mutex queuedMutex;
    std::vector<Queued> queued;
    // The requests queued and not reported yet, by their codes (alive until reported).
    std::map<const kv::Raster *, size_t> waiting;
    std::vector<size_t> strokeRequest(n, SIZE_MAX);
    ProcessThread::Hooks hooks;
    hooks.queued = [&](const ProcessRequest &request) {
        std::lock_guard<std::mutex> lock(queuedMutex);
        waiting[request.codes.get()] = queued.size();
        queued.push_back(Queued{request.rect, {}, false});
    };
    hooks.afterProcess = [&](const ProcessRequest &request, const ProcessTimings &) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(queuedMutex);
        const auto found = waiting.find(request.codes.get());
        if (found == waiting.end())
            return;
        queued[found->second].reported = now;
        queued[found->second].done = true;
        waiting.erase(found);
    };
    window.processor()->worker()->setHooks(hooks);
    QObject receiver;
    QObject::connect(window.processor(), &MatteProcessor::processed, &receiver, [&](const QRect &) { ++out.reports; });

    QWidget *viewer = window.viewer();
    QString brush;
    int size = -1;
    // The peak is reset before the resident memory is read, so that it never falls below it.
    out.loadPeakMb = statusMegabytes("VmHWM");
    out.peakReset = resetPeakMemory();
    out.startMb = statusMegabytes("VmRSS");
    out.startInUseMb = double(MemoryManager::currentBytes.load()) / megabyte;
    const double cpuStart = processCpuMs();
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        const Stroke &stroke = scene.strokes[i];
        if (stroke.brush != brush) {
            // Touch-up Unknown warns while the trimap has unpainted pixels; the user dismisses it.
            if (stroke.brush == QLatin1String("touchup_unknown") && !window.trimap()->isComplete())
                driver.answerMessageBox(QMessageBox::Ok);
            if (!driver.chooseBrush(stroke.brush))
                fail("no enabled brush " + stroke.brush.toStdString());
            brush = stroke.brush;
        }
        if (stroke.size != size) {
            window.viewer()->setBrushSize(stroke.size);
            size = stroke.size;
        }
        boxes[i] = strokeBox(stroke);
        const QVector<QPoint> path = strokePath(driver, stroke);
        QTest::mouseMove(viewer, path.front());
        QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, path.front());
        const Clock::time_point pressed = Clock::now();
        for (int k = 1; k < path.size(); ++k) {
            if (stroke.seconds > 0) {
                // Each move at its share of the stroke's time, the event loop running meanwhile.
                const Clock::time_point due = pressed
                    + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stroke.seconds * k
                                                                                                / (path.size() - 1)));
                for (double left = msBetween(Clock::now(), due); left > 0; left = msBetween(Clock::now(), due))
                    QTest::qWait(std::max(1, int(left)));
            }
            QMouseEvent move(QEvent::MouseMove, QPointF(path[k]), viewer->mapToGlobal(QPointF(path[k])), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewer, &move);
        }
        released[i] = Clock::now();
        QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, path.back());
        out.strokeMs.push_back(msBetween(pressed, released[i]));

        {
            std::lock_guard<std::mutex> lock(queuedMutex);
            if (!queued.empty())
                strokeRequest[i] = queued.size() - 1;
        }

        if (waited) {
            if (!driver.waitUntilIdle(drainTimeoutMs))
                fail("the worker did not finish a stroke");
        } else {
            QCoreApplication::processEvents();
        }
    }
    out.inputMs = msBetween(start, released.empty() ? start : released.back());
    if (!driver.waitUntilIdle(drainTimeoutMs))
        fail("the worker's queue did not drain");
    out.cpuMs = processCpuMs() - cpuStart;
    const Clock::time_point idle = Clock::now();
    window.processor()->worker()->setHooks(ProcessThread::Hooks());
    Clock::time_point drained = start;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = strokeRequest[i];
        if (r == SIZE_MAX || !queued[r].done)
            fail("a stroke's request was not reported");
        // A request reported before its stroke's release (a final dab that stamped nothing) was on
        // screen at the release.
        const Clock::time_point shown = std::max(released[i], queued[r].reported);
        out.latencyMs.push_back(msBetween(released[i], shown));
        out.checked += queued[r].rect.intersects(boxes[i]) ? 1 : 0;
        drained = std::max(drained, shown);
    }
    out.wallMs = msBetween(start, drained);
    out.journalEndMb = journalMegabytes();
    // What the window keeps once it has been idle a while (its idle timer runs once a second):
    // 5 s after the queue was found drained, however long the journal's writer took.
    for (double left = 5000 - msBetween(idle, Clock::now()); left > 0; left = 5000 - msBetween(idle, Clock::now()))
        QTest::qWait(std::max(1, int(left)));
    out.afterMb = statusMegabytes("VmRSS");
    out.peakMb = statusMegabytes("VmHWM");
    out.afterInUseMb = double(MemoryManager::currentBytes.load()) / megabyte;

    const kv::Raster &result = *window.processor()->resultRaster();
    out.alpha.resize(size_t(result.width) * size_t(result.height));
    for (int32_t y = 0; y < result.height; ++y)
        for (int32_t x = 0; x < result.width; ++x)
            out.alpha[size_t(y) * size_t(result.width) + size_t(x)] = result.pixel(x, y)[3];
    return out;
}

// The sum of absolute alpha differences against the true alpha, / 255, over the whole image.
double sadAgainst(const std::vector<uint8_t> &alpha, const kv::Raster &truth)
{
    double sum = 0;
    for (int32_t y = 0; y < truth.height; ++y)
        for (int32_t x = 0; x < truth.width; ++x)
            sum += std::abs(int(alpha[size_t(y) * size_t(truth.width) + size_t(x)]) - int(truth.row(y)[x]));
    return sum / 255.0;
}

void printPlay(const Scene &scene, const PlayFigures &f)
{
    std::printf("\n== %s play: %s ==\n", f.waited ? "waited" : "fast",
                f.waited ? "the window idle again after every stroke (baseline)"
                         : "every stroke at once after the one before");
    std::printf("set-up       %.0f ms (window, loading%s)\n", f.setupMs,
                scene.startCodes ? ", the painted trimap solved" : "");
    std::printf("session      wall %.1f ms (first press to last release %.1f ms)  cpu %.1f ms (every thread, "
                "%.2f cores)\n",
                f.wallMs, f.inputMs, f.cpuMs, f.wallMs > 0 ? f.cpuMs / f.wallMs : 0.0);
    std::printf("memory       resident after loading %.1f MB  peak %.1f MB%s  5 s after the queue drained %.1f MB "
                "(%.2fx after loading; goal: within 1.5x)\n",
                f.startMb, f.peakMb, f.peakReset ? "" : " (process peak: could not be reset)", f.afterMb,
                f.startMb > 0 ? f.afterMb / f.startMb : 0.0);
    if (f.peakReset)
        std::printf("             (peak before the session, drawing and loading: %.1f MB)\n", f.loadPeakMb);
    std::printf("             working memory handed out by the memory manager: %.1f MB after loading, %.1f MB 5 s "
                "after the queue drained\n",
                f.startInUseMb, f.afterInUseMb);
    std::printf("journal      %.1f MB at the end (%.1f MB before the first stroke)\n", f.journalEndMb,
                f.journalStartMb);
    std::printf("worker       %zu requests reported for %zu strokes\n", f.reports, f.latencyMs.size());
    if (f.latencyMs.empty())
        return;
    const auto worst = std::max_element(f.latencyMs.begin(), f.latencyMs.end());
    std::printf("release to matte on screen: median %.1f ms  p90 %.1f ms  worst %.1f ms (stroke %zu of %zu)\n",
                percentile(f.latencyMs, 0.5), percentile(f.latencyMs, 0.9), *worst,
                size_t(worst - f.latencyMs.begin()) + 1, f.latencyMs.size());
    for (size_t i = 0; i < scene.strokes.size(); ++i)
        if (scene.strokes[i].name)
            std::printf("  %-18s brush %3d, %s, painted in %.0f ms: release to matte %.1f ms\n", scene.strokes[i].name,
                        scene.strokes[i].size, qPrintable(scene.strokes[i].brush), f.strokeMs[i], f.latencyMs[i]);
    std::printf("check        the request reported last before a stroke's matte counted as on screen lay over "
                "the stroke: %zu of %zu\n",
                f.checked, f.latencyMs.size());
}

void compare(const Scene &scene, const PlayFigures &fast, const PlayFigures &waited)
{
    double difference = 0;
    size_t far = 0;
    for (size_t i = 0; i < fast.alpha.size(); ++i) {
        const int d = std::abs(int(fast.alpha[i]) - int(waited.alpha[i]));
        difference += d;
        far += d > 64 ? 1 : 0;
    }
    difference /= 255.0;
    const double fastSad = sadAgainst(fast.alpha, *scene.truth), waitedSad = sadAgainst(waited.alpha, *scene.truth);
    std::printf("\n== fast against waited ==\n");
    std::printf("matte        sum |fast - waited| / 255 = %.1f (%.2f %% of the waited play's SAD against the true "
                "alpha); %zu pixels differ by more than 64 levels\n",
                difference, waitedSad > 0 ? 100.0 * difference / waitedSad : 0.0, far);
    std::printf("             SAD against the true alpha: fast %.1f, waited %.1f\n", fastSad, waitedSad);
    std::printf("cost         fast: wall %.2fx, cpu %.2fx, peak %.2fx the waited play's\n",
                waited.wallMs > 0 ? fast.wallMs / waited.wallMs : 0.0,
                waited.cpuMs > 0 ? fast.cpuMs / waited.cpuMs : 0.0,
                waited.peakMb > 0 ? fast.peakMb / waited.peakMb : 0.0);
}

int run()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A painting session played through the editor window as fast as events go."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption caseOption(QStringLiteral("case"), QStringLiteral("rows or scribble."),
                                        QStringLiteral("name"), QStringLiteral("rows"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("The composite drawn, before enlarging (rows 800x719, "
                                                       "scribble 800x600)."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption scaleOption(
        QStringLiteral("scale"), QStringLiteral("Enlargement, 1 to 8 (rows 1, scribble 5)."), QStringLiteral("n"));
    const QCommandLineOption strokesOption(QStringLiteral("strokes"), QStringLiteral("Row strokes (rows)."),
                                           QStringLiteral("n"), QStringLiteral("1300"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Wall time of the scribble's moves (scribble)."),
                                           QStringLiteral("s"), QStringLiteral("6"));
    const QCommandLineOption playOption(QStringLiteral("play"), QStringLiteral("both, fast or waited."),
                                        QStringLiteral("which"), QStringLiteral("both"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the composite."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption hardOption(QStringLiteral("hard"),
                                        QStringLiteral("The hard composite: close colours over a wide band."));
    const QCommandLineOption brushOption(QStringLiteral("brush"),
                                         QStringLiteral("The scribble's brush topic (paint_fg_bg_unknown)."),
                                         QStringLiteral("topic"), QStringLiteral("paint_fg_bg_unknown"));
    parser.addOptions({caseOption, sizeOption, scaleOption, strokesOption, secondsOption, playOption, seedOption,
                       hardOption, brushOption});
    if (!parseCommandLine(parser, helpOption, [](const std::string &message) { fail(message); }))
        return 0;
    auto whole = [&](const QString &text, const char *name, int lo, int hi) {
        bool ok = false;
        const long long v = text.toLongLong(&ok);
        if (!ok || v < lo || v > hi)
            fail(std::string("--") + name + " must be a whole number from " + std::to_string(lo) + " to "
                 + std::to_string(hi));
        return int(v);
    };
    const QString caseName = parser.value(caseOption);
    if (caseName != QLatin1String("rows") && caseName != QLatin1String("scribble"))
        fail("--case must be rows or scribble");
    const bool rows = caseName == QLatin1String("rows");
    const QString which = parser.value(playOption);
    if (which != QLatin1String("both") && which != QLatin1String("fast") && which != QLatin1String("waited"))
        fail("--play must be both, fast or waited");
    const QStringList size =
        (parser.isSet(sizeOption) ? parser.value(sizeOption) : QLatin1String(rows ? "800x719" : "800x600"))
            .split(QLatin1Char('x'));
    if (size.size() != 2)
        fail("--size takes WxH, for example 800x600");
    const int scale = parser.isSet(scaleOption) ? whole(parser.value(scaleOption), "scale", 1, 8) : rows ? 1 : 5;
    synth::CompositeOptions options;
    options.width = whole(size[0], "size", 64, 32767 / scale);
    options.height = whole(size[1], "size", 64, 32767 / scale);
    options.seed = uint32_t(whole(parser.value(seedOption), "seed", 0, 1 << 30));
    if (parser.isSet(hardOption)) {
        options.closeColors = true;
        options.bandRadius = synth::hardBandRadius;
    }
    const int strokes = whole(parser.value(strokesOption), "strokes", 1, 100000);
    bool ok = false;
    const double seconds = parser.value(secondsOption).toDouble(&ok);
    if (!ok || !(seconds >= 0 && seconds <= 600))
        fail("--seconds must be a number from 0 to 600");

    HeapMemoryManager memory;
    Globals globals;
    Scene scene;
    {
        const Clock::time_point t = Clock::now();
        synth::Composite composite = synth::makeComposite(options);
        scene.image = scale > 1 ? enlarged(*composite.image, scale) : composite.image;
        scene.truth = scale > 1 ? enlarged(*composite.alpha, scale) : composite.alpha;
        if (!rows) {
            // The composite's trimap as a gray picture (0 background), enlarged, read back as codes.
            kv::RasterRef gray = composite.trimap;
            for (int32_t y = 0; y < gray->height; ++y)
                for (int32_t x = 0; x < gray->width; ++x)
                    gray->row(y)[x] = gray->row(y)[x] == kTrimap_Background ? 0 : gray->row(y)[x];
            scene.startCodes = scale > 1 ? enlarged(*gray, scale) : gray;
            for (int32_t y = 0; y < scene.startCodes->height; ++y)
                for (int32_t x = 0; x < scene.startCodes->width; ++x) {
                    uint8_t &c = scene.startCodes->row(y)[x];
                    c = c == 0 ? kTrimap_Background : c == 255 ? kTrimap_Foreground : kTrimap_Unknown;
                }
        }
        std::printf("corvane-session-bench: %s, %d x %d (composite %d x %d enlarged %d times, drawn in %.0f ms), "
                    "%d solver threads at most\n",
                    qPrintable(caseName), scene.image->width, scene.image->height, options.width, options.height, scale,
                    msBetween(t, Clock::now()), QThread::idealThreadCount());
    }
    scene.strokes = rows ? rowStrokes(scene.image->width, scene.image->height, scale, strokes)
                         : scribbleStrokes(*scene.truth, seconds, parser.value(brushOption));
    std::printf("session      %zu strokes\n", scene.strokes.size());
    std::fflush(stdout);

    PlayFigures fast, waited;
    if (which != QLatin1String("waited")) {
        fast = play(scene, false);
        printPlay(scene, fast);
        std::fflush(stdout);
    }
    if (which == QLatin1String("both")) {
        // The first play's window is gone. What the process still holds is either in use or kept
        // by the heap as free; handing the free part back lets the second play start from what is
        // in use, and the two figures tell them apart.
        const double closed = statusMegabytes("VmRSS");
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        std::printf("\nbetween      resident %.1f MB once the fast play's window was closed, %.1f MB once the heap "
                    "handed its free memory back\n",
                    closed, statusMegabytes("VmRSS"));
    }
    if (which != QLatin1String("fast")) {
        waited = play(scene, true);
        printPlay(scene, waited);
    }
    if (which == QLatin1String("both"))
        compare(scene, fast, waited);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const ThrowAwaySettings settings;
    QApplication app(argc, argv);
    try {
        return run();
    } catch (const Failure &f) {
        std::fprintf(stderr, "corvane-session-bench: %s\n", f.message.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane-session-bench: failed: %s\n", e.what());
    }
    return 1;
}
