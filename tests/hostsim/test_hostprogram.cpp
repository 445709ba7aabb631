// The stand-in host program as a user runs it, one process per call sequence: its command line,
// parameters kept in a state folder across processes, played and recorded actions, a machine
// without a display, the filter's enablement from its property list, who answers the module's
// dialogs, replays that cannot finish, strokes over a document larger than the view, and the
// module's export list.
#include "hostsim/core/document.h"
#include "hostsim/session/hostprogram.h"
#include "support/shellrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using HostRun = shell::Run;

// A display of the test's own (Xvfb) under a window manager that maps each new window only after a
// delay, or never: as a desktop's manager does, which reparents and decorates a window first, so
// that it is shown a while after the program asked. The manager speaks the X protocol itself over
// the server's socket (no X library is linked): it takes the root window's map requests and
// answers each with the map the program asked for.
class SlowDesktop {
public:
    // delayMs < 0: windows are never mapped.
    explicit SlowDesktop(int delayMs) : m_delayMs(delayMs)
    {
        if (startServer() && connectManager())
            m_manager = std::thread([this] { manage(); });
    }
    ~SlowDesktop()
    {
        m_stop = true;
        if (m_manager.joinable())
            m_manager.join();
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
    }
    SlowDesktop(const SlowDesktop &) = delete;
    SlowDesktop &operator=(const SlowDesktop &) = delete;

    bool ready() const { return m_manager.joinable(); }
    std::string display() const { return ":" + std::to_string(m_display); }
    std::string error;

private:
    static void put16(std::vector<uint8_t> &b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    static void put32(std::vector<uint8_t> &b, uint32_t v)
    {
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    static uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

    bool fail(const std::string &why)
    {
        error = why;
        return false;
    }
    bool readAll(uint8_t *into, size_t size)
    {
        for (size_t got = 0; got < size;) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            const ssize_t n = ::read(m_socket, into + got, size - got);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }
    bool send(const std::vector<uint8_t> &request)
    {
        return ::write(m_socket, request.data(), request.size()) == ssize_t(request.size());
    }

    bool startServer()
    {
        int answer[2];
        if (::pipe(answer) != 0)
            return fail("no pipe");
        m_server = ::fork();
        if (m_server == 0) {
            ::close(answer[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(answer[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(answer[1]);
        std::string line;
        char c;
        pollfd p{answer[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(answer[0], &c, 1) == 1)
            line += c;
        ::close(answer[0]);
        if (line.find('\n') == std::string::npos)
            return fail("no Xvfb to start (scripts/install-deps.sh installs it)");
        m_display = std::stoi(line);
        return true;
    }

    bool connectManager()
    {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(m_display);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            // The server's abstract socket of the same name.
            std::memmove(address.sun_path + 1, address.sun_path, path.size());
            address.sun_path[0] = '\0';
            if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&address),
                          socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size()))
                != 0)
                return fail("cannot connect to the display " + display());
        }
        // Little-endian, protocol 11.0, no authorization (the server was started without).
        std::vector<uint8_t> setup{'l', 0};
        put16(setup, 11);
        put16(setup, 0);
        put32(setup, 0);
        put16(setup, 0);
        if (!send(setup))
            return fail("cannot talk to the display");
        uint8_t head[8];
        if (!readAll(head, sizeof head) || head[0] != 1)
            return fail("the display refused the window manager");
        std::vector<uint8_t> data(size_t(head[6] | head[7] << 8) * 4);
        if (!readAll(data.data(), data.size()) || data.size() < 40)
            return fail("no setup from the display");
        // After the fixed part: the vendor's name padded to 4 bytes, the pixmap formats (8 bytes
        // each), then the first screen, whose first word is its root window.
        const size_t vendor = size_t(data[16] | data[17] << 8), formats = data[21];
        const size_t at = 32 + (vendor + 3) / 4 * 4 + 8 * formats;
        if (at + 4 > data.size())
            return fail("a setup without a screen");
        m_root = get32(&data[at]);
        // ChangeWindowAttributes of the root: its event mask to SubstructureRedirect, then
        // GetInputFocus, whose reply (rather than an error) says the redirection was taken.
        std::vector<uint8_t> redirect{2, 0};
        put16(redirect, 4);
        put32(redirect, m_root);
        put32(redirect, 0x800);
        put32(redirect, 0x100000);
        std::vector<uint8_t> roundTrip{43, 0};
        put16(roundTrip, 1);
        uint8_t reply[32];
        if (!send(redirect) || !send(roundTrip) || !readAll(reply, sizeof reply) || reply[0] != 1)
            return fail("the display has a window manager already");
        return true;
    }

    void manage()
    {
        std::vector<std::pair<std::chrono::steady_clock::time_point, uint32_t>> pending;
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                uint8_t event[32];
                if (!readAll(event, sizeof event))
                    return;
                // MapRequest; everything else (a refused configure, an error) is let be.
                if ((event[0] & 0x7f) == 20 && m_delayMs >= 0)
                    pending.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_delayMs),
                                         get32(&event[8]));
            }
            for (auto it = pending.begin(); it != pending.end();) {
                if (std::chrono::steady_clock::now() < it->first) {
                    ++it;
                    continue;
                }
                std::vector<uint8_t> map{8, 0};
                put16(map, 2);
                put32(map, it->second);
                send(map);
                it = pending.erase(it);
            }
        }
    }

    const int m_delayMs;
    pid_t m_server = -1;
    int m_display = -1;
    int m_socket = -1;
    uint32_t m_root = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_manager;
};

