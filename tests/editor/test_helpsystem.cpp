/*
 * Tests how help requests turn into opened pages or help library calls. A help system built on a
 * data folder either sends topics to the browser as file URLs, which the fixture's catcher
 * collects, or hands them to a stub library that writes its calls to a log. Later tests put an
 * event filter in front, so a What's This click on a widget becomes a topic request to the current
 * help system. That current instance is process-wide state, so each test keeps its help system in
 * a local scope and leaves none behind.
 */
#include "editor/helpeventfilter.h"
#include "editor/helpsystem.h"
#include "services/globals.h"
#include "urlcatcher.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every file URL goes to the catcher for the length of a test; the handler is removed before the
// catcher goes.
class HelpTest : public ::testing::Test {
protected:
    // Qt calls the catcher's slot by the name "open", so renaming that slot breaks every test here
    // at run time, not at compile time.
    void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open"); }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // The module's data folder as the application run finds it.
    static QString dataFolder()
    {
        Globals globals;
        return globals.dataPath(QString());
    }

    // Decoding happens after the query is split, so an encoded "&" stays inside its value. Items
    // keep their order, which is why the tests read the topic as item 1, behind the context.
    static QList<std::pair<QString, QString>> queryOf(const QUrl &url)
    {
        return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    }

    UrlCatcher catcher;
};

// The record of the calls that the help library stand-in (<folder>/data/lib/wwh4api.dll) receives,
// kept in a file of a temporary folder for the length of a test.
class StubLog {
public:
    // Create the log before the help system: the library's first record is already expected once
    // the constructor returns, and it needs the variable by then.
    StubLog()
    {
        path = folder.filePath(QStringLiteral("calls.txt"));
        qputenv("CORVANE_HELP_STUB_LOG", QFile::encodeName(path));
    }
    ~StubLog() { qunsetenv("CORVANE_HELP_STUB_LOG"); }
    // Reads the file afresh on each call, so one log can be checked both while the help system
    // lives and after it is gone. A file that can't be opened reads as an empty string.
    QString text() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    // Removed only after the destructor body has unset the variable, so the variable never names a
    // deleted folder.
    QTemporaryDir folder;
    QString path;
};

} // namespace

TEST_F(HelpTest, TopicOpensTheIndexWithContextAndTopic)
{
    HelpSystem help(nullptr, dataFolder(), QStringLiteral("ps1"));
    EXPECT_EQ(HelpSystem::instance(), &help);
    EXPECT_FALSE(help.usesHelpLibrary());
    const QString index = QDir(help.helpFolder()).absoluteFilePath(QStringLiteral("index.html"));
    ASSERT_TRUE(QFileInfo::exists(index)) << "the help pages are copied beside the program: " << qPrintable(index);

    help.showTopic(QStringLiteral("reset"));
    help.showTopic(QStringLiteral("a&b c"));
    help.showTopic(QString());
    // Stops the test on a wrong count, because the checks below index the list directly.
    ASSERT_EQ(catcher.urls.size(), 3);

    const QUrl topic = catcher.urls[0];
    EXPECT_EQ(topic.toLocalFile(), index);
    EXPECT_TRUE(topic.toString().startsWith("file:///")) << qPrintable(topic.toString());
    EXPECT_FALSE(topic.toString().startsWith("file:////")) << qPrintable(topic.toString());
    EXPECT_EQ(topic.query(), "context=ps1&topic=reset");
    EXPECT_EQ(queryOf(topic), (QList<std::pair<QString, QString>>{{"context", "ps1"}, {"topic", "reset"}}));

    // An unescaped "&" would end the value early: the topic would arrive as "a", followed by a
    // stray item "b c".
    EXPECT_EQ(catcher.urls[1].query(QUrl::FullyEncoded), "context=ps1&topic=a%26b%20c");
    EXPECT_EQ(queryOf(catcher.urls[1]).value(1).second, "a&b c");

    EXPECT_EQ(catcher.urls[2].toLocalFile(), index);
    EXPECT_FALSE(catcher.urls[2].hasQuery()) << "an empty topic is the plain index";
}

