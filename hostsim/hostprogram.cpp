#include "hostprogram.h"

#include "document.h"
#include "hostwindowprocess.h"
#include "session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Nothing ties the defaults, letters and ranges named here to Options, parse() and parseLayer(),
// so a change there needs one here too. In this raw string a closing parenthesis directly followed
// by a double quote would end the text.
const char kUsage[] = R"(corvane-host: a stand-in host for filter modules on this platform.

Usage: corvane-host --module PATH [options]

Reads the module's property list and terminology from its file, decides whether the filter is
enabled for the document, loads the module and calls its entry point with the selectors in a host's
order. After every call it checks what a host would: every suite released, no buffer, handle or
descriptor left, host callbacks only on its own thread, its window enabled and activated again.
Dialogs the module shows are reported; they wait for the person at the screen unless a replay or
an option answers them. Links the module opens are captured and printed.

Document (for start calls), layers listed from the bottom up:
  --layer NAME=FILE[,mask|mask=FILE][,order=LETTERS][,locked][,at=TOP:LEFT]
                       a layer from a PNG or TIFF file; mask: a layer mask (a pattern, or a gray
                       image file); order: its composite channels, from r g b t (its transparency,
                       from the file's alpha) x (an unrelated channel), default rgb; locked: not
                       selectable; at: where the image's top-left pixel lies in the document
  --target INDEX[:WHAT] the targeted layer (default 0) and what of it: rgb (default), red, alpha,
                       mask or none
  --size WxH           document size (default: the first layer's image size)
  --depth 8|16         bits per channel (default 8)
  --mode rgb|gray      the document's image mode (default rgb)
  --tile WxH           the host's tile size (default 256x256)
  --no-layer-list      give the module only the target's channels, no layer list

Calls:
  --selectors LIST     comma-separated selectors (default 2,3,5: prepare, start, finish)
  --about              the about call alone (selector 0)
  --help-button B      answer the help dialog with ok (default), help or enter
  --answer-dialogs     answer every dialog without a replay: the help dialog as --help-button
                       says, the about box and message boxes with their first button
  --force              call the module even when its property list disables it for the document

State (parameters and settings survive across calls and processes in the state folder):
  --state DIR          registry entries, the module's settings and temporary files live in DIR
  --seed-parm DATA     store a parameter block in the registry first: hex:BYTES or @FILE
  --play-action FILE   play a recorded action: its descriptor goes to the start call
  --record-action FILE save the action the start call records
  --no-scripting       a host without scripting (no descriptor parameters)

Host behaviour:
  --refuse-suite NAME  refuse a suite by name (repeatable)
  --no-window          give the module no host window
                       (on xcb the host window is a real window of the display, shown by a child
                       process of this program, and its id goes to the module with the token)
  --path-unterminated  fill the whole plug-in path buffer without a terminator
  --fail-handle-lock N the N-th handle lock from the start of the calls fails
  --fail-get-data      reading a registry descriptor's data fails
  --fail-get-text      reading a played action's text fails
  --fail-read N, --fail-write N   the N-th channel read or write fails
  --buffer-limit BYTES refuse host buffers beyond this many live bytes
  --platform NAME      the toolkit platform the module runs on (default offscreen; none: name none)

Editor session (start calls that open the editor window):
  --replay FILE        play a script of user steps on the editor instead of waiting for a person
                       (see the README for its commands); it answers the dialogs too, as the
                       script says or else as --answer-dialogs does
  --screenshot-dir DIR where the script's screenshots go
  --timeout S          end the host with exit 124 when a run takes longer than S seconds (default
                       300 with --replay, none without); a replay's waiting step fails a little
                       before

Output:
  --out DIR            after a successful start call, save the layers as NAME.png and their masks
                       as NAME.mask.png (each written atomically)
  --true-alpha FILE    after a successful start call, compare the target layer's mask (or its
                       transparency when it has no mask) with this gray image of the true alpha
                       and print the error
  --expect-result N    exit 4 unless the last start or about call returned N

Exit codes: 0 done, 1 bad arguments, 2 the module cannot be read, checked or loaded,
3 a call broke a host's rule, 4 the result differs from --expect-result or the filter is disabled
for the document, 5 an input file cannot be read or an output file written, 6 the replay failed,
124 the run took longer than --timeout.
)";

// One --layer argument as parsed. The files are only named here; buildDocument() reads them later,
// so a bad item is a usage error while an unreadable image is a file error.
struct LayerOption {
    std::string name;
    QString file;
    DocumentLayerSpec spec;
    QString maskFile;
};