HostRun host(const std::string &arguments, const std::string &environment = std::string())
{
    return shell::run(environment + " " + shell::quoted(CORVANE_HOST_PATH) + " " + arguments);
}

class HostProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QImage image(32, 20, QImage::Format_ARGB32);
        image.fill(qRgba(30, 140, 220, 255));
        photo = folder.filePath(QStringLiteral("photo.png")).toStdString();
        ASSERT_TRUE(image.save(QString::fromStdString(photo)));
        // The user closes the editor at once.
        cancel = folder.filePath(QStringLiteral("cancel.replay")).toStdString();
        QFile script(QString::fromStdString(cancel));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("wait-window MainWindow\nclose\n");
    }
    std::string path(const char *name) const { return folder.filePath(QString::fromLatin1(name)).toStdString(); }
    std::string module() const { return "--module " + shell::quoted(CORVANE_MODULE_PATH); }
    // A suitable document: one layer with a mask, its colours targeted.
    std::string editable() const
    {
        return module() + " --layer photo=" + shell::quoted(photo) + ",mask --target 0:rgb";
    }
    // The same; the editor is closed.
    std::string suitable() const { return editable() + " --replay " + shell::quoted(cancel); }
    // A replay script of the text, in the test's folder.
    std::string script(const std::string &name, const std::string &text) const
    {
        const std::string file = path(name.c_str());
        QFile out(QString::fromStdString(file));
        if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), qint64(text.size())) != qint64(text.size()))
            ADD_FAILURE() << "cannot write " << file;
        return shell::quoted(file);
    }

    QTemporaryDir folder;
    std::string photo;
    std::string cancel;
};

TEST_F(HostProgram, CommandLineErrorsAreReportedNotCrashed)
{
    const HostRun help = host("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Usage: corvane-host --module PATH"), std::string::npos);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);

    const struct {
        std::string arguments;
        int exit;
        const char *message;
    } rows[] = {
        {"", 1, "--module PATH is required"},
        {module() + " --bogus", 1, "unknown argument '--bogus'"},
        {module() + " --depth 12", 1, "--depth takes 8 or 16"},
        {module() + " --tile 256", 1, "is not WIDTHxHEIGHT"},
        {module() + " --layer photo", 1, "is not NAME=FILE"},
        {module() + " --layer p=" + shell::quoted(photo) + ",order=rgq", 1, "order takes the letters"},
        {module() + " --layer p=" + shell::quoted(photo) + " --target 3", 1, "there are only 1 layers"},
        {module() + " --layer p=" + shell::quoted(photo) + " --seed-parm hex:abc", 1, "even number"},
        {module() + " --selectors 3", 1, "filter calls need a document"},
        {module() + " --layer p=" + shell::quoted(path("missing.png")), 5, "cannot read the image of layer p"},
        {module() + " --about --play-action " + shell::quoted(path("missing.action")), 5, "cannot read the action"},
        {"--module " + shell::quoted(photo) + " --about", 2, "is not a 64-bit little-endian ELF file"},
        {"--module " + shell::quoted(path("missing.so")) + " --about", 2, "cannot open"},
    };
    for (const auto &row : rows) {
        const HostRun run = host(row.arguments);
        EXPECT_EQ(run.exit, row.exit) << row.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(row.message), std::string::npos) << row.arguments << "\n" << run.out;
    }
}

