// The stand-in host program as a user runs it, one process per call sequence: its command line,
// parameters kept in a state folder across processes, played and recorded actions, a machine
// without a display, the filter's enablement from its property list, and the module's export list.
#include "hostsim/document.h"
#include "hostsim/hostprogram.h"
#include "support/shellrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using HostRun = shell::Run;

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
    // A suitable document: one layer with a mask, its colours targeted; the editor is closed.
    std::string suitable() const
    {
        return module() + " --layer photo=" + shell::quoted(photo) + ",mask --target 0:rgb --replay " + shell::quoted(cancel);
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
    const HostRun record = host(suitable() + " --state " + shell::quoted(path("a")) + " --seed-parm hex:0a0b00 --record-action "
                            + shell::quoted(action));
    ASSERT_EQ(record.exit, 0) << record.out;

    const HostRun play = host(suitable() + " --state " + shell::quoted(path("b")) + " --seed-parm hex:ffff --play-action "
                          + shell::quoted(action));
    ASSERT_EQ(play.exit, 0) << play.out;
    EXPECT_NE(play.out.find("recorded parM: hex:0a0b00"), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("registry parM: hex:0a0b00"), std::string::npos) << play.out;
}

TEST_F(HostProgram, NoDisplayIsAnErrorNotAnAbort)
{
    const HostRun run = host(suitable() + " --platform none --selectors 3", "env -u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("call 3 (start): result -3 (no display)"), std::string::npos) << run.out;
}

TEST_F(HostProgram, DisplayPlatformWithoutItsDisplayIsAnErrorNotAnAbort)
{
    const HostRun run = host(suitable() + " --platform xcb --selectors 3", "env -u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_NE(run.out.find("call 3 (start): result -3 (no display)"), std::string::npos) << run.out;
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
        writeScript("foreground.replay", "wait-window MainWindow 60\nbrush paint_foreground\nsize 200\n"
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
        bool runFolderMayRemain = false;  // in the state folder, after a SIGKILL
    } rows[] = {
        {"state folder whose tmp links elsewhere", cancelled + " --state " + quotedPath("state"), "", 0,
         {"call 3 (start): result -128 (cancelled)", "checks: ok"}, {}, {}},
        {"state folder with a tmp of the user's", cancelled + " --state " + quotedPath("home"), "", 0,
         {"checks: ok"}, {}, {}},
        {"empty state", cancelled + " --state ''", "", 1, {"--state needs a value, not an empty one"}, {"call "}, {}},
        {"empty out", cancelled + " --out ''", "", 1, {"--out needs a value"}, {"call "}, {}},
        {"empty seed", cancelled + " --seed-parm ''", "", 1, {"--seed-parm needs a value"}, {"call "}, {}},
        {"layer name leaving the output folder", m + " --layer ../escaped=" + picture + ",mask --selectors 2" + out, "",
         1, {"'../escaped' is not a layer name"}, {"call "}, {"escaped.png", "out/escaped.png"}},
        {"layer name with a folder", cancelled + " --layer sub/x=" + picture + out, "", 1,
         {"'sub/x' is not a layer name"}, {"call "}, {"out/sub"}},
        {"layer name with a control character", m + " --layer 'a\tb=" + photo + "' --selectors 2", "", 1,
         {"'a?b' is not a layer name"}, {"call "}, {}},
        {"two layers saved as one file", m + " --layer p=" + picture + " --layer p=" + picture + " --selectors 2" + out,
         "", 1, {"another layer is also saved as p.png"}, {"call "}, {}},
        {"comma in a path, escaped", m + " --layer 'photo=" + path("a\\,b.png") + ",mask' --selectors 2", "", 0,
         {"call 2 (prepare): result untouched"}, {}, {}},
        {"comma in a path, not escaped", m + " --layer 'photo=" + path("a,b.png") + ",mask' --selectors 2", "", 1,
         {"unknown item 'b.png'", "written \\,"}, {"call "}, {}},
        {"FIFO as the layer's file", m + " --layer p=" + quotedPath("fifo") + " --timeout 10", "", 5,
         {"cannot read the image of layer p: " + path("fifo") + " is not a regular file"}, {"call "}, {}},
        {"FIFO as the mask's file", m + " --layer p=" + picture + ",mask=" + quotedPath("fifo") + " --timeout 10", "",
         5,
         {"cannot read the mask of layer p: " + path("fifo") + " is not a regular file"}, {"call "}, {}},
        {"empty mask file", m + " --layer p=" + picture + ",mask= --selectors 2", "", 1, {"mask= needs a file"},
         {"call "}, {}},
        {"layer listed before the target",
         m + " --layer bg=" + picture + " --layer photo=" + picture + ",mask --target 1 --selectors 2", "", 1,
         {"--layer bg lies below the target layer photo"}, {"call "}, {}},
        {"layers below and above the target",
         m + " --layer under=" + picture + " --layer photo=" + picture + ",mask --layer bg=" + picture
             + " --target 1 --selectors 2",
         "", 0, {"call 2 (prepare): result untouched"}, {}, {}},
        {"target given before the layers",
         m + " --target 0 --layer photo=" + picture + ",mask --layer bg=" + picture + " --selectors 2", "", 0,
         {"call 2 (prepare): result untouched"}, {}, {}},
        // The written matte is opaque, the mask black: only the channel the call wrote matches.
        {"matte in the layer's transparency", opaque + ",order=rgbt,mask=" + quotedPath("black.png"), "", 0,
         {"call 3 (start): result 0 (done)", "matte error: mean 0.000 of 255, largest 0,"}, {}, {}},
        {"matte in the mask", opaque + ",mask=" + quotedPath("black.png"), "", 0,
         {"call 3 (start): result 0 (done)", "matte error: mean 0.000 of 255, largest 0,"}, {}, {}},
        // A run ended from outside has shown its report up to there and says where it was.
        {"watchdog", hanging + " --timeout 2", "", 124,
         {"enabled: yes for RGBMode", "took longer than --timeout: ended in call 3 (start) at replay line 1"}, {}, {}},
        {"SIGTERM", hanging + " --state " + quotedPath("state"), "timeout --preserve-status -s TERM 3", 128 + SIGTERM,
         {"enabled: yes for RGBMode", "terminated (SIGTERM) in call 3 (start)"}, {}, {}},
        // Nothing can clean up after SIGKILL: with a state folder nothing was made elsewhere.
        {"SIGKILL with a state folder", hanging + " --state " + quotedPath("state"), "timeout -s KILL 3", 128 + SIGKILL,
         {"enabled: yes for RGBMode"}, {}, {}, true},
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
