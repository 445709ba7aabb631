// The built module loaded by the stand-in host in this process, called as a host calls it: the
// about box, the selectors it does not answer, the help dialog for every reason a document does
// not suit, refused suites and a misbehaving host. Every call is also checked by the host's own
// rules (suites, memory, descriptors, threads, window), which a test sees as violations.
#include "hostsim/core/document.h"
#include "hostsim/session/session.h"

#include "support/casename.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

// Puts a line break after each entry, so several violations print one below the other in a failure
// message; an empty list gives an empty string.
std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

QString expectedHelpUrl(const QString &moduleDir)
{
    return QStringLiteral("file://%1/Help/index.html?context=corvane1&topic=applying_corvane").arg(moduleDir);
}

// Base of the module tests: one session with the module loaded and at most one current document.
// Googletest builds a new fixture object for each test, so record edits, refused suites and driver
// answers set in one test do not carry over to the next through the session.
class ModuleCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test calls into a
        // module that did not load; the loader's own text is printed with the failure.
        std::string error;
        ASSERT_TRUE(session.loadModule(CORVANE_MODULE_PATH, &error)) << error;
        // No person answers here.
        session.driver().setAnswering(DialogDriver::Answering::All);
    }

    // A document of one layer from a generated image; order and mask as the case needs.
    Document &makeDocument(const std::string &order, bool mask, Document::Target target, int depth = 8)
    {
        // The fixture owns the document and the session is handed a plain pointer, so the document
        // has to stay in place across the calls. A second makeDocument in one test frees the first
        // one and then gives the session the new pointer.
        document = std::make_unique<Document>(24, 16, depth);
        // The picture has the document's size and is built with 8 bits per channel for a 16-bit
        // document too; the depth is a matter of the Document alone.
        QImage image(24, 16, QImage::Format_ARGB32);
        image.fill(qRgba(200, 120, 40, 255));
        DocumentLayerSpec spec;
        spec.order = order;
        spec.mask = mask;
        document->addLayer("photo", image, spec);
        // Index 0 is the single layer added just above, so the layer has to exist before the
        // target is chosen.
        document->setTarget(0, target);
        session.setDocument(document.get());
        return *document;
    }

    HostSession session;
    std::unique_ptr<Document> document;
};

TEST_F(ModuleCalls, AboutBoxShowsTheProductAndLeavesTheResultWord)
{
    // No document is set here: the about box has to work without one.
    const CallReport report = session.call(kHostSelectorAbout);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    // The host puts a known value into the result word before the call; finding it unchanged shows
    // that the module did not write there, not even a zero for success.
    EXPECT_EQ(report.result, HostSession::kResultCanary);
    ASSERT_EQ(report.dialogs.size(), 1u);
    const DialogDriver::Seen &about = report.dialogs.front();
    EXPECT_EQ(about.className, "AboutDialog");
    EXPECT_EQ(about.title, "About Corvane v1.0.1");
    // Asserted rather than expected because the labels are indexed below.
    ASSERT_EQ(about.labels.size(), 2) << "name and copyright; the product record has no web address";
    EXPECT_EQ(about.labels[0], "Corvane v1.0.1");
    EXPECT_EQ(about.labels[1], "Copyright &copy; 2027 Veltrane");
    EXPECT_EQ(about.buttons, QStringList{"OK"});
    // Compared with the button's own size hint, so the check holds for whatever font and style the
    // test machine has.
    EXPECT_EQ(about.okWidth, 2 * about.okHintWidth);
    // Port calls are logged under names that contain "ports."; a count of 0 means that no pixel
    // access was tried for the about box.
    EXPECT_EQ(session.host().log().count("ports."), 0u);
}

TEST_F(ModuleCalls, OtherSelectorsTouchNothing)
{
    // A document that suits the module, with mask and colour target, so the silence checked below
    // comes from the selector and not from an unsuitable layer.
    makeDocument("rgb", true, Document::Target::RGB);
    // Known selectors are mixed with a negative and a large value, so a lookup by selector has to
    // cope with both ends.
    for (int16_t selector : {1, 2, 4, 5, -1, 99}) {
        const CallReport report = session.call(selector);
        EXPECT_TRUE(report.clean()) << selector << ": " << joined(report.violations);
        EXPECT_EQ(report.result, HostSession::kResultCanary) << selector;
        EXPECT_EQ(report.hostCalls, 0u) << selector;
        EXPECT_TRUE(report.windowCalls.empty()) << selector;
        EXPECT_TRUE(report.dialogs.empty()) << selector;
    }
}