TEST_F(HostProgram, ParametersSurviveAcrossProcessesByteForByte)
{
    const std::string state = " --state " + shell::quoted(path("state"));
    const std::string block = "hex:00700061720000004d00"; // NUL bytes inside and at the end
    const HostRun first = host(suitable() + state + " --seed-parm " + block);
    ASSERT_EQ(first.exit, 0) << first.out;
    EXPECT_NE(first.out.find("call 3 (start): result -128 (cancelled)"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("recorded parM: " + block), std::string::npos) << first.out;

    // A new host process with the same state folder finds the block the first one stored.
    const HostRun second = host(suitable() + state);
    ASSERT_EQ(second.exit, 0) << second.out;
    EXPECT_NE(second.out.find("recorded parM: " + block), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("registry parM: " + block), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("checks: ok"), std::string::npos) << second.out;
}

TEST_F(HostProgram, PlayedActionWinsOverTheRegistry)
{
    const std::string action = path("recorded.action");
    const HostRun record = host(suitable() + " --state " + shell::quoted(path("a"))
                                + " --seed-parm hex:0a0b00 --record-action " + shell::quoted(action));
    ASSERT_EQ(record.exit, 0) << record.out;

    const HostRun play = host(suitable() + " --state " + shell::quoted(path("b"))
                              + " --seed-parm hex:ffff --play-action " + shell::quoted(action));
    ASSERT_EQ(play.exit, 0) << play.out;
    EXPECT_NE(play.out.find("recorded parM: hex:0a0b00"), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("registry parM: hex:0a0b00"), std::string::npos) << play.out;
}

// Without a display the start call ends with the no-display result, whether the toolkit's
// platform is left to choose (none) or names a display platform whose display is not there.
TEST_F(HostProgram, NoDisplayIsAnErrorNotAnAbort)
{
    for (const char *platform : {"none", "xcb"}) {
        SCOPED_TRACE(platform);
        const HostRun run =
            host(editable() + " --platform " + platform + " --selectors 3", "env -u DISPLAY -u WAYLAND_DISPLAY");
        EXPECT_EQ(run.exit, 0) << run.out;
        EXPECT_NE(run.out.find("call 3 (start): result -3 (no display)"), std::string::npos) << run.out;
    }
}

// On a desktop the host's own window is shown when the window manager has done with it, a while
// after the host asked: the host waits for it, and says so when it never comes.
TEST_F(HostProgram, HostWindowWaitsForTheWindowManager)
{
    const struct {
        int delayMs;
        const char *present;
        const char *absent;
    } rows[] = {
        {400, "host window: 0x", "no host window"},
        {-1, "no host window on the display: the host window was not shown on the display within", "host window: 0x"},
    };
    for (const auto &row : rows) {
        SlowDesktop desktop(row.delayMs);
        if (!desktop.ready())
            GTEST_SKIP() << desktop.error;
        // The prepare call alone: the host's window comes up before any call, and this one shows
        // nothing of the module's.
        const HostRun run = host("--timeout 60 " + module() + " --layer photo=" + shell::quoted(photo)
                                     + " --selectors 2 --platform xcb",
                                 "env DISPLAY=" + desktop.display() + " XAUTHORITY=/nonexistent");
        EXPECT_EQ(run.exit, 0) << row.delayMs << "\n" << run.out;
        EXPECT_NE(run.out.find(row.present), std::string::npos) << row.delayMs << "\n" << run.out;
        EXPECT_EQ(run.out.find(row.absent), std::string::npos) << row.delayMs << "\n" << run.out;
        EXPECT_NE(run.out.find("call 2 (prepare): result untouched"), std::string::npos) << run.out;
    }
}

TEST_F(HostProgram, PropertyListDecidesWhetherTheFilterIsEnabled)
{
    const HostRun gray = host(suitable() + " --mode gray");
    EXPECT_EQ(gray.exit, 4) << gray.out;
    EXPECT_NE(gray.out.find("enabled: no for GrayscaleMode"), std::string::npos) << gray.out;
    EXPECT_EQ(gray.out.find("call 3"), std::string::npos) << "a disabled filter is not called";

    const HostRun deep = host(suitable() + " --depth 16 --selectors 3 --expect-result -128");
    EXPECT_EQ(deep.exit, 0) << deep.out;
    EXPECT_NE(deep.out.find("enabled: yes for RGB48Mode"), std::string::npos) << deep.out;

    const HostRun expected = host(suitable() + " --selectors 3 --expect-result 0");
    EXPECT_EQ(expected.exit, 4) << expected.out;
}

TEST_F(HostProgram, NothingIsSavedWhenTheCallFails)
{
    const std::string out = path("out");
    const HostRun run = host(suitable() + " --out " + shell::quoted(out));
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_FALSE(QDir(QString::fromStdString(out)).exists());
}

TEST_F(HostProgram, HelpDialogAndItsLinkAreReported)
{
    const HostRun run = host(module() + " --layer photo=" + shell::quoted(photo) + " --help-button help --selectors 3");
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("dialog HelpDialog \"Corvane\" pressed \"&Help\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Help/index.html?context=corvane1&topic=applying_corvane"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("result -128 (cancelled)"), std::string::npos) << run.out;
}

// A person's questions wait for the person: only a replay, or an option that says how, answers
// them. A question that waits is seen here as the watchdog ending the run.
TEST_F(HostProgram, DialogsWaitForAPersonUnlessTheRunAnswersThem)
{
    const std::string unsuitable = module() + " --layer photo=" + shell::quoted(photo) + " --selectors 3";
    const std::string unreadable = editable() + " --fail-read 1 --selectors 3";
    const struct {
        std::string arguments;
        int exit;
        const char *message;
    } rows[] = {
        {unsuitable + " --timeout 3", 124, "the run took longer than --timeout"},
        // The help button answers the help dialog, and no other question.
        {unreadable + " --help-button ok --timeout 3", 124, "the run took longer than --timeout"},
        {unsuitable + " --help-button ok", 0, "dialog HelpDialog \"Corvane\" pressed \"&OK\""},
        {unreadable + " --answer-dialogs", 0,
         "dialog QMessageBox \"Corvane\" pressed \"OK\": Reading the layer from the host failed"},
        {module() + " --about --answer-dialogs", 0, "dialog AboutDialog \"About Corvane v1.0.1\" pressed \"OK\""},
    };
    for (const auto &row : rows) {
        const HostRun run = host("--timeout 20 " + row.arguments);
        EXPECT_EQ(run.exit, row.exit) << row.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(row.message), std::string::npos) << row.arguments << "\n" << run.out;
    }
}

