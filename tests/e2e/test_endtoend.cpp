// Whole filter calls end to end: the stand-in host program loads the built module, builds a
// document from the bundled sample, and a replay script plays the user's part in the editor. One
// table of cases, each a host command line, a replay script (made of the parts in this folder)
// and the checks made on what the host printed and saved. Every call is also checked by the host's
// own rules (suites, memory, descriptors, threads, window, temporary folder): "checks: ok".
#include "support/shellrun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct Case {
    std::string name;
    std::string arguments; // ${SAMPLES}, ${WHITE} are replaced
    // Parts concatenated into the case's script; none: no replay. "PART@X,Y" moves the part's
    // strokes by (X, Y): the same painting on a layer placed there in a larger document.
    std::vector<std::string> replay;
    // Made on the last process's output and on the files it leaves; "runN CHECK" makes an output
    // check (exit, out, not, count) on the N-th process's output instead.
    std::vector<std::string> checks;
    int runs = 1; // host processes in turn over the same state folder
    std::string environment = {}; // VAR=VALUE words the host process starts with
    // Arguments added to each process in turn, one entry per process (then runs is their count):
    // for sequences whose calls differ, such as a host fault in one call of several.
    std::vector<std::string> steps = {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string quoted(const QString &s) { return shell::quoted(s.toStdString()); }

using HostRun = shell::Run;

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A mask or alpha sample in 8-bit steps, whatever the file's depth.
int grayAt(const QImage &image, int x, int y) { return qRound(image.pixelColor(x, y).valueF() * 255.0); }

// "X,Y" of a check or a replay part.
QPoint pointOf(const QString &text)
{
    const QStringList xy = text.split(QLatin1Char(','));
    return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
}

// A replay part with the points of its strokes and erasures moved by `by`.
QByteArray movedStrokes(const QByteArray &script, const QPoint &by)
{
    QList<QByteArray> lines = script.split('\n');
    for (QByteArray &line : lines) {
        QList<QByteArray> words = line.split(' ');
        if (words.value(0) != "stroke" && words.value(0) != "erase")
            continue;
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QPoint p = pointOf(QString::fromLatin1(words[i])) + by;
            words[i] = QByteArray::number(p.x()) + ',' + QByteArray::number(p.y());
        }
        line = words.join(' ');
    }
    return lines.join('\n');
}

bool compare(double value, const std::string &op, double bound)
{
    return op == ">=" ? value >= bound
        : op == "<="  ? value <= bound
        : op == ">"   ? value > bound
        : op == "<"   ? value < bound
                      : value == bound;
}