// One document or record that does not suit the module. The expected outcome is the same for all
// rows and therefore stands in the test, not here.
struct HelpRow {
    std::string name;
    std::string order;
    bool mask;
    Document::Target target;
    int16_t depth; // the record's depth; 0: the document's
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HelpRow; without it a failing row would be printed as raw bytes.
void PrintTo(const HelpRow &row, std::ostream *os) { *os << row.name; }

// Joins the fixture with the parameter interface, so the TEST_P body can use the session and
// makeDocument as well as GetParam.
class HelpReasons : public ModuleCalls, public ::testing::WithParamInterface<HelpRow> {};

TEST_P(HelpReasons, ShowTheHelpDialogWhoseHelpOpensTheTopic)
{
    const HelpRow &row = GetParam();
    makeDocument(row.order, row.mask, row.target);
    // The edit changes the record handed to the module and leaves the document as it is, so the
    // two disagree on purpose. The depth is captured by value, so the stored function does not
    // depend on the row.
    if (row.depth)
        session.setRecordEdit([depth = row.depth](HostFilterRecord &record) { record.depth = depth; });
    // Has the driver press Help, which gives the call an address to report; the text must match
    // the button's, with the ampersand of its shortcut.
    session.driver().setHelpButton(QStringLiteral("&Help"));

    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    // A document that does not suit ends as a user cancel: the module has already told the user
    // why in its own dialog.
    EXPECT_EQ(report.result, kHostErrUserCanceled);
    ASSERT_EQ(report.dialogs.size(), 1u);
    const DialogDriver::Seen &help = report.dialogs.front();
    EXPECT_EQ(help.className, "HelpDialog");
    EXPECT_EQ(help.title, "Corvane");
    EXPECT_TRUE(help.defaultOk);
    EXPECT_TRUE(help.iconShown) << "the window icon comes from the pictures compiled into the module";
    EXPECT_EQ(help.buttons, (QStringList{"&Help", "&OK"}));
    // The label list is indexed next, so a wrong count has to stop the test here.
    ASSERT_EQ(help.labels.size(), 1);
    EXPECT_EQ(help.labels[0],
              "Select an unlocked layer that includes a layer mask.\n"
              "The layer's color channels (and not the mask) should be selected.\n\n"
              "Click 'Help' for more information on using Corvane.");
    ASSERT_EQ(report.urls.size(), 1);
    // The help pages are looked for beside the module file, so the expected folder is derived from
    // the path the module was loaded from.
    EXPECT_EQ(report.urls[0].toString(), expectedHelpUrl(QFileInfo(CORVANE_MODULE_PATH).absolutePath()));
    EXPECT_EQ(session.host().log().count("ports."), 0u) << "no pixel is read for a dialog";
}

// The first five rows change the document itself, by its mask, target or channel order. The last
// three keep a document that would suit and change just the depth in the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelpReasons,
    ::testing::Values(HelpRow{"NoLayerMask", "rgb", false, Document::Target::RGB, 0},
                      HelpRow{"MaskTargeted", "rgb", true, Document::Target::Mask, 0},
                      HelpRow{"TransparencyTargeted", "rgbt", true, Document::Target::Alpha, 0},
                      HelpRow{"NothingTargeted", "rgb", true, Document::Target::None, 0},
                      HelpRow{"TargetWithoutBlue", "rgx", true, Document::Target::RGB, 0},
                      // Depths the module does not understand, from a scripted or misbehaving host.
                      HelpRow{"Depth32", "rgb", true, Document::Target::RGB, 32},
                      HelpRow{"Depth1", "rgb", true, Document::Target::RGB, 1},
                      HelpRow{"Depth12", "rgb", true, Document::Target::RGB, 12}),
    CaseName());

TEST_F(ModuleCalls, EnterClosesTheHelpDialog)
{
    makeDocument("rgb", false, Document::Target::RGB);
    // Here the driver is given the Return key instead of a button text, so whichever button is the
    // default one gets pressed.
    session.driver().setHelpButton(QStringLiteral("Return"));
    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    EXPECT_EQ(report.result, kHostErrUserCanceled);
    ASSERT_EQ(report.dialogs.size(), 1u);
    // If Help were the default button, Return would open the topic and leave an address in this
    // list.
    EXPECT_TRUE(report.urls.isEmpty()) << "OK is the default button, not Help";
}