// A replay that cannot play to its end fails at once and says why, long before the watchdog
// (which would end these runs with 124 after their --timeout).
TEST_F(HostProgram, ReplaysThatCannotFinishFailAtOnce)
{
    const std::string unsuitable = module() + " --layer photo=" + shell::quoted(photo) + " --selectors 3";
    const struct {
        std::string arguments;
        std::string script;
        int exit;
        const char *message;
    } rows[] = {
        // Nothing to play: refused as the script is read.
        {editable(), "# only a comment\n\n", 1, "--replay: the script has no step"},
        {editable(), "answer yes\n", 1, "the script has no step to play, only answers"},
        {editable(), "wait-window\nzoom fit\n", 6, "replay failed: the script ended with the window open"},
        // Done on a partial trimap, and the question answered No: the window stays.
        {editable(), "wait-window\nzoom fit\nbrush paint_foreground\nstroke 16,10\nwait-idle\nanswer no\ndone\n", 6,
         "replay failed: the script ended with the window open"},
        // A step after the one that closed the window.
        {editable(), "wait-window\nclose\nzoom fit\n", 6,
         "replay failed: line 3: the window closed at line 2, and no step can follow"},
        {editable(), "wait-window\naction settings\nclose\n", 6,
         "replay failed: line 2: settings opened a menu, which a replay cannot choose from"},
        {editable(), "wait-window\nzoom fit\nstroke 10,5 40,5\nclose\n", 6,
         "replay failed: line 3: the point 40,5 lies outside the 32x20 document"},
        // The editor never opens: the help dialog comes instead, or reading the layer fails.
        {unsuitable, "wait-window\nclose\n", 6, "replay failed: the window never opened"},
        {editable() + " --fail-read 1", "wait-window\nclose\n", 6, "replay failed: the window never opened"},
        // Undo stays disabled with nothing to undo: the step waits as long as the run's time
        // limit allows, and fails just before it, with its line.
        {editable() + " --timeout 5", "wait-window\naction undo\nclose\n", 6, "replay failed: line 2: timed out after"},
    };
    int n = 0;
    for (const auto &row : rows) {
        const std::string file = script("row" + std::to_string(++n) + ".replay", row.script);
        const HostRun run = host("--timeout 20 " + row.arguments + " --replay " + file);
        EXPECT_EQ(run.exit, row.exit) << row.script << "\n" << run.out;
        EXPECT_NE(run.out.find(row.message), std::string::npos) << row.script << "\n" << run.out;
        EXPECT_EQ(run.out.find("took longer than --timeout"), std::string::npos) << row.script << "\n" << run.out;
        EXPECT_EQ(run.out.find("saved:"), std::string::npos) << row.script << "\n" << run.out;
    }
}