// The mean excess of blue over the larger of red and green, over the pixels whose written alpha is
// soft (the edge, where spill shows).
double blueExcess(const QImage &colours, const QImage &mask)
{
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            const int a = grayAt(mask, x, y);
            if (a <= 5 || a >= 250)
                continue;
            const QColor c = colours.pixelColor(x, y);
            sum += std::max(0, c.blue() - std::max(c.red(), c.green()));
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, FilterCall)
{
    const Case &c = GetParam();
    const QString platform = qEnvironmentVariable("CORVANE_E2E_PLATFORM");
    const QString dir = QStringLiteral(CORVANE_E2E_WORK "/") + QString::fromStdString(c.name)
        + (platform.isEmpty() ? QString() : QLatin1Char('-') + platform);
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString samples = QStringLiteral(CORVANE_SAMPLES);
    const QImage sample(samples + QStringLiteral("/sample.png"));
    ASSERT_FALSE(sample.isNull());
    QImage white(sample.size(), QImage::Format_Grayscale8);
    white.fill(255);
    ASSERT_TRUE(white.save(dir + QStringLiteral("/white.png")));

    QString arguments = QString::fromStdString(c.arguments);
    arguments.replace(QStringLiteral("${SAMPLES}"), samples).replace(QStringLiteral("${WHITE}"), dir + "/white.png");
    std::string command = (c.environment.empty() ? std::string() : c.environment + " ")
        + quoted(QStringLiteral(CORVANE_HOST_PATH)) + " --module " + quoted(QStringLiteral(CORVANE_MODULE_PATH)) + " "
        + arguments.toStdString() + " --state " + quoted(dir + "/state") + " --out " + quoted(dir + "/out")
        + " --screenshot-dir " + quoted(dir + "/shots") + " --timeout 540";
    if (!platform.isEmpty())
        command += " --platform " + platform.toStdString();
    if (!c.replay.empty()) {
        QByteArray script;
        for (const std::string &part : c.replay) {
            const QString name = QString::fromStdString(part);
            QFile file(QStringLiteral(CORVANE_E2E_SCRIPTS "/") + name.section(QLatin1Char('@'), 0, 0));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << part;
            const QString by = name.section(QLatin1Char('@'), 1);
            script += by.isEmpty() ? file.readAll() : movedStrokes(file.readAll(), pointOf(by));
        }
        QFile out(dir + QStringLiteral("/script.replay"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(script);
        out.close();
        command += " --replay " + quoted(out.fileName());
    }
    std::vector<HostRun> runs;
    if (c.steps.empty()) {
        for (int i = 0; i < c.runs; ++i)
            runs.push_back(shell::run(command));
    } else {
        for (const std::string &step : c.steps)
            runs.push_back(shell::run(command + " " + step));
    }
    ASSERT_FALSE(runs.empty());
    const HostRun &run = runs.back();
    const std::string &out = run.out;
    QFile log(dir + QStringLiteral("/host.log"));
    if (log.open(QIODevice::WriteOnly)) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs.size() > 1)
                log.write(QByteArrayLiteral("=== process ") + QByteArray::number(qulonglong(i + 1)) + " ===\n");
            log.write(QByteArray::fromStdString(runs[i].out));
        }
    }

    const QImage mask(dir + QStringLiteral("/out/photo.mask.png"));
    const QImage layer(dir + QStringLiteral("/out/photo.png"));
    for (const std::string &check : c.checks) {
        QString text = QString::fromStdString(check);
        const QRegularExpressionMatch earlier = QRegularExpression(QStringLiteral("^run([0-9]+) ")).match(text);
        size_t process = runs.size();
        if (earlier.hasMatch()) {
            process = earlier.captured(1).toULongLong();
            text = text.mid(earlier.capturedLength());
            ASSERT_TRUE(process >= 1 && process <= runs.size()) << check << ": no such process";
        }
        const HostRun &checked = runs[process - 1];
        const QStringList w = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString what = w.value(0);
        const std::string rest = text.section(QLatin1Char(' '), 1).toStdString();
        if (process != runs.size() && what != "exit" && what != "out" && what != "not" && what != "count") {
            ADD_FAILURE() << check << ": the files are the last process's";
        } else if (what == "exit") {
            EXPECT_EQ(checked.exit, w.value(1).toInt()) << check << "\n" << checked.out;
        } else if (what == "out") {
            EXPECT_NE(checked.out.find(rest), std::string::npos) << "missing: " << check << "\n" << checked.out;
        } else if (what == "not") {
            EXPECT_EQ(checked.out.find(rest), std::string::npos) << "present: " << check << "\n" << checked.out;
        } else if (what == "count") {
            const std::string line = text.section(QLatin1Char(' '), 2).toStdString();
            EXPECT_EQ(occurrences(checked.out, line), size_t(w.value(1).toInt())) << check << "\n" << checked.out;
        } else if (what == "mask" || what == "alpha") {
            const QImage &image = what == "mask" ? mask : layer;
            ASSERT_FALSE(image.isNull()) << check << ": nothing saved\n" << out;
            const QStringList xy = w.value(1).split(QLatin1Char(','));
            const int x = xy.value(0).toInt(), y = xy.value(1).toInt();
            const int v = what == "mask" ? grayAt(image, x, y) : image.pixelColor(x, y).alpha();
            EXPECT_TRUE(compare(v, w.value(2).toStdString(), w.value(3).toDouble())) << check << ": " << v;
        } else if (what == "soft") {
            ASSERT_FALSE(mask.isNull()) << out;
            size_t soft = 0;
            for (int y = 0; y < mask.height(); ++y)
                for (int x = 0; x < mask.width(); ++x)
                    soft += grayAt(mask, x, y) > 5 && grayAt(mask, x, y) < 250;
            EXPECT_TRUE(compare(double(soft), w.value(1).toStdString(), w.value(2).toDouble()))
                << check << ": " << soft;
        } else if (what == "matte" || what == "largest") {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("matte error: mean ([0-9.]+) of 255, largest ([0-9]+)"))
                    .match(QString::fromStdString(out));
            ASSERT_TRUE(m.hasMatch()) << out;
            const int field = what == "matte" ? 1 : 2;
            EXPECT_TRUE(compare(m.captured(field).toDouble(), w.value(1).toStdString(), w.value(2).toDouble()))
                << check << ": " << m.captured(field).toStdString();
        } else if (what == "rgb") {
            // "rgb same|opaque-same|differs [X,Y]": the written colours against the sample's,
            // placed at X,Y of the document; opaque-same compares where the written mask is opaque.
            ASSERT_FALSE(layer.isNull()) << out;
            const bool opaque = w.value(1) == "opaque-same";
            ASSERT_FALSE(opaque && mask.isNull()) << out;
            const QPoint at = pointOf(w.value(2));
            const QImage written = layer.convertToFormat(QImage::Format_RGB32);
            const QImage input = sample.convertToFormat(QImage::Format_RGB32);
            ASSERT_TRUE(written.rect().contains(QRect(at, input.size()))) << check << ": the sample lies outside";
            size_t differ = 0, compared = 0;
            for (int y = 0; y < input.height(); ++y)
                for (int x = 0; x < input.width(); ++x) {
                    if (opaque && grayAt(mask, x + at.x(), y + at.y()) < 250)
                        continue;
                    ++compared;
                    differ += written.pixel(x + at.x(), y + at.y()) != input.pixel(x, y);
                }
            if (w.value(1) == "same" || opaque) {
                EXPECT_GT(compared, 0u) << check << ": no pixel compared";
                EXPECT_EQ(differ, 0u) << check << ": " << differ << " of " << compared << " colour pixels changed";
            } else {
                EXPECT_GT(differ, 0u) << "the estimated colours were not written";
            }
        } else if (what == "truth") {
            // "truth X,Y matte|largest OP BOUND": the written mask against the sample's true alpha
            // placed at X,Y of the document, the mean or the largest difference over the true
            // alpha's pixels in 8-bit steps, as the host's matte error for a layer the document's size.
            ASSERT_FALSE(mask.isNull()) << out;
            const QImage truth(samples + QStringLiteral("/sample_alpha.png"));
            ASSERT_FALSE(truth.isNull());
            const QPoint at = pointOf(w.value(1));
            ASSERT_TRUE(mask.rect().contains(QRect(at, truth.size()))) << check << ": the true alpha lies outside";
            double sum = 0;
            int largest = 0;
            for (int y = 0; y < truth.height(); ++y)
                for (int x = 0; x < truth.width(); ++x) {
                    const int d = std::abs(grayAt(mask, x + at.x(), y + at.y()) - grayAt(truth, x, y));
                    sum += d;
                    largest = std::max(largest, d);
                }
            const double value = w.value(2) == "matte" ? sum / (double(truth.width()) * truth.height()) : largest;
            EXPECT_TRUE(compare(value, w.value(3).toStdString(), w.value(4).toDouble())) << check << ": " << value;
        } else if (what == "outside") {
            // "outside X,Y WxH": nothing of the layer outside that rectangle of the document, neither
            // matte nor colour: the mask is 0 there and the layer transparent black.
            ASSERT_FALSE(mask.isNull() || layer.isNull()) << out;
            const QStringList size = w.value(2).split(QLatin1Char('x'));
            const QRect inside(pointOf(w.value(1)), QSize(size.value(0).toInt(), size.value(1).toInt()));
            size_t outside = 0, written = 0;
            for (int y = 0; y < layer.height(); ++y)
                for (int x = 0; x < layer.width(); ++x) {
                    if (inside.contains(x, y))
                        continue;
                    ++outside;
                    written += grayAt(mask, x, y) != 0 || layer.pixel(x, y) != 0;
                }
            EXPECT_GT(outside, 0u) << check << ": the rectangle covers the document";
            EXPECT_EQ(written, 0u) << check << ": " << written << " pixels written outside";
        } else if (what == "blue-excess-reduced") {
            ASSERT_FALSE(layer.isNull() || mask.isNull()) << out;
            const double before = blueExcess(sample, mask), after = blueExcess(layer, mask);
            EXPECT_LT(after, before * 0.5)
                << "blue excess over the edge: " << before << " before, " << after << " after";
        } else if (what == "same") {
            const QImage written(dir + "/out/" + w.value(1) + ".png");
            const QImage input(w.value(2).replace(QStringLiteral("${SAMPLES}"), samples));
            ASSERT_FALSE(written.isNull() || input.isNull()) << check;
            EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), input.convertToFormat(QImage::Format_RGB32))
                << check;
        } else if (what == "nothing-saved") {
            EXPECT_FALSE(QDir(dir + "/out").exists()) << out;
        } else if (what == "settings") {
            QFile settings(dir + QStringLiteral("/state/config/Veltrane/Corvane.conf"));
            ASSERT_TRUE(settings.open(QIODevice::ReadOnly)) << "no window settings saved";
            EXPECT_TRUE(settings.readAll().contains("geometry")) << "no window geometry saved";
        } else if (what == "screenshots") {
            EXPECT_EQ(QDir(dir + "/shots").entryList({QStringLiteral("*.png")}, QDir::Files).size(),
                      w.value(1).toInt());
        } else {
            ADD_FAILURE() << "unknown check: " << check;
        }
    }

    // On a real X server the host's window is a real one, and the X server holds it as the
    // WM_TRANSIENT_FOR of the editor window and of every dialog shown without the editor (the
    // host read them from the server inside the call).
    const QString text = QString::fromStdString(out);
    if (platform == QLatin1String("xcb") && c.arguments.find("--no-window") == std::string::npos
        && (!c.replay.empty() || text.contains(QStringLiteral("\ndialog ")))) {
        const QRegularExpressionMatch host =
            QRegularExpression(QStringLiteral("host window: (0x[0-9a-f]+)")).match(text);
        ASSERT_TRUE(host.hasMatch()) << "no native host window\n" << out;
        const QString parent = QStringLiteral(" WM_TRANSIENT_FOR ") + host.captured(1) + QLatin1Char('\n');
        if (!c.replay.empty())
            EXPECT_TRUE(text.contains(QStringLiteral("window MainWindow") + parent))
                << "the editor window is not the host window's transient child\n"
                << out;
        else
            EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("\ndialog \\S+ \""))),
                      text.count(QRegularExpression(QStringLiteral("\ndialog \\S+") + parent)))
                << "a dialog is not the host window's transient child\n"
                << out;
    }
}