TEST_F(ModuleCalls, EditorClosedWithoutPaintingIsACancelThatKeepsTheBlock)
{
    makeDocument("rgb", true, Document::Target::RGB, 16);
    // Stands for settings saved by an earlier run. The test does not interpret the bytes; it only
    // demands that they come back unchanged.
    const std::vector<uint8_t> block{0, 'p', 0, 0, 'M', 0};
    // Has to be in the registry before the start call, under the module's own id, for the module
    // to find it.
    session.host().descriptors().setRegistryEntry(session.resources().uniqueId,
                                                  {DescriptorItem{hostFourCC("parM"), Descriptors::kTypeData, block}});
    ReplayScript script;
    QString error;
    // The script waits for the editor window and closes it without a stroke. A script that does
    // not parse stops the test, as nothing would then close the window.
    ASSERT_TRUE(ReplayScript::parse(QStringLiteral("wait-window MainWindow\nclose\n"), &script, &error))
        << error.toStdString();
    session.replay().setScript(script);
    const CallReport report = session.call(kHostSelectorStart);
    // An empty script takes the place of the used one, so a later call in this session would not
    // be played to.
    session.replay().setScript(ReplayScript());
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    EXPECT_TRUE(report.replayFinished && !report.replayFailed) << report.replayError.toStdString();
    EXPECT_EQ(report.result, kHostErrUserCanceled);
    // Cancelling must leave the document alone, so not a single write may reach the ports.
    EXPECT_EQ(report.pixelWrites, 0u);
    EXPECT_TRUE(report.dialogs.empty());
    // The recorded descriptor is optional and is dereferenced next.
    ASSERT_TRUE(report.recorded);
    // The block has to survive in two places: in what the call recorded for the host's scripting,
    // and in the registry entry.
    EXPECT_EQ(Descriptors::item(*report.recorded, hostFourCC("parM")), block);
    EXPECT_EQ(Descriptors::item(*session.host().descriptors().registryEntry(session.resources().uniqueId),
                                hostFourCC("parM")),
              block);
}

// One suite the host refuses to hand out, with the three things a host can notice afterwards: the
// result, whether a dialog came up, and whether the registry got an entry.
struct SuiteRow {
    std::string name;
    const char *suite;
    int16_t result;
    bool dialog;
    bool registryWritten;
};

void PrintTo(const SuiteRow &row, std::ostream *os) { *os << row.name; }

class RefusedSuites : public ModuleCalls, public ::testing::WithParamInterface<SuiteRow> {};

TEST_P(RefusedSuites, EndAsAHostExpects)
{
    const SuiteRow &row = GetParam();
    // Without a mask the call ends in the help dialog, so no replay script is needed and the
    // outcome differs between rows by the refused suite alone.
    makeDocument("rgb", false, Document::Target::RGB);
    // Refused before the call, so the module meets the refusal from its first request on.
    session.host().basic().refuse(row.suite);
    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    EXPECT_EQ(report.result, row.result);
    EXPECT_EQ(report.dialogs.size(), row.dialog ? 1u : 0u);
    // The test puts no entry there itself, so one that exists after the call was written by the
    // module.
    EXPECT_EQ(bool(session.host().descriptors().registryEntry(session.resources().uniqueId)), row.registryWritten);
}

// Losing the plug-in or colour space suite changes nothing in this path. Losing the registry or
// the descriptor suite costs just the saved entry, and the user still gets the dialog. Without
// channel ports the call ends before a dialog.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSuites,
    ::testing::Values(SuiteRow{"PlugIns", HOST_PLUGINS_SUITE, kHostErrUserCanceled, true, true},
                      // Nothing can be read without the channel ports: an error, never the host's incoming value.
                      SuiteRow{"ChannelPorts", HOST_CHANNEL_PORTS_SUITE, kHostErrMissingSuite, false, false},
                      SuiteRow{"ColorSpace", HOST_COLOR_SPACE_SUITE, kHostErrUserCanceled, true, true},
                      SuiteRow{"Registry", HOST_REGISTRY_SUITE, kHostErrUserCanceled, true, false},
                      SuiteRow{"ActionDescriptor", HOST_ACTION_DESCRIPTOR_SUITE, kHostErrUserCanceled, true, false}),
    CaseName());