// The initial values are the defaults of options that are not given. Several lie outside what
// parse() accepts, so that "not given" stays distinct from a given value: 0 for width, height and
// the failure counters, which start at 1, and -1 for bufferLimit and timeout, where 0 can be
// given.
struct Options {
    std::string module;
    std::vector<LayerOption> layers;
    int target = 0;
    Document::Target targetWhat = Document::Target::RGB;
    int width = 0, height = 0;
    int depth = 8;
    bool gray = false;
    int tileWidth = 256, tileHeight = 256;
    bool layerList = true;
    std::vector<int> selectors{kHostSelectorPrepare, kHostSelectorStart, kHostSelectorFinish};
    QString helpButton = QStringLiteral("&OK");
    bool helpButtonGiven = false;
    bool answerDialogs = false;
    bool force = false;
    QString state;
    std::string seed;
    QString playAction, recordAction;
    bool scripting = true;
    std::vector<std::string> refused;
    bool window = true;
    bool pathUnterminated = false;
    size_t failHandleLock = 0, failRead = 0, failWrite = 0;
    bool failGetData = false, failGetText = false;
    int64_t bufferLimit = -1;
    std::string platform = "offscreen";
    QString out;
    std::optional<int> expectResult;
    QString replay;
    QString trueAlpha;
    QString screenshots;
    int timeout = -1;
};

// Thrown for anything wrong with the arguments, also when it shows late, as a --target beyond the
// last layer does in buildDocument(). The run then ends with kExitUsage.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown when a file or folder cannot be read, made or written; the run then ends with kExitFiles.
class FileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the whole text as one decimal number from lo to hi, or throws. lo and hi must fit an int,
// because the result is narrowed to one.
int toInt(const std::string &text, const std::string &option, long lo, long hi)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer refuses trailing text: "12px" stops at the p. "abc" stops at its first
    // letter. An empty text needs its own test, since there the end pointer already stands on the
    // terminator and the value is 0.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw UsageError(option + ": '" + text + "' is not a number from " + std::to_string(lo) + " to "
                         + std::to_string(hi));
    return int(v);
}

// "640x480" gives 640 and 480; "640x480x2" is refused because the part after the first x, "480x2",
// is not a number. The upper bound is what a signed 16-bit field of the host's records can hold.
// lo is 1 for a document and 0 for a tile.
void toSize(const std::string &text, const std::string &option, int lo, int &width, int &height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        throw UsageError(option + ": '" + text + "' is not WIDTHxHEIGHT");
    width = toInt(text.substr(0, x), option, lo, 32767);
    height = toInt(text.substr(x + 1), option, lo, 32767);
}

// Follows std::getline: "2,,3" gives three parts with an empty one in the middle, "2,3," gives
// two, since nothing follows the last separator, and an empty text gives none. Callers check the
// number of parts before they index them.
std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

// "Hair=a.png,mask,at=10:-5" gives the name Hair, the file a.png, a mask, top 10 and left -5.
// Commas are split first, so a comma ends the file name; the name ends at the first equals sign,
// and later ones belong to the file name.
LayerOption parseLayer(const std::string &text)
{
    LayerOption layer;
    const std::vector<std::string> parts = split(text, ',');
    const size_t eq = parts.empty() ? std::string::npos : parts[0].find('=');
    // Refuses a missing equals sign, an empty name and an empty file. The name is needed later, as
    // saveDocument() makes the output file's name from it.
    if (eq == std::string::npos || eq == 0 || eq + 1 == parts[0].size())
        throw UsageError("--layer: '" + text + "' is not NAME=FILE[,...]");
    layer.name = parts[0].substr(0, eq);
    layer.file = QString::fromStdString(parts[0].substr(eq + 1));
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        if (p == "mask") {
            layer.spec.mask = true;
        } else if (p.rfind("mask=", 0) == 0) {
            // A mask file implies a mask. With nothing after the equals sign maskFile stays empty,
            // which means the same as plain "mask".
            layer.spec.mask = true;
            layer.maskFile = QString::fromStdString(p.substr(5));
        } else if (p.rfind("order=", 0) == 0) {
            layer.spec.order = p.substr(6);
            if (layer.spec.order.empty() || layer.spec.order.find_first_not_of("rgbtx") != std::string::npos)
                throw UsageError("--layer " + layer.name + ": order takes the letters r, g, b, t, x");
        } else if (p == "locked") {
            layer.spec.selectable = false;
        } else if (p.rfind("at=", 0) == 0) {
            const std::vector<std::string> at = split(p.substr(3), ':');
            if (at.size() != 2)
                throw UsageError("--layer " + layer.name + ": at takes TOP:LEFT");
            // Negative offsets are allowed: the image may start above or left of the document's
            // corner.
            layer.spec.top = toInt(at[0], "--layer at", -32767, 32767);
            layer.spec.left = toInt(at[1], "--layer at", -32767, 32767);
        } else {
            throw UsageError("--layer " + layer.name + ": unknown item '" + p + "'");
        }
    }
    return layer;
}