const std::string kSample = "--layer photo=${SAMPLES}/sample.png,mask --target 0";
const std::string kOther = " --layer other=${SAMPLES}/sample_alpha.png";
const std::string kTruth = " --true-alpha ${SAMPLES}/sample_alpha.png";
const std::string kTwelveTiles = "progress: 0/12 1/12 2/12 3/12 4/12 5/12 6/12 7/12 8/12 9/12 10/12 11/12 12/12\n";
// The written matte against the sample's true alpha, mean absolute difference over the whole
// image in 8-bit steps. Measured 0.32 for the painted session. The engine's own whole-image solve
// with the generated trimap reaches 0.27 (the matting benchmark's SAD of 0.511 thousand over the
// image's 480000 pixels); the painted trimap is not the generated one: the brushes leave a few
// pixels at the subject's edge marked foreground or background that are partly transparent. 1.5
// allows for those and for 16-bit rounding, and still fails a matte that is off by a tenth over
// the edge band or lost the translucent ball.
const std::string kMatteBound = "matte <= 1.5";
// The largest difference, measured 14: a pocket of the subject left sure background (or a patch
// of background left sure foreground) is off by 255 there, however small it is.
const std::string kLargestBound = "largest <= 64";
// A block with NUL bytes inside and at its end, and the checks that a call found it as seeded.
const std::string kBlock = "hex:00700061720000004d00";
const std::string kSeed = "--seed-parm " + kBlock;
const std::string kRecordedBlock = "out recorded parM: " + kBlock;
const std::string kStoredBlock = "out registry parM: " + kBlock;
// A layer without a mask: the call shows the help dialog, reading and storing the block all the same.
const std::string kUnsuitable = "--layer photo=${SAMPLES}/sample.png --target 0";
// Cases without a replay whose dialogs nobody would answer: the host answers them.
const std::string kAnswered = " --answer-dialogs";

