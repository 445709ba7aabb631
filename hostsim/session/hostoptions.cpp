/*
 * Turns the command line into a HostOptions in one pass from left to right, and holds the help
 * text. Small parsers check numbers, sizes and layer descriptions and throw a usageError on bad
 * text, which ends the parse. Repeating an option generally replaces its earlier value, while
 * --layer and --refuse-suite add to a list. Checks that need the whole line, the module path and
 * the clash of saved file names, wait until after the loop, so the order of options does not
 * matter to them.
 */
#include "hostoptions.h"

#include "hostprogramerror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

// A raw string: line breaks and backslashes reach the reader as typed, and a closing parenthesis
// followed directly by a double quote would end it. Defaults and ranges named here are plain text,
// so a change to the parser below has to be repeated by hand.
const char kHostUsage[] = R"(corvane-host: a stand-in host for filter modules on this platform.

Usage: corvane-host --module PATH [options]

Reads the module's property list and terminology from its file, decides whether the filter is
enabled for the document, loads the module and calls its entry point with the selectors in a host's
order. After every call it checks what a host would: every suite released, no buffer, handle or
descriptor left, host callbacks only on its own thread, its window enabled and activated again.
Dialogs the module shows are reported; they wait for the person at the screen unless a replay or
an option answers them. Links the module opens are captured and printed.

Document (for start calls), layers listed from the bottom up:
  --layer NAME=FILE[,mask|mask=FILE][,order=LETTERS][,locked][,at=TOP:LEFT]
                       a layer from a PNG or TIFF file; mask: a layer mask (a fixed pattern of
                       grays, or a gray image file); order: its composite channels, from r g b t
                       (its transparency, from the file's alpha) x (an unrelated channel), default
                       rgb; locked: not selectable; at: where the image's top-left pixel lies in
                       the document. NAME is a plain file name (no '/', not . or ..): --out saves
                       the layer as NAME.png. Items are split at commas; in NAME or a path \,
                       stands for a comma and \\ for a backslash (other backslashes are kept)
  --target INDEX[:WHAT] the targeted layer (default 0) and what of it: rgb (default), red, alpha,
                       mask or none. The editor's background is the layer listed next after the
                       target: layers before the target with none after it are refused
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
  --state DIR          registry entries and the module's settings live in DIR (the run's
                       temporary files in a folder corvane-host-run.* of its own inside it, removed
                       at the end of the run)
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
                       before; the run's temporary folder is removed, as on SIGINT and SIGTERM

Output:
  --out DIR            after a successful start call, save the layers as NAME.png and their masks
                       as NAME.mask.png (each written atomically)
  --true-alpha FILE    after a successful start call, compare the matte it wrote (to the target
                       layer's transparency or its mask) with this gray image of the true alpha
                       and print the error
  --expect-result N    exit 4 unless the last start or about call returned N

Input files are regular files (or links to one); path options take no empty value. The report
goes to standard output line by line as the run goes.

Exit codes: 0 done, 1 bad arguments, 2 the module cannot be read, checked or loaded,
3 a call broke a host's rule, 4 the result differs from --expect-result or the filter is disabled
for the document, 5 an input file cannot be read or an output file written, 6 the replay failed,
124 the run took longer than --timeout; SIGINT and SIGTERM end it as they would any program.
)";

namespace {

// Converts the whole text or throws; "12x" is refused because strtol stops at the x. As strtol
// does, it accepts leading blanks and a plus sign. The bounds are inclusive and must fit in an
// int, because the result is narrowed to one at the end.
int toInt(const std::string &text, const std::string &option, long lo, long hi)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number look bad.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it and leaves end at the terminator, so
    // it would otherwise pass as the number 0.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw usageError(option + ": '" + text + "' is not a number from " + std::to_string(lo) + " to "
                         + std::to_string(hi));
    return int(v);
}