TEST_F(HelpTest, InstanceIsClearedWithTheHelpSystem)
{
    {
        HelpSystem help(nullptr, dataFolder(), QStringLiteral("ps1"));
        EXPECT_EQ(HelpSystem::instance(), &help);
    }
    // The test that runs without a help system depends on this: it first asserts that no instance
    // is left.
    EXPECT_EQ(HelpSystem::instance(), nullptr);
}

TEST_F(HelpTest, OnlyPagesInsideTheHelpFolderOpen)
{
    HelpSystem help(nullptr, dataFolder(), QStringLiteral("ps1"));
    const QString folder = help.helpFolder();
    struct Case {
        const char *page;
        QString opened; // empty: refused
    };
    // The resolved path decides, not the presence of "..": "../Help/undo.html" leaves the folder
    // and comes back, so it opens, while "sub/../../x.html" ends one level above and is refused.
    // The folder itself (".") is no page either. Accepted pages are expected with the ".." parts
    // already resolved.
    const Case cases[] = {
        {"index.html", folder + "/index.html"},
        {"reset.html", folder + "/reset.html"},
        {"sub/../fill.html", folder + "/fill.html"},
        {"../Help/undo.html", folder + "/undo.html"},
        {"../../x", QString()},
        {"../secret.html", QString()},
        {"sub/../../x.html", QString()},
        {"/etc/passwd", QString()},
        {"", QString()},
        {".", QString()},
    };
    for (const Case &c : cases) {
        // The catcher lives for the whole test, so without this a refused page would still see the
        // URL of the case before it.
        catcher.urls.clear();
        const bool opened = help.showPage(QString::fromUtf8(c.page));
        EXPECT_EQ(opened, !c.opened.isEmpty()) << c.page;
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(catcher.urls.isEmpty()) << c.page;
        } else {
            ASSERT_EQ(catcher.urls.size(), 1) << c.page;
            EXPECT_EQ(catcher.urls[0].toLocalFile(), c.opened) << c.page;
            EXPECT_FALSE(catcher.urls[0].hasQuery()) << c.page;
        }
    }
}

TEST_F(HelpTest, EveryTopicTheEditorNamesHasAPage)
{
    // This list is written by hand: a topic newly used in the editor is checked only once it is
    // added here.
    const char *topics[] = {
        // zoom bar
        "1_to_1",
        "zoom_in",
        "zoom_level",
        "zoom_out",
        "zoom_fit",
        "zoom_region",
        "pan",
        // paint tool bar
        "paint_fg_bg_unknown",
        "paint_fg_unknown",
        "paint_bg_unknown",
        "auto_paint",
        "auto_fill",
        "paint_foreground",
        "paint_background",
        "touchup_unknown",
        "eraser",
        "fill",
        "brush_size",
        "brush_opacity",
        // view, history and process tool bars
        "view_fg",
        "view_bg",
        "view_mask",
        "view_composite",
        "view_trimap",
        "show_paint",
        "undo",
        "redo",
        "reset",
        "settings",
        "edge_color_estimation",
        "blue_green_color_suppression",
        "done",
        // the dialog shown when no layer can be processed
        "applying_corvane",
    };
    // The temporary help system is gone after this statement; the QDir keeps its own copy of the
    // path. The context plays no part in finding the folder, so it is left empty.
    const QDir folder(HelpSystem(nullptr, dataFolder(), QString()).helpFolder());
    QFile indexFile(folder.absoluteFilePath("index.html"));
    ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
    const QString index = QString::fromUtf8(indexFile.readAll());
    EXPECT_TRUE(index.contains("get(\"topic\")")) << "the index dispatches on the topic query item";
    for (const char *topic : topics) {
        const QString page = QString::fromLatin1(topic) + ".html";
        EXPECT_TRUE(folder.exists(page)) << topic;
        // The quotes make the match exact: "fill" is not found inside "auto_fill", nor in the link
        // to "fill.html".
        EXPECT_TRUE(index.contains("\"" + QString::fromLatin1(topic) + "\"")) << topic << " is dispatched";
        EXPECT_TRUE(index.contains("href=\"" + page + "\"")) << topic << " is listed";
    }
}

