// Where the editor window opens and what of its placement the run keeps: on the offscreen
// platform, whose one screen is 800 x 800 with no panels, and whose windows have a frame of 2
// pixels on every side.
#include "host/ui/windowplacement.h"

#include "placementstore.h"
#include "support/casename.h"

#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Rectangles in failure messages as x,y wxh.
void PrintTo(const QRect &r, std::ostream *out)
{
    *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

const QRect kScreen(0, 0, 800, 800);

// A settings store of the test's own and a window to place.
class WindowPlacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings = placementStore(folder);
        ASSERT_TRUE(onScreen(kScreen));
    }

    // Restored from the store and shown; false when the window did not show.
    bool restore(QMainWindow &window)
    {
        restoreWindow(window, *settings);
        return QTest::qWaitForWindowExposed(&window);
    }

    // Back from maximised, as the user un-maximises it.
    static bool unmaximise(QMainWindow &window)
    {
        window.showNormal();
        return QTest::qWaitFor([&] { return !window.isMaximized() && window.frameGeometry() != kScreen; }, 5000);
    }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
};

struct RestoreRow {
    const char *name;
    QRect geometry; // saved; null: nothing saved
    QRect frame; // saved; null: nothing saved
    QRect expected;
};

class WindowRestore : public WindowPlacement, public ::testing::WithParamInterface<RestoreRow> {};

// A saved normal window comes back where it was when that is on the screen, and else as near to it
// as the screen allows, frame and all.
TEST_P(WindowRestore, PutsTheWindowOnTheScreen)
{
    const RestoreRow &row = GetParam();
    if (!row.geometry.isNull())
        settings->setValue(QStringLiteral("/window/geometry"), row.geometry);
    if (!row.frame.isNull())
        settings->setValue(QStringLiteral("/window/frame"), row.frame);
    settings->setValue(QStringLiteral("/window/maximized"), false);
    QMainWindow window;
    ASSERT_TRUE(restore(window));
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry(), row.expected);
    EXPECT_TRUE(kScreen.contains(window.frameGeometry())) << ::testing::PrintToString(window.frameGeometry());
}

// Frames of 2 pixels where one was saved; the assumed frame where none was.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRestore,
    ::testing::Values(RestoreRow{"AsSavedWhereItFits", QRect(60, 90, 500, 400), QRect(58, 88, 504, 404),
                                 QRect(60, 90, 500, 400)},
                      RestoreRow{"LargerThanTheScreen", QRect(100, 100, 1100, 1000), QRect(98, 98, 1104, 1004),
                                 QRect(2, 2, 796, 796)},
                      RestoreRow{"OnAScreenNoLongerThere", QRect(2500, 1900, 500, 400), QRect(2498, 1898, 504, 404),
                                 QRect(298, 398, 500, 400)},
                      RestoreRow{"PartlyOffTheTopLeft", QRect(-300, -50, 500, 400), QRect(-302, -52, 504, 404),
                                 QRect(2, 2, 500, 400)},
                      RestoreRow{"WithoutASavedFrame", QRect(60, 90, 900, 700), QRect(), QRect(8, 90, 784, 700)},
                      RestoreRow{"FirstOpeningShownNormal", QRect(), QRect(), QRect(8, 40, 784, 752)},
                      // Settings written by hand or by a broken run: a window of 4 GB of pixels, and
                      // one at the far end of the coordinates, where its right edge nearly overflows.
                      RestoreRow{"FarLargerThanAnyScreen", QRect(0, 0, 30000, 30000), QRect(), QRect(8, 40, 784, 752)},
                      RestoreRow{"AtTheEndOfTheCoordinates", QRect(2147480000, 2147480000, 500, 400), QRect(),
                                 QRect(292, 392, 500, 400)}),
    CaseName());

struct StoredTextRow {
    const char *name;
    const char *geometry; // the stored texts, as a hand-edited or damaged store holds them
    const char *frame;
    QRect expected;
};

class WindowRestoreFromText : public WindowPlacement, public ::testing::WithParamInterface<StoredTextRow> {};