TEST_F(ModuleCalls, UnterminatedPluginPathIsCutAtTheBuffer)
{
    // The whole path buffer is "/xxx...x" without a terminator: the module's folder is "/".
    makeDocument("rgb", false, Document::Target::RGB);
    // The host leaves out the end mark of the path, so the module has to stop at the buffer's size
    // instead of searching on for a zero.
    session.host().setPathUnterminated(true);
    session.driver().setHelpButton(QStringLiteral("&Help"));
    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    ASSERT_EQ(report.urls.size(), 1);
    // The root folder is passed as an empty string because the pattern already supplies the slash
    // before "Help".
    EXPECT_EQ(report.urls[0].toString(), expectedHelpUrl(QString()));
}

TEST_F(ModuleCalls, WrappedImageSizeRunsNothing)
{
    makeDocument("rgb", true, Document::Target::RGB);
    // The size field holds 16 bits, where a height of 32768 wraps to -32768; the module must see
    // this in the record before it computes with the size.
    session.setRecordEdit([](HostFilterRecord &record) { record.imageSize.h = int16_t(-32768); });
    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    // The layer itself would suit, so the error can only come from the size, and it is reported
    // without a dialog.
    EXPECT_EQ(report.result, kHostErrBadImageSize);
    EXPECT_TRUE(report.dialogs.empty());
}

TEST_F(ModuleCalls, WithoutHostWindowTheCallRunsAsUsual)
{
    makeDocument("rgb", false, Document::Target::RGB);
    // With no window from the host there is nothing to disable or enable again, so the list of
    // window calls has to stay empty while the dialog still appears.
    session.host().setWindowGiven(false);
    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    EXPECT_TRUE(report.windowCalls.empty());
    EXPECT_EQ(report.dialogs.size(), 1u);
}

TEST_F(ModuleCalls, SeveralCallsInOneProcess)
{
    makeDocument("rgb", false, Document::Target::RGB);
    // Covers a start after an about call, a start after a start, and an about after a start, all
    // on the module loaded once in SetUp. State left behind by one call would show in the next.
    for (int16_t selector : {kHostSelectorAbout, kHostSelectorStart, kHostSelectorStart, kHostSelectorAbout}) {
        const CallReport report = session.call(selector);
        EXPECT_TRUE(report.clean()) << selector << ": " << joined(report.violations);
        EXPECT_EQ(report.dialogs.size(), 1u) << selector;
    }
}

TEST_F(ModuleCalls, HostApplicationWithWidgetsIsUsedNotReplaced)
{
    // QApplication keeps a reference to argc and uses argv as long as it lives, so both are
    // declared before it and go away after it.
    int argc = 1;
    char name[] = "host";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const CallReport report = session.call(kHostSelectorAbout);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    ASSERT_EQ(report.dialogs.size(), 1u);
    // Qt allows one application object per process; the host's must still be the current one after
    // the call.
    EXPECT_EQ(QCoreApplication::instance(), &application);
}

// A host that runs its own toolkit application, under its own names and with its own window
// settings: the module keeps its settings in its own store and speaks in its own name, and the
// host's names and settings stay as they were.
class HostApplication : public ModuleCalls {
protected:
    // Ends the application while the argument members and the base fixture's session still exist.
    ~HostApplication() override { application.reset(); }

    // The host's application; made after the call's replay script is set, since the player starts
    // with the application.
    void startApplication()
    {
        application = std::make_unique<QApplication>(argc, argv);
        // The names have to be set before the QSettings object below, whose default constructor
        // takes its store from them.
        QCoreApplication::setOrganizationName(QStringLiteral("Otherworks"));
        QCoreApplication::setApplicationName(QStringLiteral("Host Editor"));
        QSettings host;
        host.setValue(QStringLiteral("/window/geometry"), hostGeometry);
    }

    // An unusual rectangle, so that a value written by somebody else is not mistaken for it.
    const QRect hostGeometry{11, 22, 333, 444};
    // These three are members because the application refers to them for its whole life, beyond
    // the end of startApplication. The name array holds four letters and the terminator.
    int argc = 1;
    char name[5] = "host";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
};