// At its smallest zoom the view shows a tenth of the document's pixels across, so a document
// wider than about 7,800 pixels does not fit: strokes at its far ends, and one across it, scroll
// the view and land where the script puts them.
TEST_F(HostProgram, StrokesOnADocumentWiderThanTheViewLandWhereTheyLie)
{
    QImage wide(9000, 300, QImage::Format_RGB32);
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            wide.setPixel(x, y, qRgb(x * 255 / wide.width(), y * 255 / wide.height(), 120));
    const std::string picture = path("wide.png");
    ASSERT_TRUE(wide.save(QString::fromStdString(picture)));
    // Only foreground: the partial result, once asked for, is the painting itself. A pixel of the
    // view is ten of the document's: the brush is wider than that.
    const std::string replay = script("wide.replay",
                                      "wait-window\nzoom fit\nbrush paint_foreground\nsize 40\n"
                                      "stroke 8990,290\nstroke 8,8\nstroke 100,150 8900,150\n"
                                      "answer yes\ndone\n");
    const std::string out = path("wide-out");
    const HostRun run = host(module() + " --layer wide=" + shell::quoted(picture) + ",mask --target 0:rgb --replay "
                             + replay + " --out " + shell::quoted(out) + " --timeout 120");
    ASSERT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("call 3 (start): result 0 (done)"), std::string::npos) << run.out;
    const QImage mask(QString::fromStdString(out) + "/wide.mask.png");
    ASSERT_EQ(mask.size(), wide.size()) << run.out;
    const struct {
        QPoint at;
        bool painted;
    } points[] = {{{8990, 290}, true}, {{8, 8}, true},      {{100, 150}, true},  {{4500, 150}, true},
                  {{8900, 150}, true}, {{8990, 10}, false}, {{4500, 60}, false}, {{8, 290}, false}};
    for (const auto &p : points)
        EXPECT_EQ(qGray(mask.pixel(p.at)), p.painted ? 255 : 0) << p.at.x() << "," << p.at.y();
}