// The bytes of a --seed-parm value: "hex:01ff" gives 1 and 255, and "hex:" alone an empty block.
// run() calls this after the module is loaded, so a malformed value is reported only then.
std::vector<uint8_t> parseBlock(const std::string &text)
{
    if (text.rfind("hex:", 0) == 0) {
        const std::string hex = text.substr(4);
        // The digits are checked first because std::stoi is looser than this format: it would read
        // "+f" as 15 and throw its own exception on "zz". The even length lets the loop take two
        // digits at a time.
        if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw UsageError("--seed-parm: hex: takes an even number of hexadecimal digits");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
    if (text.rfind("@", 0) == 0) {
        QFile file(QString::fromStdString(text.substr(1)));
        if (!file.open(QIODevice::ReadOnly))
            throw FileError("cannot read " + text.substr(1) + ": " + file.errorString().toStdString());
        const QByteArray data = file.readAll();
        return std::vector<uint8_t>(data.begin(), data.end());
    }
    throw UsageError("--seed-parm: takes hex:BYTES or @FILE");
}

// Writes the form parseBlock() reads, so a printed block can be given to --seed-parm as it stands.
// The high half of the byte comes first: 10 and 255 give "hex:0aff".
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

// Walks the arguments from left to right. A repeated option replaces its earlier value, except
// --layer and --refuse-suite, which add to their lists. Rules that need the layers or the files,
// such as the target's upper bound, are left to run() and buildDocument().
Options parse(int argc, char **argv, bool &help)
{
    Options o;
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i itself, so the loop does not take the value for an argument of its own. It takes
        // the next text whatever it looks like: "--out --force" names a folder "--force".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return argv[++i];
        };
        // Returns at once, so later arguments are not looked at and --module is not required. An
        // error in an earlier argument still comes first.
        if (a == "--help" || a == "-h") {
            help = true;
            return o;
        } else if (a == "--module") {
            o.module = value();
        } else if (a == "--layer") {
            o.layers.push_back(parseLayer(value()));
        } else if (a == "--target") {
            const std::vector<std::string> t = split(value(), ':');
            if (t.empty() || t.size() > 2)
                throw UsageError("--target takes INDEX[:WHAT]");
            // The bound of 1000 is a first limit only; buildDocument() compares the index with the
            // layers given.
            o.target = toInt(t[0], "--target", 0, 1000);
            if (t.size() == 2) {
                const std::string &w = t[1];
                if (w == "rgb") o.targetWhat = Document::Target::RGB;
                else if (w == "red") o.targetWhat = Document::Target::Red;
                else if (w == "alpha") o.targetWhat = Document::Target::Alpha;
                else if (w == "mask") o.targetWhat = Document::Target::Mask;
                else if (w == "none") o.targetWhat = Document::Target::None;
                else throw UsageError("--target: WHAT is rgb, red, alpha, mask or none");
            }
        } else if (a == "--size") {
            toSize(value(), a, 1, o.width, o.height);
        } else if (a == "--depth") {
            // toInt() refuses what lies outside 8 to 16, the next test what lies between them.
            o.depth = toInt(value(), a, 8, 16);
            if (o.depth != 8 && o.depth != 16)
                throw UsageError("--depth takes 8 or 16");
        } else if (a == "--mode") {
            const std::string m = value();
            if (m != "rgb" && m != "gray")
                throw UsageError("--mode takes rgb or gray");
            o.gray = m == "gray";
        } else if (a == "--tile") {
            toSize(value(), a, 0, o.tileWidth, o.tileHeight);
        } else if (a == "--no-layer-list") {
            o.layerList = false;
        } else if (a == "--selectors") {
            // The given list replaces the default one. --about sets the same list, so the later of
            // the two options wins. The range is that of a signed 16-bit number, because run()
            // narrows each selector for the call; within it, a selector without a name is passed
            // on too.
            o.selectors.clear();
            for (const std::string &s : split(value(), ','))
                o.selectors.push_back(toInt(s, a, -32768, 32767));
            if (o.selectors.empty())
                throw UsageError("--selectors needs at least one selector");
        } else if (a == "--about") {
            o.selectors = {kHostSelectorAbout};
        } else if (a == "--help-button") {
            const std::string b = value();
            if (b == "ok") o.helpButton = QStringLiteral("&OK");
            else if (b == "help") o.helpButton = QStringLiteral("&Help");
            else if (b == "enter") o.helpButton = QStringLiteral("Return");
            else throw UsageError("--help-button takes ok, help or enter");
            o.helpButtonGiven = true;
        } else if (a == "--answer-dialogs") {
            o.answerDialogs = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--state") {
            o.state = QString::fromStdString(value());
        } else if (a == "--seed-parm") {
            o.seed = value();
        } else if (a == "--play-action") {
            o.playAction = QString::fromStdString(value());
        } else if (a == "--record-action") {
            o.recordAction = QString::fromStdString(value());
        } else if (a == "--no-scripting") {
            o.scripting = false;
        } else if (a == "--refuse-suite") {
            o.refused.push_back(value());
        } else if (a == "--no-window") {
            o.window = false;
        } else if (a == "--path-unterminated") {
            o.pathUnterminated = true;
        } else if (a == "--fail-handle-lock") {
            // Counted from 1. The initial 0 reaches the host when the option is not given, so it
            // is not accepted as a value here.
            o.failHandleLock = size_t(toInt(value(), a, 1, 1000000));
        } else if (a == "--fail-get-data") {
            o.failGetData = true;
        } else if (a == "--fail-get-text") {
            o.failGetText = true;
        } else if (a == "--fail-read") {
            o.failRead = size_t(toInt(value(), a, 1, 1000000));
        } else if (a == "--fail-write") {
            o.failWrite = size_t(toInt(value(), a, 1, 1000000));
        } else if (a == "--buffer-limit") {
            // 0 is a real limit here, unlike the initial -1. The upper bound is the largest 32-bit
            // int, the type toInt() returns.
            o.bufferLimit = toInt(value(), a, 0, 2147483647);
        } else if (a == "--platform") {
            o.platform = value();
        } else if (a == "--replay") {
            o.replay = QString::fromStdString(value());
        } else if (a == "--true-alpha") {
            o.trueAlpha = QString::fromStdString(value());
        } else if (a == "--screenshot-dir") {
            o.screenshots = QString::fromStdString(value());
        } else if (a == "--timeout") {
            o.timeout = toInt(value(), a, 0, 86400);
        } else if (a == "--out") {
            o.out = QString::fromStdString(value());
        } else if (a == "--expect-result") {
            o.expectResult = toInt(value(), a, -32768, 32767);
        } else {
            throw UsageError("unknown argument '" + a + "' (see --help)");
        }
    }
    if (o.module.empty())
        throw UsageError("--module PATH is required (see --help)");
    return o;
}

