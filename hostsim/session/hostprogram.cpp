#include "hostprogram.h"

#include "hostoptions.h"
#include "hostprogramerror.h"
#include "hostsim/core/document.h"
#include "hostwindowprocess.h"
#include "runguard.h"
#include "session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An input file is checked before it is opened: an image reader (or a plain read) waits forever on
// a FIFO and reads a device without end, and a folder reads as nothing without saying why.
void requireRegularFile(const QString &path, const std::string &what)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw fileError("cannot read " + what + ": " + path.toStdString() + " does not exist");
    if (!info.isFile())
        throw fileError("cannot read " + what + ": " + path.toStdString() + " is not a regular file");
}

std::vector<uint8_t> parseBlock(const std::string &text)
{
    if (text.rfind("hex:", 0) == 0) {
        const std::string hex = text.substr(4);
        if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw usageError("--seed-parm: hex: takes an even number of hexadecimal digits");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
    if (text.rfind("@", 0) == 0) {
        requireRegularFile(QString::fromStdString(text.substr(1)), "the parameter block");
        QFile file(QString::fromStdString(text.substr(1)));
        if (!file.open(QIODevice::ReadOnly))
            throw fileError("cannot read " + text.substr(1) + ": " + file.errorString().toStdString());
        const QByteArray data = file.readAll();
        return std::vector<uint8_t>(data.begin(), data.end());
    }
    throw usageError("--seed-parm: takes hex:BYTES or @FILE");
}

std::string hexOf(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "hex:";
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string resultText(int code)
{
    const char *name = hostErrorName(code);
    return std::to_string(code) + " (" + (name ? name : "unknown code") + ")";
}

// Whether a call of the run is one of a filter, which needs a document.
bool callsNeedDocument(const HostOptions &o)
{
    bool wantsDocument = false;
    for (int s : o.selectors)
        wantsDocument = wantsDocument || s != kHostSelectorAbout;
    return wantsDocument;
}

// The document of the calls, from the layers' image files; none without layers, which only the
// about call may do without.
std::unique_ptr<Document> buildDocument(const HostOptions &o)
{
    if (o.layers.empty()) {
        if (callsNeedDocument(o))
            throw usageError("filter calls need a document: give at least one --layer");
        return nullptr;
    }
    if (o.target >= int(o.layers.size()))
        throw usageError("--target " + std::to_string(o.target) + ": there are only " + std::to_string(o.layers.size())
                         + " layers");
    // The editor's background is the layer next above the target, in the list from the bottom up.
    // Layers below the target with none above it are where the user meant a background and would
    // get none, without a word.
    if (o.target > 0 && size_t(o.target) + 1 == o.layers.size())
        throw usageError("--layer " + o.layers[size_t(o.target) - 1].name + " lies below the target layer "
                         + o.layers[size_t(o.target)].name
                         + " and no layer above it: the editor's background is "
                           "the layer listed after the target, so list "
                         + o.layers[size_t(o.target) - 1].name + " after " + o.layers[size_t(o.target)].name);
    std::vector<QImage> images;
    for (const LayerOption &layer : o.layers) {
        requireRegularFile(layer.file, "the image of layer " + layer.name);
        if (!layer.maskFile.isEmpty())
            requireRegularFile(layer.maskFile, "the mask of layer " + layer.name);
        QImage image = Document::loadImage(layer.file);
        if (image.isNull())
            throw fileError("cannot read the image of layer " + layer.name + ": " + layer.file.toStdString());
        images.push_back(image);
    }
    const int width = o.width ? o.width : images.front().width();
    const int height = o.height ? o.height : images.front().height();
    if (width > 32767 || height > 32767)
        throw usageError("the document is larger than 32767 pixels, which the host's records cannot carry");
    auto document = std::make_unique<Document>(width, height, o.depth);
    for (size_t i = 0; i < o.layers.size(); ++i) {
        DocumentLayerSpec spec = o.layers[i].spec;
        if (!o.layers[i].maskFile.isEmpty()) {
            spec.maskImage = Document::loadImage(o.layers[i].maskFile);
            if (spec.maskImage.isNull())
                throw fileError("cannot read the mask of layer " + o.layers[i].name + ": "
                                + o.layers[i].maskFile.toStdString());
        }
        document->addLayer(o.layers[i].name, images[i], spec);
    }
    document->setTarget(o.target, o.targetWhat);
    document->setLayerListGiven(o.layerList);
    return document;
}

// Writes the image as a PNG file, atomically, and names the file on out; false with why on err.
bool saveImage(const QImage &image, const QString &path, std::ostream &out, std::ostream &err)
{
    auto fail = [&](const QString &why) {
        err << "corvane-host: cannot write " << path.toStdString() << ": " << why.toStdString() << "\n";
        return false;
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    out << "saved: " << path.toStdString() << "\n";
    return true;
}

void printBlock(std::ostream &out, const std::string &where, const std::optional<DescriptorItems> &items)
{
    if (!items) {
        out << where << ": none\n";
        return;
    }
    const auto block = Descriptors::item(*items, hostFourCC("parM"));
    out << where << " parM: " << (block ? hexOf(*block) : std::string("none")) << "\n";
}

// A folder of the run's own, made empty, given to the module as TMPDIR and checked empty after
// each call.
QString makeTemporaryFolder(const QString &folder)
{
    if (!QDir().mkdir(folder))
        throw fileError("cannot make the temporary folder " + folder.toStdString());
    setenv("TMPDIR", QFile::encodeName(folder).constData(), 1);
    return folder;
}

// Whether a call wrote the target layer's transparency, from its channel writes in the host's log
// after entry `from`: the module decides where the matte goes (the layer's own transparency when it
// has one, else its mask), and the comparison is with what it wrote.
bool wroteTransparency(const Document &document, int target, const CallLog &log, size_t from)
{
    const Document::Layer &layer = document.layer(target);
    if (!layer.transparency)
        return false;
    const std::string written = layer.transparency->name + " ";
    const std::vector<CallLog::Entry> entries = log.entries();
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].kind == "ports.write" && entries[i].detail.rfind(written, 0) == 0)
            return true;
    return false;
}

// The written matte against the true alpha, in 8-bit steps: the mean and largest difference and
// the share of pixels more than 10 % off. transparency: the matte is the layer's transparency;
// else its mask (or its transparency when it has no mask).
void printMatteError(const Document &document, int target, bool transparency, const QString &trueAlpha,
                     std::ostream &out)
{
    QImage truth = Document::loadImage(trueAlpha);
    if (truth.isNull())
        throw fileError("cannot read the true alpha " + trueAlpha.toStdString());
    truth = truth.convertToFormat(QImage::Format_Grayscale16);
    QImage written = transparency ? QImage() : document.maskImage(target);
    if (written.isNull()) {
        const QImage layer = document.layerImage(target).convertToFormat(QImage::Format_RGBA64);
        written = QImage(layer.size(), QImage::Format_Grayscale16);
        for (int y = 0; y < layer.height(); ++y)
            for (int x = 0; x < layer.width(); ++x)
                reinterpret_cast<uint16_t *>(written.scanLine(y))[x] =
                    reinterpret_cast<const QRgba64 *>(layer.constScanLine(y))[x].alpha();
    }
    written = written.convertToFormat(QImage::Format_Grayscale16);
    if (written.size() != truth.size())
        throw fileError("the true alpha " + trueAlpha.toStdString() + " is not the document's size");
    double sum = 0, largest = 0;
    size_t off = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x) {
            const double d = std::abs(double(reinterpret_cast<const uint16_t *>(written.constScanLine(y))[x])
                                      - double(reinterpret_cast<const uint16_t *>(truth.constScanLine(y))[x]))
                / 257.0;
            sum += d;
            largest = std::max(largest, d);
            off += d > 25.5 ? 1 : 0;
        }
    const double pixels = double(truth.width()) * double(truth.height());
    char line[200];
    std::snprintf(line, sizeof line,
                  "matte error: mean %.3f of 255, largest %.0f, %.3f %% of pixels off by more than 10 %%\n",
                  sum / pixels, largest, 100.0 * double(off) / pixels);
    out << line;
}

