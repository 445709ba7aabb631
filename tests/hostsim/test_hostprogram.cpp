// The stand-in host program as a user runs it, one process per call sequence: its command line,
// parameters kept in a state folder across processes, played and recorded actions, a machine
// without a display, the filter's enablement from its property list, and the module's export list.
#include "hostsim/document.h"
#include "hostsim/hostprogram.h"
#include "support/shellrun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>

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
    // A suitable document: one layer with a mask, its colours targeted.
    std::string editable() const { return module() + " --layer photo=" + shell::quoted(photo) + ",mask --target 0:rgb"; }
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