const Case kCases[] = {
    {"ApplyEightBitsWithMask",
     kSample + " --tile 256x256" + kTruth,
     {"paint_sample.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "out " + kTwelveTiles, "out pixel writes: 48",
      "mask 336,325 >= 250", "mask 10,10 <= 5", "mask 790,590 <= 5", "soft > 5000", kMatteBound, kLargestBound,
      "rgb differs", "screenshots 3", "out replay: finished", "out checks: ok"}},
    {"ApplySixteenBitsWithMask",
     kSample + " --depth 16" + kTruth,
     {"paint_sample.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "out " + kTwelveTiles, "mask 336,325 >= 250", "mask 10,10 <= 5",
      "soft > 5000", kMatteBound, kLargestBound, "out checks: ok"}},
    {"CancelWritesNothing",
     kSample,
     {"close.replay"},
     {"exit 0", "out call 3 (start): result -128 (cancelled)", "out pixel writes: 0", "nothing-saved", "settings",
      "out registry parM: none", "out checks: ok"}},
    {"PartialTrimapAsksAndBusyCloseIsRefused",
     kSample,
     {"partial.replay"},
     {"exit 0", "out status: Window cannot be closed during processing.",
      "count 2 replay: message box: The mask is not complete. Quit anyway and transfer a partial result?",
      "out call 3 (start): result 0 (done)", "mask 330,325 >= 250", "out checks: ok"}},
    // Four openings over one state folder, two calls in each of two processes. The first of all
    // finds nothing stored and opens maximised; it leaves a normal window at a known geometry, and
    // the three others open exactly there (no drift by the frame margins). A parameter block with
    // NUL bytes is seeded for the first process only: the second finds it byte for byte.
    {"RerunRemembersWindowAndParameters",
     kSample + " --selectors 3,3",
     {"geometry.replay"},
     {"run1 exit 0", "run1 count 2 call 3 (start): result -128 (cancelled)",
      "run1 out replay: window MainWindow geometry 2,2 796x796 frame 0,0 800x800 maximized\n",
      "run1 count 1 replay: window MainWindow geometry 60,90 700x600 frame 58,88 704x604\n",
      "run1 count 2 recorded parM: " + kBlock, "run1 " + kStoredBlock, "run1 out checks: ok", "exit 0",
      "count 2 call 3 (start): result -128 (cancelled)",
      "count 2 replay: window MainWindow geometry 60,90 700x600 frame 58,88 704x604\n",
      "count 2 recorded parM: " + kBlock, kStoredBlock, "settings", "out checks: ok"},
     1,
     {},
     {kSeed, ""}},
    // A call that cannot read the stored block (the host's lock of the module's handle, or its
    // data copy, fails) goes on without it and leaves it stored: the next call finds it as seeded.
    {"StoredBlockOutlivesAFailedLock",
     kUnsuitable + kAnswered,
     {},
     {"exit 0", kRecordedBlock, kStoredBlock, "out checks: ok"},
     1,
     {},
     {kSeed, "--fail-handle-lock 1", ""}},
    {"StoredBlockOutlivesAFailedDataRead",
     kUnsuitable + kAnswered,
     {},
     {"exit 0", kRecordedBlock, kStoredBlock, "out checks: ok"},
     1,
     {},
     {kSeed, "--fail-get-data", ""}},
    // The same in the second of two calls in one process (its first lock is the sixth).
    {"StoredBlockOutlivesAFailedLockInALaterCall",
     kUnsuitable + " --selectors 3,3" + kAnswered,
     {},
     {"exit 0", "count 2 recorded parM: " + kBlock, kStoredBlock, "out checks: ok"},
     1,
     {},
     {kSeed, "--fail-handle-lock 6", ""}},
    // The host fails while recording a done call (its copy of the block's text, then the recorded
    // descriptor): the action would play back without the block, so the call reports a failure;
    // the stored block stays.
    {"FailedTextCopyWhileRecordingIsAnError",
     kSample + " " + kSeed + " --fail-handle-lock 3",
     {"quick.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result -1 (failed)", "out recorded parM: none", kStoredBlock, "out checks: ok"}},
    {"NoRecordedDescriptorIsAnError",
     kSample + " " + kSeed + " --fail-handle-lock 4",
     {"quick.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result -1 (failed)", "not recorded parM", kStoredBlock, "out checks: ok"}},
    // A cancelled call records nothing the host keeps: it stays cancelled.
    {"FailedRecordingOfACancelledCall",
     kSample + " " + kSeed + " --fail-handle-lock 3",
     {"close.replay"},
     {"exit 0", "out call 3 (start): result -128 (cancelled)", kStoredBlock, "out checks: ok"}},
    // With a second layer, which the editor shows as the background and which stays as it was.
    {"EdgeColoursOffKeepsTheLayersColours",
     kSample + kOther,
     {"quick.replay", "edge_off.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "rgb same", "mask 336,325 >= 250", "mask 10,10 <= 5",
      "same other ${SAMPLES}/sample_alpha.png", "out checks: ok"}},
    {"SpillSuppressionReducesTheKeyColour",
     kSample + kTruth,
     {"paint_sample.replay", "edge_off.replay", "spill_on.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "rgb differs", "blue-excess-reduced", kMatteBound,
      "out checks: ok"}},
    // Orders in which a band is painted before what lies on either side of it: the outline traced
    // with the FG/BG/Unknown brush, then Auto Fill; and foreground strokes short of the edge, the
    // outline, a Fill of the gap between, Auto Fill for the rest. Both end with the same trimap,
    // the outline's, and each fill re-solves what it changed, so both write the matte the engine's
    // whole-image solve gives that trimap (paintsession_tests compares them with it): 16.87 of 255
    // measured, high because the outline leaves the hairs and the ball background; the bound is
    // 5 % above it.
    {"OutlineThenAutoFill",
     kSample + kTruth,
     {"open.replay", "sample_outline.replay", "auto_fill.replay", "views.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "mask 336,325 >= 250", "mask 10,10 <= 5", "matte <= 17.7",
      "screenshots 2", "out checks: ok"}},
    {"FillAfterTheOutline",
     kSample + kTruth,
     {"open.replay", "sample_short_foreground.replay", "sample_outline.replay", "fill_gap.replay", "auto_fill.replay",
      "views.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "mask 336,325 >= 250", "mask 10,10 <= 5", "matte <= 17.7",
      "screenshots 2", "out checks: ok"}},
    {"SpillWithEstimatedColours",
     kSample,
     {"paint_sample.replay", "spill_on.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "rgb differs", "out checks: ok"}},
    // The layer's own transparency takes the alpha; its mask stays as it was.
    {"LayerWithTransparencyAndMask",
     "--layer photo=${SAMPLES}/sample.png,order=rgbt,mask=${WHITE} --target 0" + kTruth,
     {"quick.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "alpha 10,10 <= 5", "alpha 336,325 >= 250", "mask 10,10 == 255",
      "mask 336,325 == 255", "out checks: ok"}},
    // Colours land in their own channels whatever the order and an unrelated channel between them.
    {"ShuffledChannelsWithAnUnrelatedOne",
     "--layer photo=${SAMPLES}/sample.png,order=bxgr,mask --target 0",
     {"quick.replay", "edge_off.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "rgb same", "mask 10,10 <= 5", "mask 336,325 >= 250",
      "out checks: ok"}},
    // The layer's image at 10,10 of a larger document, painted where it lies there: the matte and
    // the colours land on the layer's own pixels, as good as on a layer the document's size (the
    // colours are the layer's wherever the matte is opaque), and nothing lands outside it.
    {"LayerSmallerThanTheDocument",
     "--size 820x620 --layer photo=${SAMPLES}/sample.png,mask,at=10:10 --target 0",
     {"paint_sample.replay@10,10", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "out " + kTwelveTiles, "truth 10,10 " + kMatteBound,
      "truth 10,10 " + kLargestBound, "rgb opaque-same 10,10", "rgb differs 10,10", "outside 10,10 800x600",
      "out checks: ok"}},
    {"NoMaskShowsTheHelpDialog",
     "--layer photo=${SAMPLES}/sample.png --target 0 --help-button help",
     {},
     {"exit 0", "out dialog HelpDialog \"Corvane\" pressed \"&Help\"",
      "out Help/index.html?context=corvane1&topic=applying_corvane", "out result -128 (cancelled)",
      "out pixel writes: 0", "out checks: ok"}},
    {"MaskTargetedShowsTheHelpDialog",
     "--layer photo=${SAMPLES}/sample.png,mask --target 0:mask" + kAnswered,
     {},
     {"exit 0", "out dialog HelpDialog", "out result -128 (cancelled)", "out pixel writes: 0", "out checks: ok"}},
    {"TransparencyTargetedShowsTheHelpDialog",
     "--layer photo=${SAMPLES}/sample.png,order=rgbt,mask --target 0:alpha" + kAnswered,
     {},
     {"exit 0", "out dialog HelpDialog", "out result -128 (cancelled)", "out pixel writes: 0", "out checks: ok"}},
    {"NothingTargetedShowsTheHelpDialog",
     "--layer photo=${SAMPLES}/sample.png,mask --target 0:none" + kAnswered,
     {},
     {"exit 0", "out dialog HelpDialog", "out result -128 (cancelled)", "out pixel writes: 0", "out checks: ok"}},
    {"AboutBoxAndMenu",
     "--about" + kAnswered,
     {},
     {"exit 0", "out menu: \"Corvane v1.0...\" in \"Veltrane\", entry point PluginMain",
      "out dialog AboutDialog \"About Corvane v1.0.1\" pressed \"OK\": Corvane v1.0.1 | Copyright &copy; 2027 Veltrane",
      "out call 0 (about): result untouched", "out checks: ok"}},
    {"GrayDocumentIsRefusedByTheHost",
     kSample + " --mode gray",
     {},
     {"exit 4", "out enabled: no for GrayscaleMode", "not call 3"}},
    // Called all the same (a recorded action played on a gray document), the module explains.
    {"ForcedGrayDocumentShowsTheHelpDialog",
     kSample + " --mode gray --force" + kAnswered,
     {},
     {"exit 0", "out dialog HelpDialog", "out result -128 (cancelled)", "out pixel writes: 0", "out checks: ok"}},
    {"OtherSelectorsTouchNothing",
     kSample + " --selectors 1,2,4,5",
     {},
     {"exit 0", "out call 1 (parameters): result untouched", "out call 2 (prepare): result untouched",
      "out call 4 (continue): result untouched", "out call 5 (finish): result untouched", "out checks: ok"}},
    {"NoChannelPortSuiteIsAnError",
     kSample + " --refuse-suite 'Photoshop ChannelPorts Suite for Plug-ins'",
     {},
     {"exit 0", "out call 3 (start): result -2 (host lacks a required suite)", "not dialog", "out checks: ok"}},
    // The host's buffers run out while the editor loads the image: a sentence for the user, out
    // of memory for the host (never a cancel), nothing left behind.
    {"BufferLimitWhileLoading",
     kSample + " --buffer-limit 1000000" + kAnswered,
     {},
     {"exit 0",
      "out dialog QMessageBox \"Corvane\" pressed \"OK\": The editor ran out of memory and closed; nothing was "
      "written to the layer.",
      "out call 3 (start): result -108 (out of memory)", "out pixel writes: 0", "nothing-saved", "out checks: ok"}},
    // The host's buffers run out while the editor paints its views: the window paints on and the
    // call ends normally, whatever its result, at either depth.
    // A question the script does not answer gets the box's default, as Enter would: No to a
    // partial result, so nothing is written and the window stays open.
    {"UnansweredPartialQuestionGetsItsDefault",
     kSample,
     {"open.replay", "strokes_only.replay", "done.replay"},
     {"exit 6", "out pressed \"&No\": The mask is not complete.",
      "out replay failed: the script ended with the window open", "out pixel writes: 0"}},
    {"BufferLimitWhilePainting",
     "--layer photo=${SAMPLES}/sample.png,mask --target 0:rgb --buffer-limit 12000000",
     {"quick.replay", "accept_partial.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result", "out checks: ok"}},
    {"BufferLimitWhilePainting16Bit",
     "--layer photo=${SAMPLES}/sample.png,mask --target 0:rgb --depth 16 --buffer-limit 12000000",
     {"quick.replay", "accept_partial.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result", "out checks: ok"}},
    // A write fails part-way through: an error, never "done", and nothing saved.
    {"WriteFailureIsAnError",
     kSample + " --fail-write 6",
     {"quick.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result -1 (failed)", "out progress: 0/12 1/12\n", "nothing-saved",
      "out checks: ok"}},
    // A toolkit that cannot start would end the host's process: the call returns "no display"
    // instead and shows nothing. An X server gone from the display the environment still names
    // (a dropped forwarding), and a platform that does not exist.
    {"UnreachableXServerIsNoDisplay",
     kSample + " --platform xcb",
     {},
     {"exit 0", "out call 3 (start): result -3 (no display)", "not dialog", "out pixel writes: 0", "nothing-saved",
      "out checks: ok"},
     1,
     "DISPLAY=:97"},
    {"AboutWithoutXServerShowsNothing",
     "--about --platform xcb --no-window",
     {},
     {"exit 0", "out call 0 (about): result untouched", "not dialog", "not no Qt platform plugin", "out checks: ok"},
     1,
     "DISPLAY=:97"},
    {"UnknownPlatformIsNoDisplay",
     kSample + " --platform bogus",
     {},
     {"exit 0", "out call 3 (start): result -3 (no display)", "not dialog", "not no Qt platform plugin",
      "out pixel writes: 0", "out checks: ok"}},
    {"TileSizeZero",
     kSample + " --tile 0x0",
     {"quick.replay", "done.replay"},
     {"exit 0", "out call 3 (start): result 0 (done)", "out " + kTwelveTiles, "out checks: ok"}},
    {"FailedReplayEndsTheCallWithoutWriting",
     kSample,
     {"quick.replay", "bad_topic.replay", "done.replay"},
     {"exit 6", "out replay failed: line 14: no action or button of the help topic no_such_topic",
      "out call 3 (start): result -128 (cancelled)", "out pixel writes: 0", "nothing-saved", "out checks: ok"}},
    {"SeveralCallsInOneProcess",
     kSample + " --selectors 0,3,3",
     {"close.replay"},
     {"exit 0", "out call 0 (about): result untouched", "count 2 call 3 (start): result -128 (cancelled)",
      "out checks: ok"}},
};

// The table, and a row for each of the host's reads while the editor loads the layers (the eight
// reads of the full and half-size images): each failing read is a failure for the host, never a
// cancel, and the user reads what went wrong.
std::vector<Case> allCases()
{
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    for (int read = 1; read <= 8; ++read)
        cases.push_back(
            {"ReadFailureWhileLoading" + std::to_string(read),
             kSample + " --fail-read " + std::to_string(read) + kAnswered,
             {},
             {"exit 0",
              "out dialog QMessageBox \"Corvane\" pressed \"OK\": Reading the layer from the host failed; "
              "nothing was changed.",
              "out call 3 (start): result -1 (failed)", "out pixel writes: 0", "nothing-saved", "out checks: ok"}});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(allCases()), caseName);

} // namespace