// Splits at the first x, so "800x600" gives 800 and 600, while "800x600x2" fails because "600x2"
// is not a number. The lower bound comes from the caller: 1 for the document, 0 for the tile.
void toSize(const std::string &text, const std::string &option, int lo, int &width, int &height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        throw usageError(option + ": '" + text + "' is not WIDTHxHEIGHT");
    width = toInt(text.substr(0, x), option, lo, 32767);
    height = toInt(text.substr(x + 1), option, lo, 32767);
}

// An empty part in the middle is kept but one at the end is dropped: "2,,3" gives three parts,
// "2,3," gives two, and empty text gives none. Callers therefore test the number of parts before
// they index the result.
std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

// The items of a --layer value: split at its commas, where "\," is a comma inside an item and
// "\\" a backslash, so that any name or path can be written; any other backslash is kept as it is.
std::vector<std::string> splitLayerItems(const std::string &text)
{
    // Starts with one empty item, so the result is never empty and parseLayer can read parts[0]
    // without a test.
    std::vector<std::string> items(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The increment steps over the escaped character so that it is not examined again. The
        // text a\,b=f.png stays one item, a,b=f.png, while two backslashes before a comma give one
        // backslash and then a split. A backslash at the very end has nothing to escape and is
        // kept.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\\'))
            items.back() += text[++i];
        else if (c == ',')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

// A layer's name becomes the names of its saved files (NAME.png, NAME.mask.png) in the output
// folder, so it must be one plain file name there: nothing that reaches another folder, and no
// name the call would only fail to save after the user's work was done.
void checkLayerName(const std::string &name)
{
    // A copy for the error messages, in which control characters become question marks so that
    // they do not reach the terminal. The name itself is left unchanged.
    std::string shown = name;
    bool control = false;
    // Without the cast, bytes of UTF-8 letters would be negative where char is signed and would
    // count as control characters.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
            control = true;
        }
    const size_t longestFileName = 255; // NAME_MAX of the usual file systems, in bytes
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || control)
        throw usageError("--layer: '" + shown
                         + "' is not a layer name: a plain file name, without '/' or control "
                           "characters, not . or ..");
    // Measured with the longer of the two endings, whether or not the layer has a mask. That
    // ending takes 9 bytes, so a name of 246 bytes passes and one of 247 is refused.
    if (name.size() + std::strlen(".mask.png") > longestFileName)
        throw usageError("--layer: the name '" + shown + "' is too long for the file names of its layer");
}

// The first item must be NAME=FILE; the others may follow in any order. For example,
// bg=a.png,mask=m.png,at=10:-5 gives the name bg, the image a.png, a mask read from m.png, top 10
// and left -5.
LayerOption parseLayer(const std::string &text)
{
    LayerOption layer;
    const std::vector<std::string> parts = splitLayerItems(text);
    // The first equals sign divides the item, so a file path may contain further ones but a name
    // cannot. The tests after it refuse a missing sign, an empty name and an empty file.
    const size_t eq = parts[0].find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == parts[0].size())
        throw usageError("--layer: '" + text + "' is not NAME=FILE[,...]");
    layer.name = parts[0].substr(0, eq);
    checkLayerName(layer.name);
    layer.file = QString::fromStdString(parts[0].substr(eq + 1));
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        // The bare word is compared whole, so it does not catch mask=FILE, which has its own
        // branch. It also leaves maskFile alone, so a file given earlier in the same value stays.
        if (p == "mask") {
            layer.spec.mask = true;
        } else if (p.rfind("mask=", 0) == 0) {
            if (p.size() == 5)
                throw usageError("--layer " + layer.name + ": mask= needs a file");
            layer.spec.mask = true;
            layer.maskFile = QString::fromStdString(p.substr(5));
        } else if (p.rfind("order=", 0) == 0) {
            layer.spec.order = p.substr(6);
            // Checks the alphabet only: any sequence of the five letters passes, repeats included.
            if (layer.spec.order.empty() || layer.spec.order.find_first_not_of("rgbtx") != std::string::npos)
                throw usageError("--layer " + layer.name + ": order takes the letters r, g, b, t, x");
        } else if (p == "locked") {
            layer.spec.selectable = false;
        } else if (p.rfind("at=", 0) == 0) {
            const std::vector<std::string> at = split(p.substr(3), ':');
            // "5:" gives one part and is refused here; ":5" gives two parts, and toInt refuses the
            // empty first one. Negative numbers are allowed and put the image's corner above or
            // left of the document's.
            if (at.size() != 2)
                throw usageError("--layer " + layer.name + ": at takes TOP:LEFT");
            layer.spec.top = toInt(at[0], "--layer at", -32767, 32767);
            layer.spec.left = toInt(at[1], "--layer at", -32767, 32767);
        } else {
            // A comma that was not escaped usually ends up here: bg=a,b.png leaves b.png as an
            // item of its own. The message therefore explains how to write one.
            throw usageError("--layer " + layer.name + ": unknown item '" + p
                             + "' (a comma inside a name or path is written \\,)");
        }
    }
    return layer;
}