std::string resultText(int code)
{
    const char *name = hostErrorName(code);
    return std::to_string(code) + " (" + (name ? name : "unknown code") + ")";
}

std::string selectorName(int selector)
{
    switch (selector) {
    case kHostSelectorAbout: return "about";
    case kHostSelectorParameters: return "parameters";
    case kHostSelectorPrepare: return "prepare";
    case kHostSelectorStart: return "start";
    case kHostSelectorContinue: return "continue";
    case kHostSelectorFinish: return "finish";
    default: return "unknown";
    }
}

// Builds the document from the layer options, bottom layer first, and throws when an image or mask
// cannot be read or the sizes or target do not fit. The caller owns the result.
std::unique_ptr<Document> buildDocument(const Options &o)
{
    // Not an error yet: an about call needs no document, and run() refuses the missing one when
    // another selector is asked for.
    if (o.layers.empty())
        return nullptr;
    // The images are read before the document is made, because the first one may decide its size:
    // without --size a first image of 640 x 480 gives a document of 640 x 480.
    std::vector<QImage> images;
    for (const LayerOption &layer : o.layers) {
        QImage image = Document::loadImage(layer.file);
        if (image.isNull())
            throw FileError("cannot read the image of layer " + layer.name + ": " + layer.file.toStdString());
        images.push_back(image);
    }
    const int width = o.width ? o.width : images.front().width();
    const int height = o.height ? o.height : images.front().height();
    // toSize() has already bounded a size from --size, so this catches an image that is too large.
    // StandInHost::filterRecord() narrows the size to 16 bits and relies on it.
    if (width > 32767 || height > 32767)
        throw UsageError("the document is larger than 32767 pixels, which the host's records cannot carry");
    auto document = std::make_unique<Document>(width, height, o.depth);
    for (size_t i = 0; i < o.layers.size(); ++i) {
        // A copy, so that the loaded mask image goes to the document without changing the options.
        DocumentLayerSpec spec = o.layers[i].spec;
        if (!o.layers[i].maskFile.isEmpty()) {
            spec.maskImage = Document::loadImage(o.layers[i].maskFile);
            if (spec.maskImage.isNull())
                throw FileError("cannot read the mask of layer " + o.layers[i].name + ": "
                                + o.layers[i].maskFile.toStdString());
        }
        document->addLayer(o.layers[i].name, images[i], spec);
    }
    // Indexes start at 0, so with two layers the highest target is 1.
    if (o.target >= int(o.layers.size()))
        throw UsageError("--target " + std::to_string(o.target) + ": there are only "
                         + std::to_string(o.layers.size()) + " layers");
    document->setTarget(o.target, o.targetWhat);
    document->setLayerListGiven(o.layerList);
    return document;
}

// Saves a PNG whole or not at all: QSaveFile writes to a temporary file and puts it in the place
// of the target in commit(), so a failure leaves an earlier file as it was. Trouble goes to err
// and gives false, not an exception.
bool saveImage(const QImage &image, const QString &path, std::ostream &err)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        err << "corvane-host: cannot write " << path.toStdString() << ": " << file.errorString().toStdString() << "\n";
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        err << "corvane-host: cannot write " << path.toStdString() << ": " << writer.errorString().toStdString()
            << "\n";
        return false;
    }
    // Errors that show only when the data is flushed or renamed surface here, so a successful
    // write() is not yet a saved file.
    if (!file.commit()) {
        err << "corvane-host: cannot write " << path.toStdString() << ": " << file.errorString().toStdString() << "\n";
        return false;
    }
    return true;
}

