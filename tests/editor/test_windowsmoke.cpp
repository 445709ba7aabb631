// The whole editor window on a real display server (the xcb platform under Xvfb): open it on a
// generated composite, paint a stroke with mouse events, pan with Space held (auto-repeating as X
// repeats it), undo, paint again and press Done. Run by ctest through xvfb-run; on any other
// platform the test skips.
#include "windowfixture.h"

#include "editor/imageviewer.h"
#include "editor/views/editsource.h"

#include <QGuiApplication>
#include <QMessageBox>

TEST_F(WindowTest, WholeWindowOnARealDisplay)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the xcb platform (run under Xvfb), not " << qPrintable(QGuiApplication::platformName());
    open(true);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->viewer()->source(), static_cast<const ImageSource *>(window->editSource()));

    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(24);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_GT(countCodes(kTrimap_Foreground), 0u);
    EXPECT_TRUE(driver->actionByTopic("undo")->isEnabled());

    // Zoomed in, Space and a left drag move the view and paint nothing.
    const std::vector<uint8_t> painted = rig::bytesOf(codes());
    window->viewer()->zoom(4.0f);
    QCoreApplication::processEvents();
    const QRect before = window->viewer()->sourceRect();
    driver->spacePan(QPoint(-120, -80), 4);
    QCoreApplication::processEvents();
    EXPECT_NE(window->viewer()->sourceRect(), before) << "the view did not move";
    EXPECT_EQ(rig::bytesOf(codes()), painted);
    EXPECT_FALSE(window->viewer()->panMode()) << "Space was let go: the next left drag paints";

    window->viewer()->zoomToFit();
    QCoreApplication::processEvents();
    driver->pressKey(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(driver->waitUntilIdle());
    EXPECT_EQ(countCodes(kTrimap_Foreground), 0u);

    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    driver->answerMessageBox(QMessageBox::Yes);
    EXPECT_TRUE(driver->pressDone());
    EXPECT_TRUE(window->accepted());
}