// The replay script, read before anything of the run starts. Inputs read only after the calls are
// checked before them, not after the user's work.
ReplayScript readInputs(const HostOptions &o)
{
    ReplayScript script;
    if (!o.replay.isEmpty()) {
        requireRegularFile(o.replay, "the replay script");
        QString why;
        if (!ReplayScript::load(o.replay, &script, &why))
            throw usageError("--replay: " + why.toStdString());
    }
    if (!o.trueAlpha.isEmpty())
        requireRegularFile(o.trueAlpha, "the true alpha");
    if (!o.playAction.isEmpty())
        requireRegularFile(o.playAction, "the action");
    return script;
}

// The environment of the module's toolkit, set before anything of the toolkit starts, with the
// state folder made and its settings kept there. The state folder's absolute path; empty without
// --state.
QString prepareEnvironment(const HostOptions &o)
{
    if (o.platform == "none")
        unsetenv("QT_QPA_PLATFORM");
    else
        setenv("QT_QPA_PLATFORM", o.platform.c_str(), 1);
    const QString state = o.state.isEmpty() ? QString() : QDir(o.state).absolutePath();
    if (!state.isEmpty()) {
        for (const char *sub : {"config", "registry"})
            if (!QDir().mkpath(state + QLatin1Char('/') + QLatin1String(sub)))
                throw fileError("cannot make the state folder " + state.toStdString());
        setenv("XDG_CONFIG_HOME", QFile::encodeName(state + QStringLiteral("/config")).constData(), 1);
    }
    return state;
}