// Tells three cases apart: no descriptor at all prints "none", a descriptor without the block
// prints "parM: none", and an empty block prints "parM: hex:".
void printBlock(std::ostream &out, const std::string &where, const std::optional<DescriptorItems> &items)
{
    if (!items) {
        out << where << ": none\n";
        return;
    }
    const auto block = Descriptors::item(*items, hostFourCC("parM"));
    out << where << " parM: " << (block ? hexOf(*block) : std::string("none")) << "\n";
}

// Handles the SIGALRM that run() arms. The signal may interrupt the program in the middle of an
// allocation or a stream's output, so the text is built in static and stack arrays and goes out
// through write().
extern "C" void watchdogExpired(int)
{
    static const char message[] = "corvane-host: the run took longer than --timeout: ended";
    ssize_t written = write(2, message, sizeof message - 1);
    // The replay's line, written digit by digit: nothing else is safe in a signal handler.
    int line = ReplayPlayer::playingLine();
    if (line > 0) {
        char text[32] = " at replay line ";
        int at = 16;
        char digits[12];
        int n = 0;
        for (; line > 0 && n < 11; line /= 10)
            digits[n++] = char('0' + line % 10);
        while (n > 0 && at < 30)
            text[at++] = digits[--n];
        written = write(2, text, size_t(at));
    }
    written = write(2, "\n", 1);
    (void)written;
    // Ends the process without running destructors or exit handlers, which must not run inside a
    // signal handler.
    _exit(kExitTimeout);
}

// The host's temporary folder, given to the module as TMPDIR; empty before the calls, and checked
// empty after each.
QString prepareTemporaryFolder(const QString &folder)
{
    // Removes what an earlier run left, contents included, then makes the folder again. With
    // --state the folder lasts between runs, so this is where it becomes empty.
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively())
        throw FileError("cannot empty the temporary folder " + folder.toStdString());
    if (!QDir().mkpath(folder))
        throw FileError("cannot make the temporary folder " + folder.toStdString());
    // Replaces a TMPDIR inherited from the caller. setenv copies the text, so the temporary byte
    // array need not outlive the line.
    setenv("TMPDIR", QFile::encodeName(folder).constData(), 1);
    return folder;
}

// The written matte against the true alpha, in 8-bit steps: the mean and largest difference and
// the share of pixels more than 10 % off.
void printMatteError(const Document &document, int target, const QString &trueAlpha, std::ostream &out)
{
    QImage truth = Document::loadImage(trueAlpha);
    if (truth.isNull())
        throw FileError("cannot read the true alpha " + trueAlpha.toStdString());
    // Both images are brought to 16-bit gray, so one comparison serves documents of 8 and 16 bits.
    truth = truth.convertToFormat(QImage::Format_Grayscale16);
    QImage written = document.maskImage(target);
    // Without a mask the matte is the layer's transparency: its alpha values are copied into a
    // gray image of the same size.
    if (written.isNull()) {
        const QImage layer = document.layerImage(target).convertToFormat(QImage::Format_RGBA64);
        written = QImage(layer.size(), QImage::Format_Grayscale16);
        for (int y = 0; y < layer.height(); ++y)
            for (int x = 0; x < layer.width(); ++x)
                reinterpret_cast<uint16_t *>(written.scanLine(y))[x] =
                    reinterpret_cast<const QRgba64 *>(layer.constScanLine(y))[x].alpha();
    }
    // The mask may come in another format, and the loop below reads its rows as 16-bit values.
    written = written.convertToFormat(QImage::Format_Grayscale16);
    // The loop takes its bounds from the true alpha alone, so unequal sizes would read outside the
    // other image.
    if (written.size() != truth.size())
        throw FileError("the true alpha " + trueAlpha.toStdString() + " is not the document's size");
    double sum = 0, largest = 0;
    size_t off = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x) {
            // Dividing by 257 turns 16-bit values into 8-bit steps, as 65535 / 257 is 255. A
            // written 32896 against a true 25700 differs by 7196, which is 28 steps.
            const double d = std::abs(double(reinterpret_cast<const uint16_t *>(written.constScanLine(y))[x])
                                      - double(reinterpret_cast<const uint16_t *>(truth.constScanLine(y))[x]))
                             / 257.0;
            sum += d;
            largest = std::max(largest, d);
            // 25.5 is 10 % of 255, and a difference of exactly that much does not count.
            off += d > 25.5 ? 1 : 0;
        }
    // Not zero, since an image that is not null has at least one pixel.
    const double pixels = double(truth.width()) * double(truth.height());
    char line[200];
    std::snprintf(line, sizeof line, "matte error: mean %.3f of 255, largest %.0f, %.3f %% of pixels off by more than 10 %%\n",
                  sum / pixels, largest, 100.0 * double(off) / pixels);
    out << line;
}