// Rectangles whose edges run past the end of the coordinates: the toolkit wraps them as it reads
// the store, and some then pass for valid ones whose width no int holds. The window opens where a
// first opening would, or where the geometry says with the assumed frame when only the frame is
// damaged.
TEST_P(WindowRestoreFromText, OpensOnTheScreen)
{
    const StoredTextRow &row = GetParam();
    settings.reset();
    {
        QFile file(folder.filePath(QStringLiteral("window.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[window]\ngeometry=") + row.geometry + "\nframe=" + row.frame + "\nmaximized=false\n");
    }
    settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("window.ini")), QSettings::IniFormat);
    QMainWindow window;
    window.setMinimumSize(300, 200);
    ASSERT_TRUE(restore(window));
    EXPECT_EQ(window.geometry(), row.expected);
    EXPECT_TRUE(kScreen.contains(window.frameGeometry())) << ::testing::PrintToString(window.frameGeometry());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRestoreFromText,
    ::testing::Values(StoredTextRow{"WidthOfTheWholeRange", "@Rect(0 0 -2147483648 -2147483648)", "@Rect(0 0 10 10)",
                                    QRect(8, 40, 784, 752)},
                      StoredTextRow{"RightEdgePastTheEnd", "@Rect(10 10 2147483647 2147483647)", "@Rect(8 8 4 4)",
                                    QRect(8, 40, 784, 752)},
                      // Smaller than the window's minimum at the very end of the coordinates: moving it onto
                      // the screen must not overflow on the way.
                      StoredTextRow{"SmallAtTheEndOfTheCoordinates", "@Rect(2147483500 2147483500 100 100)",
                                    "@Rect(2147483498 2147483498 104 104)", QRect(498, 598, 300, 200)},
                      StoredTextRow{"FrameOfTheWholeRange", "@Rect(60 90 500 400)",
                                    "@Rect(-2147483648 -2147483648 -1 -1)", QRect(60, 90, 500, 400)},
                      StoredTextRow{"FrameFarWiderThanAnyWindowManagerDraws", "@Rect(60 90 500 400)",
                                    "@Rect(-5000 -5000 10500 10400)", QRect(60, 90, 500, 400)}),
    CaseName());

// The first opening is maximised, over a normal geometry that nobody chose: un-maximising must
// still give a window whose frame lies on the screen (1024 x 768 does not fit this one).
TEST_F(WindowPlacement, AFirstMaximisedOpeningUnmaximisesOntoTheScreen)
{
    QMainWindow window;
    ASSERT_TRUE(restore(window));
    EXPECT_TRUE(window.isMaximized());
    ASSERT_TRUE(unmaximise(window));
    EXPECT_EQ(window.geometry(), QRect(8, 40, 784, 752));
    EXPECT_TRUE(kScreen.contains(window.frameGeometry())) << ::testing::PrintToString(window.frameGeometry());
}

// Saved maximised, the normal geometry is kept, not the maximised one, which would come back as a
// normal window covering the screen with its frame off it; the next opening is maximised again and
// un-maximises to where the window was.
TEST_F(WindowPlacement, AMaximisedWindowKeepsItsNormalGeometryForTheNextRun)
{
    {
        QMainWindow window;
        window.setGeometry(60, 90, 500, 400);
        window.showMaximized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMaximized() && window.frameGeometry() == kScreen; }, 5000));
        saveWindow(window, *settings);
    }
    EXPECT_EQ(settings->value(QStringLiteral("/window/geometry")).toRect(), QRect(60, 90, 500, 400));
    EXPECT_EQ(settings->value(QStringLiteral("/window/frame")).toRect(), QRect(58, 88, 504, 404));
    EXPECT_TRUE(settings->value(QStringLiteral("/window/maximized")).toBool());

    QMainWindow window;
    ASSERT_TRUE(restore(window));
    EXPECT_TRUE(window.isMaximized());
    ASSERT_TRUE(unmaximise(window));
    EXPECT_EQ(window.geometry(), QRect(60, 90, 500, 400));
}

// A store locked by a process of another machine (a home folder shared over the network) is not
// waited on: the placement of this run goes unsaved, and what was stored stays.
TEST_F(WindowPlacement, AStoreLockedElsewhereIsLeftAsItWas)
{
    settings->setValue(QStringLiteral("/window/geometry"), QRect(60, 90, 500, 400));
    settings->sync();
    QFile lock(settings->fileName() + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("4242\ncorvane-host\nanother-machine\n");
    lock.close();

    QMainWindow window;
    window.setGeometry(100, 120, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    saveWindow(window, *settings);
    EXPECT_TRUE(lock.exists()) << "the other machine's lock is its own";
    lock.remove();
    const QSettings reread(settings->fileName(), QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("/window/geometry")).toRect(), QRect(60, 90, 500, 400));
    EXPECT_FALSE(reread.contains(QStringLiteral("/window/state")));
}

// The window's own minimum wins over the room on the screen: a window cannot be smaller, so it
// keeps its top-left corner, with the title bar, on the screen and runs off the other side.
TEST(FitToScreen, ARoomSmallerThanTheMinimumKeepsTheTopLeftCornerOnTheScreen)
{
    const QMargins frame(2, 20, 2, 2);
    EXPECT_EQ(fitToScreen(QRect(300, 300, 500, 400), frame, QRect(0, 0, 400, 300), QSize(600, 500)),
              QRect(2, 20, 600, 500));
    EXPECT_EQ(fitToScreen(QRect(-50, -50, 100, 100), frame, QRect(0, 0, 400, 300), QSize(600, 500)),
              QRect(2, 20, 600, 500));
}

} // namespace