TEST_F(HostApplication, HelpDialogSpeaksInTheProductsName)
{
    startApplication();
    makeDocument("rgb", false, Document::Target::RGB);
    const CallReport help = session.call(kHostSelectorStart);
    EXPECT_TRUE(help.clean()) << joined(help.violations);
    ASSERT_EQ(help.dialogs.size(), 1u);
    EXPECT_EQ(help.dialogs.front().title, QStringLiteral("Corvane"));
    // The labels are joined first, so the check does not depend on which label carries the
    // sentence.
    EXPECT_TRUE(help.dialogs.front().labels.join(QLatin1Char(' ')).contains(QStringLiteral("using Corvane.")))
        << help.dialogs.front().labels.join(QLatin1Char('|')).toStdString();
}

TEST_F(HostApplication, EditorWindowSettingsGoToTheModulesStore)
{
    makeDocument("rgb", true, Document::Target::RGB);
    ReplayScript script;
    QString error;
    ASSERT_TRUE(ReplayScript::parse(QStringLiteral("wait-window MainWindow\nclose\n"), &script, &error))
        << error.toStdString();
    session.replay().setScript(script);
    startApplication();
    const CallReport editor = session.call(kHostSelectorStart);
    EXPECT_TRUE(editor.clean()) << joined(editor.violations);
    EXPECT_TRUE(editor.replayFinished && !editor.replayFailed) << editor.replayError.toStdString();
    // Whatever name the module uses during its call, the host's has to be in force again
    // afterwards.
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Host Editor"));

    QSettings host;
    EXPECT_EQ(host.value(QStringLiteral("/window/geometry")).toRect(), hostGeometry);
    // startApplication stores a geometry but no window state, so a state found here would have
    // been written into the host's store by the module.
    EXPECT_FALSE(host.contains(QStringLiteral("/window/state")));
    // Opened with explicit names, so it does not depend on the application names in force.
    QSettings module(QStringLiteral("Veltrane"), QStringLiteral("Corvane"));
    EXPECT_NE(module.fileName(), host.fileName());
    // A missing key gives a null rectangle, which is not valid, so this also checks that the
    // geometry was saved at all.
    EXPECT_TRUE(module.value(QStringLiteral("/window/geometry")).toRect().isValid());
    EXPECT_TRUE(module.contains(QStringLiteral("/window/state")));
}

TEST_F(ModuleCalls, HostApplicationWithoutWidgetsIsRefused)
{
    int argc = 1;
    char name[] = "host";
    char *argv[] = {name, nullptr};
    // An application without widget support cannot show the module's dialogs, and Qt does not
    // allow a second application object beside it, so the module can neither use it nor make its
    // own.
    QGuiApplication application(argc, argv);
    makeDocument("rgb", false, Document::Target::RGB);
    const CallReport report = session.call(kHostSelectorStart);
    EXPECT_TRUE(report.clean()) << joined(report.violations);
    EXPECT_EQ(report.result, kHostErrForeignApplication);
    EXPECT_TRUE(report.dialogs.empty());
}

} // namespace

namespace {

// Searches for a part of the text, so the expected words need not repeat the counts and details
// that a violation also carries.
bool mentions(const CallReport &report, const std::string &text)
{
    for (const std::string &v : report.violations)
        if (v.find(text) != std::string::npos)
            return true;
    return false;
}

// The host's checks themselves, against a module that breaks each rule.
TEST(HostChecks, CatchAModuleThatBreaksTheRules)
{
    // Builds its own session instead of using the fixture, because another module has to be
    // loaded: one written to break the rules.
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.loadModule(BAD_MODULE_PATH, &error)) << error;
    Document document(8, 4, 8);
    document.addLayer("photo", QImage(8, 4, QImage::Format_ARGB32));
    session.setDocument(&document);

    // The calls follow one another in the same session, and each report is searched just for the
    // rule that its selector breaks.
    const CallReport about = session.call(kHostSelectorAbout);
    EXPECT_TRUE(mentions(about, "the about call wrote the result word")) << joined(about.violations);

    const CallReport prepare = session.call(kHostSelectorPrepare);
    EXPECT_TRUE(mentions(prepare, "selector 2 made host calls")) << joined(prepare.violations);

    const CallReport start = session.call(kHostSelectorStart);
    // The start call breaks several rules at once; the host has to report them side by side and
    // not stop at the first.
    for (const char *expected : {"suites not balanced", "buffers left: 1", "handles left", "left disabled",
                                 "not disabled for the call and enabled and activated"})
        EXPECT_TRUE(mentions(start, expected)) << expected << "\n" << joined(start.violations);

    const CallReport next = session.call(kHostSelectorContinue);
    EXPECT_TRUE(mentions(next, "off the host's thread")) << joined(next.violations);
}

} // namespace