// One run from options to exit code. Trouble in the setup is thrown, while a failed module load or
// a result that breaks a rule is returned as a code. The order of the locals matters: they are
// destroyed in reverse, so the run's folder and the document outlive the session, which holds a
// plain pointer to the document.
int run(const Options &o, std::ostream &out, std::ostream &err)
{
    // Read before anything is set up, so a faulty script ends the run early. Without --replay the
    // script keeps no steps.
    ReplayScript script;
    if (!o.replay.isEmpty()) {
        QString why;
        if (!ReplayScript::load(o.replay, &script, &why))
            throw UsageError("--replay: " + why.toStdString());
    }
    // A given --timeout wins, even 0, which turns the watchdog off for a replay too. Otherwise a
    // replay gets 300 seconds and a run without one has no limit.
    const int timeout = o.timeout >= 0 ? o.timeout : o.replay.isEmpty() ? 0 : 300;
    // The watchdog's own clock, for the replay to keep inside.
    const QDeadlineTimer runDeadline = timeout > 0 ? QDeadlineTimer(qint64(timeout) * 1000) : QDeadlineTimer();
    // Armed before the module is loaded, so the time covers loading and setup as well as the
    // calls.
    if (timeout > 0) {
        std::signal(SIGALRM, &watchdogExpired);
        alarm(unsigned(timeout));
    }

    // The environment of the module's toolkit, set before anything of the toolkit starts.
    if (o.platform == "none")
        unsetenv("QT_QPA_PLATFORM");
    else
        setenv("QT_QPA_PLATFORM", o.platform.c_str(), 1);
    // Made absolute so that the paths handed on through the environment hold in whatever folder
    // they are used. config and registry keep their contents between runs; tmp is emptied below.
    if (!o.state.isEmpty()) {
        const QString state = QDir(o.state).absolutePath();
        for (const char *sub : {"config", "tmp", "registry"})
            if (!QDir().mkpath(state + QLatin1Char('/') + QLatin1String(sub)))
                throw FileError("cannot make the state folder " + state.toStdString());
        setenv("XDG_CONFIG_HOME", QFile::encodeName(state + QStringLiteral("/config")).constData(), 1);
    }
    // Without a state folder the temporary folder is one of the run's own.
    QTemporaryDir runFolder;
    // The run's own folder is made in any case but matters only without --state. It is made before
    // TMPDIR changes, so it lies in the caller's temporary folder, and it is removed when run()
    // returns.
    if (o.state.isEmpty() && !runFolder.isValid())
        throw FileError("cannot make a temporary folder: " + runFolder.errorString().toStdString());
    const QString base = o.state.isEmpty() ? runFolder.path() : QDir(o.state).absolutePath();
    const QString temporary = prepareTemporaryFolder(base + QStringLiteral("/tmp"));
    // The toolkit's runtime folder would otherwise be made inside the temporary folder.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Placed beside tmp, not in it, so that the toolkit's files there do not count as
        // something the module left. The folder is for the owner alone, as the runtime folder's
        // convention demands. One inherited from the caller is kept.
        const QString runtime = base + QStringLiteral("/run");
        if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw FileError("cannot make the runtime folder " + runtime.toStdString());
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    }

    std::unique_ptr<Document> document = buildDocument(o);
    // A single selector other than about is enough to need a document: "0,3" does, "0" does not.
    bool wantsDocument = false;
    for (int s : o.selectors)
        wantsDocument = wantsDocument || s != kHostSelectorAbout;
    if (wantsDocument && !document)
        throw UsageError("filter calls need a document: give at least one --layer");

    std::optional<DescriptorItems> played;
    if (!o.playAction.isEmpty()) {
        // Read before the module is loaded, so an unreadable action ends the run without a call.
        played = Descriptors::loadFile(o.playAction);
        if (!played)
            throw FileError("cannot read the action " + o.playAction.toStdString());
    }

    HostSession session;
    StandInHost &host = session.host();
    std::string error;
    // A refused module is an outcome, not an exception: the reason is printed and the run ends
    // before any option reaches the host.
    if (!session.loadModule(o.module, &error)) {
        err << "corvane-host: " << error << "\n";
        return kExitModule;
    }
    const ModuleResources &r = session.resources();
    out << "module: " << o.module << "\n";
    out << "menu: \"" << r.menuName << "\" in \"" << r.category << "\", entry point " << r.entryPoint << "\n";

    if (!o.state.isEmpty())
        host.descriptors().setStateFolder(QDir(o.state).absolutePath());
    // The entry is stored under the module's unique id, which is known only once its resources are
    // read. The registry line at the end of the run looks under the same id.
    if (!o.seed.empty()) {
        const std::vector<uint8_t> bytes = parseBlock(o.seed);
        host.descriptors().setRegistryEntry(r.uniqueId, {DescriptorItem{hostFourCC("parM"), Descriptors::kTypeData,
                                                                        bytes}});
    }
    for (const std::string &name : o.refused)
        host.basic().refuse(name);
    host.setWindowGiven(o.window);
    // Declared outside the block below because the window must last through the calls; its
    // destructor runs when run() returns.
    HostWindowProcess hostWindow;
    // A real window needs the xcb platform and a display to show it on. On other platforms the
    // module gets the token alone, with no native id.
    if (o.window && o.platform == "xcb" && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Starts this same program again as a child, whatever path it was called by.
        // runHostProgram() recognises the child's argument before it parses options.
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
    host.setPathUnterminated(o.pathUnterminated);
    host.memory().failHandleLock(o.failHandleLock);
    host.memory().setBufferLimit(o.bufferLimit);
    host.descriptors().failGetData(o.failGetData);
    host.descriptors().failGetText(o.failGetText);
    host.ports().failRead(o.failRead);
    host.ports().failWrite(o.failWrite);
    session.driver().setHelpButton(o.helpButton);
    // A person's questions are theirs to answer, unless a replay plays their part or the command
    // line says how to answer.
    session.driver().setAnswering(!script.steps.empty() || o.answerDialogs ? DialogDriver::Answering::All
                                  : o.helpButtonGiven                      ? DialogDriver::Answering::Help
                                                                           : DialogDriver::Answering::None);
    session.setTemporaryFolder(temporary);
    // A replay file without steps counts as no replay here and in the checks after a call, though
    // the default time limit still applies, as that depends on the option alone.
    if (!script.steps.empty()) {
        session.replay().setScript(script);
        session.replay().setScreenshotFolder(o.screenshots);
        // The replay gets what is left of the watchdog's time in milliseconds: after 4 seconds of
        // setup, 300 seconds leave 296000. Time already used up becomes 1 and not 0, because 0 is
        // what is passed when there is no limit.
        session.replay().setTimeLimit(timeout > 0 ? std::max<qint64>(1, runDeadline.remainingTime()) : 0);
    }
    session.setDocument(document.get());
    // Height comes before width here. toSize() keeps both from 0 to 32767, so the narrowing loses
    // nothing.
    session.setTileSize(int16_t(o.tileHeight), int16_t(o.tileWidth));
    session.setScripting(o.scripting);
    session.setPlayedAction(played);
    // --record-action turns recording on even with --no-scripting. The block is then saved but not
    // printed, since printing depends on scripting.
    session.setRecording(!o.recordAction.isEmpty() || o.scripting);
    // StandInHost::filterRecord() writes the RGB mode into the record, so a gray run has to change
    // it there.
    if (o.gray)
        session.setRecordEdit([](HostFilterRecord &record) { record.imageMode = 1; });

    if (document) {
        // The line is printed for any run with a document, but a disabled filter stops the run
        // only when a selector other than about is asked for and --force is not given.
        const bool enabled = r.enabledFor(!o.gray, o.depth);
        out << "enabled: " << (enabled ? "yes" : "no") << " for " << ModuleResources::modeName(!o.gray, o.depth)
            << "\n";
        if (!enabled && !o.force && wantsDocument) {
            err << "corvane-host: the filter is not enabled for " << ModuleResources::modeName(!o.gray, o.depth)
                << " documents (use --force to call it anyway)\n";
            return kExitExpectation;
        }
    }

    bool violated = false;
    bool replayFailed = false;
    // Stays empty when neither start nor about is called, and --expect-result then reports "no
    // call".
    std::optional<int> lastResult;
    bool succeeded = false;
    // The calls run in the order given and go on after an error or a violation. The flags above
    // gather the outcome, and the exit code is chosen after the last call.
    for (int selector : o.selectors) {
        const CallReport report = session.call(int16_t(selector));
        out << "call " << selector << " (" << selectorName(selector) << "): result ";
        // Compared with the value the result held before the call, so a module that sets nothing
        // is told apart from one that reports a code.
        if (report.result == report.resultBefore)
            out << "untouched\n";
        else
            out << resultText(report.result) << "\n";
        for (const DialogDriver::Seen &d : report.dialogs) {
            out << "dialog " << d.className.toStdString() << " \"" << d.title.toStdString() << "\" pressed \""
                << d.pressed.toStdString() << "\": " << d.labels.join(QStringLiteral(" | ")).toStdString() << "\n";
        }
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
        // The order of the tests matters. A failure with its own message comes first, then a
        // script that began but did not reach its end, then a start call in which it never began.
        // What remains of the started replays has finished. Calls without a replay print nothing
        // here.
        if (report.replayFailed) {
            out << "replay failed: " << report.replayError.toStdString() << "\n";
            replayFailed = true;
        } else if (report.replayStarted && !report.replayFinished) {
            out << "replay failed: the window closed before the script's end\n";
            replayFailed = true;
        } else if (selector == kHostSelectorStart && !script.steps.empty() && !report.replayStarted) {
            // The help dialog in its place, a failed read, no display: nothing of the script played.
            out << "replay failed: the window never opened\n";
            replayFailed = true;
        } else if (report.replayStarted) {
            out << "replay: finished\n";
        }
        for (const std::string &v : report.violations) {
            out << "violation: " << v << "\n";
            violated = true;
        }
        // The last start call decides: with the selectors 3,3 a failing second call clears the
        // success of the first, and no layers are saved.
        if (selector == kHostSelectorStart) {
            if (o.scripting)
                printBlock(out, "recorded", report.recorded);
            // Saved right after the call, and only if the call recorded something. A failed write
            // ends the run by an exception, so the remaining selectors are not called.
            if (!o.recordAction.isEmpty() && report.recorded
                && !Descriptors::saveFile(o.recordAction, *report.recorded))
                throw FileError("cannot write the action " + o.recordAction.toStdString());
            succeeded = report.result == kHostNoErr;
        }
        if (selector == kHostSelectorStart || selector == kHostSelectorAbout)
            lastResult = report.result == report.resultBefore ? report.resultBefore : report.result;
    }
    // Read after the last call, so it shows the entry as the module left it, or the seeded one if
    // it was not changed.
    printBlock(out, "registry", host.descriptors().registryEntry(r.uniqueId));
    out << "checks: " << (violated ? "violated" : "ok") << "\n";

    // Saving depends on the start call's result alone, so the layers are written even when a rule
    // was broken or the replay failed. A failed save returns before the other outcomes are looked
    // at.
    if (succeeded && document && !o.out.isEmpty() && !saveDocument(*document, o.out, out, err))
        return kExitFiles;
    if (succeeded && document && !o.trueAlpha.isEmpty())
        printMatteError(*document, o.target, o.trueAlpha, out);
    // One code has to stand for the whole run, so the order ranks the outcomes: a broken rule
    // hides a failed replay, and both hide an unexpected result. The printed lines still show
    // them.
    if (violated)
        return kExitViolation;
    if (replayFailed)
        return kExitReplay;
    // A missing result counts as a difference, so the expectation cannot be met by a run without a
    // start or about call.
    if (o.expectResult && (!lastResult || *lastResult != *o.expectResult)) {
        err << "corvane-host: expected result " << *o.expectResult << ", got "
            << (lastResult ? resultText(*lastResult) : std::string("no call")) << "\n";
        return kExitExpectation;
    }
    return kExitOk;
}

} // namespace