TEST_F(HostProgram, SavesLayersAndMasksAtomically)
{
    Document document(6, 4, 16);
    QImage image(6, 4, QImage::Format_RGBA64);
    image.fill(QColor(10, 200, 90));
    DocumentLayerSpec withMask;
    withMask.mask = true;
    document.addLayer("photo", image, withMask);
    document.addLayer("plain", image);
    const QString out = QString::fromStdString(path("saved"));
    std::ostringstream log, errors;
    ASSERT_TRUE(saveDocument(document, out, log, errors)) << errors.str();
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"photo.mask.png", "photo.png", "plain.png"}));
    EXPECT_EQ(QImage(out + "/photo.png").convertToFormat(QImage::Format_RGBA64),
              document.layerImage(0).convertToFormat(QImage::Format_RGBA64));
    EXPECT_EQ(QImage(out + "/photo.mask.png").convertToFormat(QImage::Format_Grayscale16), document.maskImage(0));

    // A folder that cannot be made: a message, no crash.
    QFile blocker(QString::fromStdString(path("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::ostringstream none, why;
    EXPECT_FALSE(saveDocument(document, blocker.fileName() + "/sub", none, why));
    EXPECT_NE(why.str().find("cannot make the output folder"), std::string::npos);
}

// A user's scratch folder with things of theirs that no run may touch: precious/keep.txt, a state
// folder whose tmp is a link to precious, a home folder with a tmp of its own, a FIFO, a picture
// with a comma in its name; and the system's temporary folder of the runs, which must hold nothing
// after a run however it ended.
class HostProgramFiles : public HostProgram {
protected:
    void SetUp() override
    {
        HostProgram::SetUp();
        for (const char *sub : {"state", "systmp", "out"})
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(sub))));
        makeTheUsersFiles();
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(photo), QString::fromStdString(path("a,b.png"))));
        QImage white(32, 20, QImage::Format_Grayscale8), black(32, 20, QImage::Format_Grayscale8);
        white.fill(255);
        black.fill(0);
        ASSERT_TRUE(white.save(QString::fromStdString(path("white.png"))));
        ASSERT_TRUE(black.save(QString::fromStdString(path("black.png"))));
        // The whole layer painted sure foreground: the written matte is opaque everywhere.
        writeScript("foreground.replay",
                    "wait-window MainWindow 60\nbrush paint_foreground\nsize 200\n"
                    "stroke 16,10 17,10\nwait-idle\ndone\n");
        // A step that waits far longer than any row lets the run go on.
        writeScript("hang.replay", "wait-window NoSuchWindow 60\n");
    }
    // Made again after a row that lost them, so that every row is judged on its own.
    void makeTheUsersFiles() const
    {
        for (const char *sub : {"precious", "home/tmp"})
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(sub))));
        for (const char *keep : {"precious/keep.txt", "home/tmp/keep.txt"}) {
            QFile file(QString::fromStdString(path(keep)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("mine\n");
        }
        if (!QFileInfo(QString::fromStdString(path("state/tmp"))).isSymLink()) {
            QDir(QString::fromStdString(path("state/tmp"))).removeRecursively();
            ASSERT_EQ(symlink("../precious", path("state/tmp").c_str()), 0);
        }
    }
    void writeScript(const char *name, const char *text) const
    {
        QFile script(QString::fromStdString(path(name)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(text);
    }
    std::string quotedPath(const char *name) const { return shell::quoted(path(name)); }
    // Entries of a folder of the scratch whose names start with the prefix.
    QStringList entries(const char *sub, const QString &prefix) const
    {
        return QDir(QString::fromStdString(path(sub)))
            .entryList({prefix + QLatin1Char('*')},
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

TEST_F(HostProgramFiles, TouchesOnlyWhatItMakesAndEndsCleanly)
{
    const std::string m = module(), picture = shell::quoted(photo), out = " --out " + quotedPath("out");
    const std::string cancelled = m + " --layer photo=" + picture + ",mask --replay " + shell::quoted(cancel);
    const std::string hanging =
        m + " --layer photo=" + picture + ",mask --selectors 3 --replay " + quotedPath("hang.replay");
    const std::string opaque = m + " --selectors 3 --replay " + quotedPath("foreground.replay") + " --true-alpha "
        + quotedPath("white.png") + " --layer photo=" + picture;
    const struct {
        const char *what;
        std::string arguments;
        std::string before; // a command the host runs under (a timeout that signals it)
        int exit;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
        std::vector<const char *> absent; // paths in the scratch folder no run may leave
        bool runFolderMayRemain = false; // in the state folder, after a SIGKILL
    } rows[] = {
        {"state folder whose tmp links elsewhere",
         cancelled + " --state " + quotedPath("state"),
         "",
         0,
         {"call 3 (start): result -128 (cancelled)", "checks: ok"},
         {},
         {}},
        {"state folder with a tmp of the user's",
         cancelled + " --state " + quotedPath("home"),
         "",
         0,
         {"checks: ok"},
         {},
         {}},
        {"empty state", cancelled + " --state ''", "", 1, {"--state needs a value, not an empty one"}, {"call "}, {}},
        {"empty out", cancelled + " --out ''", "", 1, {"--out needs a value"}, {"call "}, {}},
        {"empty seed", cancelled + " --seed-parm ''", "", 1, {"--seed-parm needs a value"}, {"call "}, {}},
        {"layer name leaving the output folder",
         m + " --layer ../escaped=" + picture + ",mask --selectors 2" + out,
         "",
         1,
         {"'../escaped' is not a layer name"},
         {"call "},
         {"escaped.png", "out/escaped.png"}},
        {"layer name with a folder",
         cancelled + " --layer sub/x=" + picture + out,
         "",
         1,
         {"'sub/x' is not a layer name"},
         {"call "},
         {"out/sub"}},
        {"layer name with a control character",
         m + " --layer 'a\tb=" + photo + "' --selectors 2",
         "",
         1,
         {"'a?b' is not a layer name"},
         {"call "},
         {}},
        {"two layers saved as one file",
         m + " --layer p=" + picture + " --layer p=" + picture + " --selectors 2" + out,
         "",
         1,
         {"another layer is also saved as p.png"},
         {"call "},
         {}},
        {"comma in a path, escaped",
         m + " --layer 'photo=" + path("a\\,b.png") + ",mask' --selectors 2",
         "",
         0,
         {"call 2 (prepare): result untouched"},
         {},
         {}},
        {"comma in a path, not escaped",
         m + " --layer 'photo=" + path("a,b.png") + ",mask' --selectors 2",
         "",
         1,
         {"unknown item 'b.png'", "written \\,"},
         {"call "},
         {}},
        {"FIFO as the layer's file",
         m + " --layer p=" + quotedPath("fifo") + " --timeout 10",
         "",
         5,
         {"cannot read the image of layer p: " + path("fifo") + " is not a regular file"},
         {"call "},
         {}},
        {"FIFO as the mask's file",
         m + " --layer p=" + picture + ",mask=" + quotedPath("fifo") + " --timeout 10",
         "",
         5,
         {"cannot read the mask of layer p: " + path("fifo") + " is not a regular file"},
         {"call "},
         {}},
        {"empty mask file",
         m + " --layer p=" + picture + ",mask= --selectors 2",
         "",
         1,
         {"mask= needs a file"},
         {"call "},
         {}},
        {"layer listed before the target",
         m + " --layer bg=" + picture + " --layer photo=" + picture + ",mask --target 1 --selectors 2",
         "",
         1,
         {"--layer bg lies below the target layer photo"},
         {"call "},
         {}},
        {"layers below and above the target",
         m + " --layer under=" + picture + " --layer photo=" + picture + ",mask --layer bg=" + picture
             + " --target 1 --selectors 2",
         "",
         0,
         {"call 2 (prepare): result untouched"},
         {},
         {}},
        {"target given before the layers",
         m + " --target 0 --layer photo=" + picture + ",mask --layer bg=" + picture + " --selectors 2",
         "",
         0,
         {"call 2 (prepare): result untouched"},
         {},
         {}},
        // The written matte is opaque, the mask black: only the channel the call wrote matches.
        {"matte in the layer's transparency",
         opaque + ",order=rgbt,mask=" + quotedPath("black.png"),
         "",
         0,
         {"call 3 (start): result 0 (done)", "matte error: mean 0.000 of 255, largest 0,"},
         {},
         {}},
        {"matte in the mask",
         opaque + ",mask=" + quotedPath("black.png"),
         "",
         0,
         {"call 3 (start): result 0 (done)", "matte error: mean 0.000 of 255, largest 0,"},
         {},
         {}},
        // A run ended from outside has shown its report up to there and says where it was.
        // Without a replay the editor waits for a person; a replay's own steps give up before the
        // watchdog.
        {"watchdog",
         m + " --layer photo=" + picture + ",mask --selectors 3 --timeout 2",
         "",
         124,
         {"enabled: yes for RGBMode", "took longer than --timeout: ended in call 3 (start)"},
         {},
         {}},
        {"SIGTERM",
         hanging + " --state " + quotedPath("state"),
         "timeout --preserve-status -s TERM 3",
         128 + SIGTERM,
         {"enabled: yes for RGBMode", "terminated (SIGTERM) in call 3 (start)"},
         {},
         {}},
        // Nothing can clean up after SIGKILL: with a state folder nothing was made elsewhere.
        {"SIGKILL with a state folder",
         hanging + " --state " + quotedPath("state"),
         "timeout -s KILL 3",
         128 + SIGKILL,
         {"enabled: yes for RGBMode"},
         {},
         {},
         true},
    };
    const std::string environment = "env TMPDIR=" + quotedPath("systmp") + " XDG_CONFIG_HOME=" + quotedPath("config");
    for (const auto &row : rows) {
        const HostRun run = host(row.arguments, environment + " " + row.before);
        EXPECT_EQ(run.exit, row.exit) << row.what << "\n" << run.out;
        for (const std::string &text : row.shown)
            EXPECT_NE(run.out.find(text), std::string::npos) << row.what << ": no '" << text << "'\n" << run.out;
        for (const std::string &text : row.notShown)
            EXPECT_EQ(run.out.find(text), std::string::npos) << row.what << ": '" << text << "'\n" << run.out;
        for (const char *absent : row.absent)
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path(absent)))) << row.what << ": " << absent;
        for (const char *keep : {"precious/keep.txt", "home/tmp/keep.txt"})
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path(keep)))) << row.what << ": " << keep << " gone";
        EXPECT_TRUE(QFileInfo(QString::fromStdString(path("state/tmp"))).isSymLink()) << row.what;
        const QStringList left = entries("systmp", QString());
        EXPECT_TRUE(left.isEmpty()) << row.what << ": left in the system's temporary folder: "
                                    << left.join(QStringLiteral(", ")).toStdString();
        const QStringList runFolders = entries("state", QStringLiteral("corvane-host-run."));
        EXPECT_TRUE(row.runFolderMayRemain || runFolders.isEmpty())
            << row.what << ": left in the state folder: " << runFolders.join(QStringLiteral(", ")).toStdString();
        makeTheUsersFiles();
        for (const QString &name : left)
            QDir(QString::fromStdString(path("systmp")) + QLatin1Char('/') + name).removeRecursively();
        for (const QString &name : runFolders)
            QDir(QString::fromStdString(path("state")) + QLatin1Char('/') + name).removeRecursively();
    }
}

TEST(ModuleExports, OnlyTheEntryPoint)
{
    const HostRun nm = shell::run("nm -D --defined-only " + shell::quoted(CORVANE_MODULE_PATH));
    ASSERT_EQ(nm.exit, 0) << nm.out;
    std::vector<std::string> names;
    size_t start = 0;
    while (start < nm.out.size()) {
        size_t end = nm.out.find('\n', start);
        if (end == std::string::npos)
            end = nm.out.size();
        const std::string line = nm.out.substr(start, end - start);
        if (!line.empty())
            names.push_back(line.substr(line.rfind(' ') + 1));
        start = end + 1;
    }
    EXPECT_EQ(names, std::vector<std::string>{"PluginMain"}) << nm.out;
}

} // namespace