// Two layers saved under one file name would leave only the last one in the output folder.
void checkSavedNames(const std::vector<LayerOption> &layers)
{
    // One set covers images and masks together, because they can clash with each other: a layer a
    // with a mask and a layer named a.mask both want a.mask.png.
    std::set<std::string> files;
    for (const LayerOption &layer : layers) {
        std::vector<std::string> saved{layer.name + ".png"};
        if (layer.spec.mask)
            saved.push_back(layer.name + ".mask.png");
        for (const std::string &file : saved)
            if (!files.insert(file).second)
                throw usageError("--layer " + layer.name + ": another layer is also saved as " + file
                                 + " in --out: give the layers other names");
    }
}

} // namespace

// Returns the options, or throws a usageError at the first bad argument. When help comes back
// true, the result is incomplete and its module path may be empty, so the caller has to look at
// help first.
HostOptions parseHostOptions(int argc, char **argv, bool &help)
{
    HostOptions o;
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken as it stands even when it starts with a dash, which negative numbers need,
        // as in --expect-result -1.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw usageError(a + " needs a value");
            return argv[++i];
        };
        // An empty path would silently mean "not given", and the run would fall back to its
        // defaults (the user's own settings folder for --state).
        auto path = [&]() -> std::string {
            std::string v = value();
            if (v.empty())
                throw usageError(a + " needs a value, not an empty one");
            return v;
        };
        if (a == "--help" || a == "-h") {
            // Returns at once, so later arguments are not checked and no module is required. A bad
            // argument before it has already thrown.
            help = true;
            return o;
        } else if (a == "--module") {
            o.module = path();
        } else if (a == "--layer") {
            // Uses value() rather than path(), since parseLayer refuses an empty description
            // itself.
            o.layers.push_back(parseLayer(value()));
        } else if (a == "--target") {
            const std::vector<std::string> t = split(value(), ':');
            if (t.empty() || t.size() > 2)
                throw usageError("--target takes INDEX[:WHAT]");
            // The index is not compared with the number of layers here, because more --layer
            // options may still follow.
            o.target = toInt(t[0], "--target", 0, 1000);
            // With "1:mask" the index is 1 and the mask is targeted; with "1" alone targetWhat
            // keeps the value it had.
            if (t.size() == 2) {
                const std::string &w = t[1];
                if (w == "rgb")
                    o.targetWhat = Document::Target::RGB;
                else if (w == "red")
                    o.targetWhat = Document::Target::Red;
                else if (w == "alpha")
                    o.targetWhat = Document::Target::Alpha;
                else if (w == "mask")
                    o.targetWhat = Document::Target::Mask;
                else if (w == "none")
                    o.targetWhat = Document::Target::None;
                else
                    throw usageError("--target: WHAT is rgb, red, alpha, mask or none");
            }
        } else if (a == "--size") {
            toSize(value(), a, 1, o.width, o.height);
        } else if (a == "--depth") {
            o.depth = toInt(value(), a, 8, 16);
            // The range check lets 9 to 15 through, so they are refused here.
            if (o.depth != 8 && o.depth != 16)
                throw usageError("--depth takes 8 or 16");
        } else if (a == "--mode") {
            const std::string m = value();
            if (m != "rgb" && m != "gray")
                throw usageError("--mode takes rgb or gray");
            o.gray = m == "gray";
        } else if (a == "--tile") {
            toSize(value(), a, 0, o.tileWidth, o.tileHeight);
        } else if (a == "--no-layer-list") {
            o.layerList = false;
        } else if (a == "--selectors") {
            // Clears the list first, so the given selectors replace the default ones instead of
            // following them.
            o.selectors.clear();
            for (const std::string &s : split(value(), ','))
                o.selectors.push_back(toInt(s, a, -32768, 32767));
            // Reached with an empty list only when the value is empty text; an empty part between
            // commas has already failed in toInt.
            if (o.selectors.empty())
                throw usageError("--selectors needs at least one selector");
        } else if (a == "--about") {
            // Replaces the whole list, so of --about and --selectors the one given last decides.
            o.selectors = {kHostSelectorAbout};
        } else if (a == "--help-button") {
            const std::string b = value();
            // The stored texts are the ones DialogDriver compares with button texts, mnemonic mark
            // included. "Return" stands for the key press instead, and changing any of them here
            // alone would break the match.
            if (b == "ok")
                o.helpButton = QStringLiteral("&OK");
            else if (b == "help")
                o.helpButton = QStringLiteral("&Help");
            else if (b == "enter")
                o.helpButton = QStringLiteral("Return");
            else
                throw usageError("--help-button takes ok, help or enter");
            // Since ok is also the default, the text alone cannot show whether the option was
            // given; this flag does.
            o.helpButtonGiven = true;
        } else if (a == "--answer-dialogs") {
            o.answerDialogs = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--state") {
            o.state = QString::fromStdString(path());
        } else if (a == "--seed-parm") {
            // Kept as text; whether it is hex: or @FILE is not looked at here.
            o.seed = path();
        } else if (a == "--play-action") {
            o.playAction = QString::fromStdString(path());
        } else if (a == "--record-action") {
            o.recordAction = QString::fromStdString(path());
        } else if (a == "--no-scripting") {
            o.scripting = false;
        } else if (a == "--refuse-suite") {
            o.refused.push_back(value());
        } else if (a == "--no-window") {
            o.window = false;
        } else if (a == "--path-unterminated") {
            o.pathUnterminated = true;
        } else if (a == "--fail-handle-lock") {
            // Calls are counted from 1, so 0 is refused, as it is for --fail-read and
            // --fail-write.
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
            o.bufferLimit = toInt(value(), a, 0, 2147483647);
        } else if (a == "--platform") {
            // Not taken through path(), so an empty value is accepted, and "none" is stored like
            // any other name.
            o.platform = value();
        } else if (a == "--replay") {
            o.replay = QString::fromStdString(path());
        } else if (a == "--true-alpha") {
            o.trueAlpha = QString::fromStdString(path());
        } else if (a == "--screenshot-dir") {
            o.screenshots = QString::fromStdString(path());
        } else if (a == "--timeout") {
            // Seconds, from 0 up to one day.
            o.timeout = toInt(value(), a, 0, 86400);
        } else if (a == "--out") {
            o.out = QString::fromStdString(path());
        } else if (a == "--expect-result") {
            o.expectResult = toInt(value(), a, -32768, 32767);
        } else {
            throw usageError("unknown argument '" + a + "' (see --help)");
        }
    }
    // Checked after the loop because --module may stand anywhere on the line.
    if (o.module.empty())
        throw usageError("--module PATH is required (see --help)");
    // Names may repeat when nothing is saved, so they are compared only with --out. Here the list
    // of layers is complete, whichever side of --out they were given on.
    if (!o.out.isEmpty())
        checkSavedNames(o.layers);
    return o;
}
