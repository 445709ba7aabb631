// The editor window itself placed over two openings, as a host call places it: the first opening
// of all maximised over a normal geometry of 1024 x 768 centred on the screen, and the next with
// the tool bars where the previous one left them. On the offscreen platform with one screen of
// 1440 x 900 at 200,100 (editorscreen.json): room for the first size, and away from the origin, so
// that a window centred on the screen's size alone lands off centre. Windows have a frame of 2
// pixels on every side.
#include "editor/mainwindow.h"
#include "host/ui/windowplacement.h"

#include "placementstore.h"
#include "support/memorytest.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

// Rectangles in failure messages as x,y wxh.
void PrintTo(const QRect &r, std::ostream *out)
{
    *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

const QRect kScreen(200, 100, 1440, 900);

// A settings store of the test's own, and editor windows opened and closed over it as the host
// call does: placed and shown, then closed and their placement stored.
class EditorPlacement : public MemoryTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings = placementStore(folder);
        ASSERT_TRUE(onScreen(kScreen));
    }

    std::unique_ptr<MainWindow> open()
    {
        auto window = std::make_unique<MainWindow>();
        restoreWindow(*window, *settings);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    void close(MainWindow &window)
    {
        window.close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000)) << "the window refused to close";
        saveWindow(window, *settings);
    }

    static QToolBar *bar(const MainWindow &window, const char *name)
    {
        QToolBar *found = window.findChild<QToolBar *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
};

// Nothing stored: maximised, and un-maximising gives 1024 x 768 centred on the screen frame and all,
// with the frame a window that was never shown is assumed to have (8 on the sides and below, 40
// for the title bar): (1440 - 1040) / 2 = 200 and (900 - 816) / 2 = 42 from the screen's edges.
TEST_F(EditorPlacement, TheFirstOpeningIsMaximisedOverTheFirstSizeCentred)
{
    const auto window = open();
    EXPECT_TRUE(window->isMaximized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() == kScreen; }, 5000))
        << ::testing::PrintToString(window->frameGeometry());
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized() && window->frameGeometry() != kScreen; }, 5000));
    EXPECT_EQ(window->geometry(), QRect(408, 182, 1024, 768));
}

// The user drags tool bars to other areas, one of them across to the other orientation; the next
// opening has them there, and the others where they were.
TEST_F(EditorPlacement, TheNextOpeningHasTheToolBarsWhereTheLastLeftThem)
{
    {
        const auto first = open();
        ASSERT_EQ(first->toolBarArea(bar(*first, "paint")), Qt::LeftToolBarArea);
        ASSERT_EQ(first->toolBarArea(bar(*first, "view")), Qt::TopToolBarArea);
        ASSERT_EQ(first->toolBarArea(bar(*first, "history_toolBar")), Qt::TopToolBarArea);
        first->addToolBar(Qt::BottomToolBarArea, bar(*first, "view"));
        first->addToolBar(Qt::RightToolBarArea, bar(*first, "history_toolBar"));
        close(*first);
    }

    const auto second = open();
    EXPECT_TRUE(second->isMaximized());
    EXPECT_EQ(second->toolBarArea(bar(*second, "view")), Qt::BottomToolBarArea);
    EXPECT_EQ(second->toolBarArea(bar(*second, "history_toolBar")), Qt::RightToolBarArea);
    EXPECT_EQ(second->toolBarArea(bar(*second, "paint")), Qt::LeftToolBarArea);
    EXPECT_EQ(second->toolBarArea(bar(*second, "help_toolBar")), Qt::TopToolBarArea);
    EXPECT_EQ(second->toolBarArea(bar(*second, "process_toolBar")), Qt::TopToolBarArea);
    close(*second);
}

} // namespace