TEST_F(HelpTest, TopicsGoToTheHelpLibraryWhenItLoads)
{
    const QString data = QStringLiteral(CORVANE_HELP_STUB_DIR "/withlibrary");
    ASSERT_TRUE(QFileInfo::exists(data + "/data/lib/wwh4api.dll"))
        << "the stub library is built into " << qPrintable(data);
    StubLog log;
    {
        HelpSystem help(nullptr, data, QStringLiteral("ps1"));
        EXPECT_TRUE(help.usesHelpLibrary());
        const QString helpFolderUrl = QUrl::fromLocalFile(QDir(data).absoluteFilePath("Help")).toString();
        // The library is started by the constructor, before any topic is asked for, and receives
        // the help folder as a URL.
        EXPECT_EQ(log.text(), "startup " + helpFolderUrl + "\n");
        EXPECT_TRUE(helpFolderUrl.startsWith("file:///") && !helpFolderUrl.startsWith("file:////"));

        help.showTopic(QStringLiteral("reset"));
        help.showTopic(QString());
        EXPECT_TRUE(catcher.urls.isEmpty()) << "topics never reach the browser";

        EXPECT_TRUE(help.showPage(QStringLiteral("index.html")));
        ASSERT_EQ(catcher.urls.size(), 1) << "pages always do";
        EXPECT_EQ(catcher.urls[0].toLocalFile(), QDir(data).absoluteFilePath("Help/index.html"));
    }
    // Read after the inner scope, since the shutdown record comes from the destructor. The empty
    // topic is passed on too, which leaves the space at the end of "display ps1 ".
    EXPECT_EQ(log.text(),
              "startup " + QUrl::fromLocalFile(QDir(data).absoluteFilePath("Help")).toString()
                  + "\ndisplay ps1 reset\ndisplay ps1 \nshutdown\n");
}

TEST_F(HelpTest, LibraryWithoutTopicDisplayIsStartedButTopicsGoToTheBrowser)
{
    const QString data = QStringLiteral(CORVANE_HELP_STUB_DIR "/startonly");
    ASSERT_TRUE(QFileInfo::exists(data + "/data/lib/wwh4api.dll"));
    StubLog log;
    {
        HelpSystem help(nullptr, data, QStringLiteral("ps1"));
        // False although the library was loaded and started: the answer is about who displays
        // topics. The shutdown call is still due, as the log shows below.
        EXPECT_FALSE(help.usesHelpLibrary());
        help.showTopic(QStringLiteral("undo"));
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls[0].query(), "context=ps1&topic=undo");
    }
    EXPECT_TRUE(log.text().startsWith("startup file:///"));
    EXPECT_TRUE(log.text().endsWith("\nshutdown\n"));
    EXPECT_FALSE(log.text().contains("display"));
}