// Writes each layer, and its mask if it has one, as PNG files named after the layer, so the names
// must differ for each to keep its own files. It stops at the first failure; files saved before it
// stay, and the "saved:" lines tell which.
bool saveDocument(const Document &document, const QString &folder, std::ostream &out, std::ostream &err)
{
    if (!QDir().mkpath(folder)) {
        err << "corvane-host: cannot make the output folder " << folder.toStdString() << "\n";
        return false;
    }
    for (size_t i = 0; i < document.layerCount(); ++i) {
        const QString base = QDir(folder).filePath(QString::fromStdString(document.layer(int(i)).name));
        if (!saveImage(document.layerImage(int(i)), base + QStringLiteral(".png"), err))
            return false;
        out << "saved: " << (base + QStringLiteral(".png")).toStdString() << "\n";
        const QImage mask = document.maskImage(int(i));
        // A null image means the layer has no mask, which is not an error.
        if (mask.isNull())
            continue;
        if (!saveImage(mask, base + QStringLiteral(".mask.png"), err))
            return false;
        out << "saved: " << (base + QStringLiteral(".mask.png")).toStdString() << "\n";
    }
    return true;
}

// The program's entry point with its streams passed in. What run() and parse() throw ends here as
// one line on err and an exit code.
int runHostProgram(int argc, char **argv, std::ostream &out, std::ostream &err)
{
    // The child process that shows the host window comes in here. Its argument is not among the
    // options, so parse() would refuse it.
    if (argc == 2 && std::string(argv[1]) == HostWindowProcess::kServeArgument)
        return HostWindowProcess::serve(argc, argv);
    try {
        bool help = false;
        const Options options = parse(argc, argv, help);
        if (help) {
            out << kUsage;
            return kExitOk;
        }
        return run(options, out, err);
    } catch (const UsageError &e) {
        err << "corvane-host: " << e.what() << "\n";
        return kExitUsage;
    } catch (const FileError &e) {
        err << "corvane-host: " << e.what() << "\n";
        return kExitFiles;
    } catch (const std::invalid_argument &e) {
        // std::invalid_argument does not derive from UsageError but is treated as one: a value
        // that passed parse() and was refused further down is still a bad argument.
        err << "corvane-host: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception &e) {
        // Has to stay last, since the exceptions above derive from std::exception and would be
        // caught here first. Anything else that goes wrong ends with the code for files.
        err << "corvane-host: " << e.what() << "\n";
        return kExitFiles;
    }
}