// The module's temporary folder and the toolkit's runtime folder, both in the guard's folder,
// which the guard removes however the run ends. The temporary folder.
QString prepareRunFolders(const RunGuard &guard)
{
    const QString temporary = makeTemporaryFolder(guard.folder() + QStringLiteral("/tmp"));
    // The toolkit's runtime folder would otherwise be made inside the temporary folder.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = guard.folder() + QStringLiteral("/run");
        if (!QDir().mkdir(runtime)
            || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw fileError("cannot make the runtime folder " + runtime.toStdString());
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    }
    return temporary;
}

// The action --play-action plays, for the start call's descriptor; none without it.
std::optional<DescriptorItems> readPlayedAction(const HostOptions &o)
{
    std::optional<DescriptorItems> played;
    if (!o.playAction.isEmpty()) {
        played = Descriptors::loadFile(o.playAction);
        if (!played)
            throw fileError("cannot read the action " + o.playAction.toStdString());
    }
    return played;
}

// Loads the module and names it and its menu entry on out; false with the reason on err.
bool loadModule(HostSession &session, const HostOptions &o, std::ostream &out, std::ostream &err)
{
    std::string error;
    if (!session.loadModule(o.module, &error)) {
        err << "corvane-host: " << error << "\n";
        return false;
    }
    const ModuleResources &r = session.resources();
    out << "module: " << o.module << "\n";
    out << "menu: \"" << r.menuName << "\" in \"" << r.category << "\", entry point " << r.entryPoint << "\n";
    return true;
}