TEST_F(HelpTest, WhatsThisClickOpensTheTopicOfTheClickedWidget)
{
    HelpSystem help(nullptr, dataFolder(), QStringLiteral("ps1"));
    QMainWindow window;
    auto *filter = new HelpEventFilter(&window);
    // Installed on the application, not the window, so that it sees events sent to the tool bar's
    // buttons and other child widgets.
    qApp->installEventFilter(filter);

    auto *toolBar = new QToolBar(QStringLiteral("History"), &window);
    toolBar->setObjectName(QStringLiteral("history_toolBar"));
    window.addToolBar(toolBar);
    QAction *undo = toolBar->addAction(QStringLiteral("Undo (Ctrl+Z)"));
    undo->setWhatsThis(QStringLiteral("undo"));
    // A disabled button ignores ordinary clicks, yet its help must still open.
    undo->setEnabled(false);
    QAction *reset = toolBar->addAction(QStringLiteral("Reset"));
    reset->setWhatsThis(QStringLiteral("reset"));
    int resets = 0;
    QObject::connect(reset, &QAction::triggered, [&] { ++resets; });
    auto *central = new QWidget(&window);
    auto *plain = new QPushButton(QStringLiteral("No topic"), central);
    window.setCentralWidget(central);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct Case {
        const char *name;
        QWidget *target;
        QString topic; // empty: the plain index
    };
    const Case cases[] = {
        {"disabled tool-bar button", toolBar->widgetForAction(undo), "undo"},
        {"enabled tool-bar button", toolBar->widgetForAction(reset), "reset"},
        {"widget without a topic", plain, QString()},
    };
    for (const Case &c : cases) {
        catcher.urls.clear();
        ASSERT_NE(c.target, nullptr) << c.name;
        // Entered again for each case, because the click ends the mode.
        QWhatsThis::enterWhatsThisMode();
        ASSERT_TRUE(QWhatsThis::inWhatsThisMode());
        QTest::mouseClick(c.target, Qt::LeftButton);
        EXPECT_FALSE(QWhatsThis::inWhatsThisMode()) << c.name << ": the mode ends with the click";
        ASSERT_EQ(catcher.urls.size(), 1) << c.name;
        if (c.topic.isEmpty())
            EXPECT_FALSE(catcher.urls[0].hasQuery()) << c.name;
        else
            EXPECT_EQ(queryOf(catcher.urls[0]).value(1).second, c.topic) << c.name;
    }
    EXPECT_EQ(resets, 0) << "a click in What's This mode only asks for help";

    // Outside the mode clicks work as usual and open no help.
    catcher.urls.clear();
    // Also proves that the counter is connected, so the zero above means the clicks were really
    // held back.
    QTest::mouseClick(toolBar->widgetForAction(reset), Qt::LeftButton);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(catcher.urls.isEmpty());
    qApp->removeEventFilter(filter);
}

TEST_F(HelpTest, FilterPassesOtherEventsAndConsumesWhatsThisOfPlainObjects)
{
    HelpSystem help(nullptr, dataFolder(), QStringLiteral("ps1"));
    // Not installed anywhere: the test calls eventFilter() itself. True means the event is
    // consumed, false that it goes on to its receiver.
    HelpEventFilter filter;
    QObject plainObject;
    QWidget widget;
    widget.setWhatsThis(QStringLiteral("pan"));

    QEvent press(QEvent::MouseButtonPress);
    QEvent tip(QEvent::ToolTip);
    EXPECT_FALSE(filter.eventFilter(&widget, &press));
    EXPECT_FALSE(filter.eventFilter(&widget, &tip));
    EXPECT_TRUE(catcher.urls.isEmpty());

    QHelpEvent whatsThis(QEvent::WhatsThis, QPoint(1, 1), QPoint(1, 1));
    // Consumed even though an object that is not a widget has no topic to open.
    EXPECT_TRUE(filter.eventFilter(&plainObject, &whatsThis));
    EXPECT_TRUE(catcher.urls.isEmpty()) << "nothing to show for an object that is not a widget";
    EXPECT_TRUE(filter.eventFilter(&widget, &whatsThis));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(queryOf(catcher.urls[0]).value(1).second, "pan");
}

// Uses no fixture, as no URL is expected: with no help system the request is still consumed, and
// the filter has to cope with a null instance.
TEST(HelpEventFilterWithoutHelp, ConsumesWhatsThisWithoutAHelpSystem)
{
    ASSERT_EQ(HelpSystem::instance(), nullptr);
    HelpEventFilter filter;
    QWidget widget;
    QHelpEvent whatsThis(QEvent::WhatsThis, QPoint(1, 1), QPoint(1, 1));
    EXPECT_TRUE(filter.eventFilter(&widget, &whatsThis));
}