// On a display, the host's own window, shown by a process of its own, whose id goes to the module.
void showHostWindow(StandInHost &host, HostWindowProcess &hostWindow, const HostOptions &o, std::ostream &out,
                    std::ostream &err)
{
    if (!o.window || o.platform != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    std::string error;
    if (hostWindow.start("/proc/self/exe", &error)) {
        host.setNativeWindow(hostWindow.windowId());
        char line[64];
        std::snprintf(line, sizeof line, "host window: 0x%llx\n",
                      static_cast<unsigned long long>(hostWindow.windowId()));
        out << line;
    } else {
        // The module still gets the token; it only has no window to parent its own to.
        err << "corvane-host: no host window on the display: " << error << "\n";
    }
}

// The host as the options make it: its registry and what is seeded there, the suites it refuses,
// its window, and the faults it injects into the calls.
void setUpHost(HostSession &session, HostWindowProcess &hostWindow, const HostOptions &o, std::ostream &out,
               std::ostream &err)
{
    StandInHost &host = session.host();
    if (!o.state.isEmpty())
        host.descriptors().setStateFolder(QDir(o.state).absolutePath());
    if (!o.seed.empty()) {
        const std::vector<uint8_t> bytes = parseBlock(o.seed);
        host.descriptors().setRegistryEntry(session.resources().uniqueId,
                                            {DescriptorItem{hostFourCC("parM"), Descriptors::kTypeData, bytes}});
    }
    for (const std::string &name : o.refused)
        host.basic().refuse(name);
    host.setWindowGiven(o.window);
    showHostWindow(host, hostWindow, o, out, err);
    host.setPathUnterminated(o.pathUnterminated);
    host.memory().failHandleLock(o.failHandleLock);
    host.memory().setBufferLimit(o.bufferLimit);
    host.descriptors().failGetData(o.failGetData);
    host.descriptors().failGetText(o.failGetText);
    host.ports().failRead(o.failRead);
    host.ports().failWrite(o.failWrite);
}

// The session's side of the calls: who answers the module's dialogs, the replay and the time it
// has (what is left of runDeadline; no limit when it is forever), the document and the records of
// the calls.
void setUpSession(HostSession &session, const HostOptions &o, const ReplayScript &script, const QString &temporary,
                  const QDeadlineTimer &runDeadline, Document *document, const std::optional<DescriptorItems> &played)
{
    session.driver().setHelpButton(o.helpButton);
    // A person's questions are theirs to answer, unless a replay plays their part or the command
    // line says how to answer.
    session.driver().setAnswering(!script.steps.empty() || o.answerDialogs ? DialogDriver::Answering::All
                                      : o.helpButtonGiven                  ? DialogDriver::Answering::Help
                                                                           : DialogDriver::Answering::None);
    session.setTemporaryFolder(temporary);
    if (!script.steps.empty()) {
        session.replay().setScript(script);
        session.replay().setScreenshotFolder(o.screenshots);
        session.replay().setTimeLimit(runDeadline.isForever() ? 0 : std::max<qint64>(1, runDeadline.remainingTime()));
    }
    session.setDocument(document);
    session.setTileSize(int16_t(o.tileHeight), int16_t(o.tileWidth));
    session.setScripting(o.scripting);
    session.setPlayedAction(played);
    session.setRecording(!o.recordAction.isEmpty() || o.scripting);
    if (o.gray)
        session.setRecordEdit([](HostFilterRecord &record) { record.imageMode = 1; });
}

// Says whether the property list enables the filter for the document's mode and depth; false,
// with why on err, when it does not and the calls are neither forced nor only the about call.
bool checkEnabled(const ModuleResources &r, const HostOptions &o, std::ostream &out, std::ostream &err)
{
    const bool enabled = r.enabledFor(!o.gray, o.depth);
    out << "enabled: " << (enabled ? "yes" : "no") << " for " << ModuleResources::modeName(!o.gray, o.depth) << "\n";
    if (!enabled && !o.force && callsNeedDocument(o)) {
        err << "corvane-host: the filter is not enabled for " << ModuleResources::modeName(!o.gray, o.depth)
            << " documents (use --force to call it anyway)\n";
        return false;
    }
    return true;
}

void printDialog(const DialogDriver::Seen &d, std::ostream &out)
{
    out << "dialog " << d.className.toStdString() << " \"" << d.title.toStdString() << "\" pressed \""
        << d.pressed.toStdString() << "\": " << d.labels.join(QStringLiteral(" | ")).toStdString() << "\n";
    if (d.onX) {
        char parent[32] = "none";
        if (d.transientFor)
            std::snprintf(parent, sizeof parent, "0x%llx", static_cast<unsigned long long>(d.transientFor));
        out << "dialog " << d.className.toStdString() << " WM_TRANSIENT_FOR " << parent << "\n";
    }
}

// What one call did, as the host saw it: its result, each dialog and the button that answered it,
// the links it opened, its progress, the start call's pixel writes and the replay's lines.
void printReport(int selector, const CallReport &report, std::ostream &out)
{
    out << "call " << selector << " (" << HostSession::selectorName(selector) << "): result ";
    if (report.result == report.resultBefore)
        out << "untouched\n";
    else
        out << resultText(report.result) << "\n";
    for (const DialogDriver::Seen &d : report.dialogs)
        printDialog(d, out);
    for (const QUrl &url : report.urls)
        out << "url: " << url.toString().toStdString() << "\n";
    if (!report.progress.empty()) {
        out << "progress:";
        for (const auto &p : report.progress)
            out << " " << p.first << "/" << p.second;
        out << "\n";
    }
    if (selector == kHostSelectorStart)
        out << "pixel writes: " << report.pixelWrites << "\n";
    for (const QString &line : report.replayLog)
        out << "replay: " << line.toStdString() << "\n";
}

// How the call's replay ended, on out; true when it failed. scripted: the run has a replay
// script, which its start call must play.
bool printReplayEnd(int selector, const CallReport &report, bool scripted, std::ostream &out)
{
    if (report.replayFailed) {
        out << "replay failed: " << report.replayError.toStdString() << "\n";
        return true;
    }
    if (report.replayStarted && !report.replayFinished) {
        out << "replay failed: the window closed before the script's end\n";
        return true;
    }
    if (selector == kHostSelectorStart && scripted && !report.replayStarted) {
        // The help dialog in its place, a failed read, no display: nothing of the script played.
        out << "replay failed: the window never opened\n";
        return true;
    }
    if (report.replayStarted)
        out << "replay: finished\n";
    return false;
}

// The action the start call recorded: printed with scripting, saved at --record-action.
void keepRecording(const HostOptions &o, const CallReport &report, std::ostream &out)
{
    if (o.scripting)
        printBlock(out, "recorded", report.recorded);
    if (!o.recordAction.isEmpty() && report.recorded && !Descriptors::saveFile(o.recordAction, *report.recorded))
        throw fileError("cannot write the action " + o.recordAction.toStdString());
}

// What the calls came to, for the checks after them.
struct CallOutcome {
    bool violated = false;
    bool replayFailed = false;
    // The result of the last start or about call.
    std::optional<int> lastResult;
    // The start call ended without an error, and whether its matte went to the layer's
    // transparency (else to its mask).
    bool succeeded = false;
    bool matteInTransparency = false;
};

// Calls the module with each selector in turn and reports every call on out.
CallOutcome callModule(HostSession &session, const HostOptions &o, bool scripted, const Document *document,
                       std::ostream &out)
{
    CallOutcome outcome;
    for (int selector : o.selectors) {
        const size_t logBefore = session.host().log().size();
        RunGuard::enterCall(selector);
        const CallReport report = session.call(int16_t(selector));
        printReport(selector, report, out);
        if (printReplayEnd(selector, report, scripted, out))
            outcome.replayFailed = true;
        for (const std::string &v : report.violations) {
            out << "violation: " << v << "\n";
            outcome.violated = true;
        }
        if (selector == kHostSelectorStart) {
            keepRecording(o, report, out);
            outcome.succeeded = report.result == kHostNoErr;
            outcome.matteInTransparency =
                document && wroteTransparency(*document, o.target, session.host().log(), logBefore);
        }
        if (selector == kHostSelectorStart || selector == kHostSelectorAbout)
            outcome.lastResult = report.result == report.resultBefore ? report.resultBefore : report.result;
    }
    RunGuard::leaveCalls();
    return outcome;
}

// After the calls: the registry's block and the checks' verdict, the saved layers and the matte's
// error when the start call succeeded, and the program's exit code.
int checkAndSave(HostSession &session, const HostOptions &o, const Document *document, const CallOutcome &calls,
                 std::ostream &out, std::ostream &err)
{
    printBlock(out, "registry", session.host().descriptors().registryEntry(session.resources().uniqueId));
    out << "checks: " << (calls.violated ? "violated" : "ok") << "\n";

    if (calls.succeeded && document && !o.out.isEmpty() && !saveDocument(*document, o.out, out, err))
        return kExitFiles;
    if (calls.succeeded && document && !o.trueAlpha.isEmpty())
        printMatteError(*document, o.target, calls.matteInTransparency, o.trueAlpha, out);
    if (calls.violated)
        return kExitViolation;
    if (calls.replayFailed)
        return kExitReplay;
    if (o.expectResult && (!calls.lastResult || *calls.lastResult != *o.expectResult)) {
        err << "corvane-host: expected result " << *o.expectResult << ", got "
            << (calls.lastResult ? resultText(*calls.lastResult) : std::string("no call")) << "\n";
        return kExitExpectation;
    }
    return kExitOk;
}

// The run of the program after its command line: the module loaded, the document built, the
// calls made and checked, the document saved.
int run(const HostOptions &o, std::ostream &out, std::ostream &err)
{
    const ReplayScript script = readInputs(o);
    const int timeout = o.timeout >= 0 ? o.timeout : o.replay.isEmpty() ? 0 : 300;
    // The watchdog's own clock, for the replay to keep inside.
    const QDeadlineTimer runDeadline =
        timeout > 0 ? QDeadlineTimer(qint64(timeout) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
    const QString state = prepareEnvironment(o);
    const RunGuard guard(state, unsigned(timeout));
    const QString temporary = prepareRunFolders(guard);

    std::unique_ptr<Document> document = buildDocument(o);
    const std::optional<DescriptorItems> played = readPlayedAction(o);

    HostSession session;
    if (!loadModule(session, o, out, err))
        return kExitModule;
    HostWindowProcess hostWindow;
    setUpHost(session, hostWindow, o, out, err);
    setUpSession(session, o, script, temporary, runDeadline, document.get(), played);
    if (document && !checkEnabled(session.resources(), o, out, err))
        return kExitExpectation;

    const CallOutcome calls = callModule(session, o, !script.steps.empty(), document.get(), out);
    return checkAndSave(session, o, document.get(), calls, out, err);
}

} // namespace

bool saveDocument(const Document &document, const QString &folder, std::ostream &out, std::ostream &err)
{
    if (!QDir().mkpath(folder)) {
        err << "corvane-host: cannot make the output folder " << folder.toStdString() << "\n";
        return false;
    }
    for (size_t i = 0; i < document.layerCount(); ++i) {
        const QString base = QDir(folder).filePath(QString::fromStdString(document.layer(int(i)).name));
        if (!saveImage(document.layerImage(int(i)), base + QStringLiteral(".png"), out, err))
            return false;
        const QImage mask = document.maskImage(int(i));
        if (!mask.isNull() && !saveImage(mask, base + QStringLiteral(".mask.png"), out, err))
            return false;
    }
    return true;
}

int runHostProgram(int argc, char **argv, std::ostream &out, std::ostream &err)
{
    if (argc == 2 && std::string(argv[1]) == HostWindowProcess::kServeArgument)
        return HostWindowProcess::serve(argc, argv);
    auto fail = [&err](const std::exception &e, HostProgramExit exit) {
        err << "corvane-host: " << e.what() << "\n";
        return exit;
    };
    try {
        bool help = false;
        const HostOptions options = parseHostOptions(argc, argv, help);
        if (help) {
            out << kHostUsage;
            return kExitOk;
        }
        return run(options, out, err);
    } catch (const HostProgramError &e) {
        return fail(e, e.exit());
    } catch (const std::invalid_argument &e) {
        return fail(e, kExitUsage);
    } catch (const std::exception &e) {
        return fail(e, kExitFiles);
    }
}
