/*
 * Drives the image viewer's scroll bars and zoom bar through real widgets and checks that both
 * sides stay in step. A counting source feeds the viewer, a scroller surrounds the viewer with
 * bars and a corner button, and in the second half a controls widget surrounds the scroller.
 * Position and zoom are read back from the viewer, so the tests check both directions: a change in
 * the viewer must reach the bars, text and buttons, and using those must change the viewer. The
 * source belongs to the fixture, so both fixtures detach it from the viewer before freeing it.
 */
#include "viewertestsupport.h"

#include "editor/imageviewer.h"
#include "editor/viewercontrols.h"
#include "editor/viewerscroller.h"
#include "editor/widgets/toolpanel.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using viewertest::CountingSource;
using viewertest::ProbeViewer;

namespace {

// A scroller of its own with a viewer over a counting source; the viewer gets exactly the wanted
// size.
class ScrollerTest : public MemoryTest {
protected:
    // The scroller is made larger than the wanted viewer by the thickness of each bar, so the
    // viewer gets the rest: for 800 by 600 the scroller is 800 plus the vertical bar's width by
    // 600 plus the horizontal bar's height. The final assertion guards this, since the bar ranges
    // expected later depend on the exact viewer size.
    void build(QSize image, QSize viewerSize)
    {
        source = std::make_unique<CountingSource>(image);
        viewer = new ProbeViewer;
        scroller.setViewer(viewer);
        viewer->setSource(source.get());
        scroller.resize(viewerSize.width() + scroller.verticalScrollBar()->sizeHint().width(),
                        viewerSize.height() + scroller.horizontalScrollBar()->sizeHint().height());
        scroller.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroller));
        ASSERT_EQ(viewer->size(), viewerSize);
    }
    // Scroll offset in viewer pixels. The image rectangle starts at negative coordinates once
    // scrolled: with it at (-100, -50) and the visible part at (0, 0), the result is (100, 50).
    QPoint position() const { return viewer->visibleRect().topLeft() - viewer->imageRect().topLeft(); }
    void TearDown() override
    {
        // The viewer outlives this function as a child of the scroller, so it has to let go of the
        // source before the source is freed. It is null when a test has deleted the viewer itself.
        if (viewer)
            viewer->setSource(nullptr);
        source.reset();
        MemoryTest::TearDown();
    }

    std::unique_ptr<CountingSource> source;
    ViewerScroller scroller;
    // Not owned here: setViewer makes the scroller its parent. A test that deletes the viewer must
    // set this to null for TearDown.
    ProbeViewer *viewer = nullptr;
};

struct Bar {
    int minimum, maximum, value, pageStep;
};

// The label goes into each failure message, because the same checks run for both bars and at
// several stages of a test.
void expectBar(const QScrollBar *bar, Bar want, const char *which)
{
    EXPECT_EQ(bar->minimum(), want.minimum) << which;
    EXPECT_EQ(bar->maximum(), want.maximum) << which;
    EXPECT_EQ(bar->value(), want.value) << which;
    EXPECT_EQ(bar->pageStep(), want.pageStep) << which;
}

TEST_F(ScrollerTest, PlacesTheViewerTheBarsAndTheButton)
{
    build({400, 300}, {800, 600});
    const int c = scroller.horizontalScrollBar()->sizeHint().height();
    const int d = scroller.verticalScrollBar()->sizeHint().width();
    EXPECT_EQ(viewer->parentWidget(), &scroller);
    EXPECT_EQ(viewer->geometry(), QRect(0, 0, 800, 600));
    EXPECT_EQ(scroller.horizontalScrollBar()->geometry(), QRect(0, 600, 800, c));
    EXPECT_EQ(scroller.verticalScrollBar()->geometry(), QRect(800, 0, d, 600));
    EXPECT_EQ(scroller.fitButton()->geometry(), QRect(800, 600, d, c));
    EXPECT_TRUE(scroller.horizontalScrollBar()->isVisible()) << "shown even with an empty range";
    EXPECT_EQ(scroller.fitButton()->toolTip(), QStringLiteral("Zoom to Fit"));
    // The hint is 1000 by 800 plus the bars and does not follow the current viewer size of 800 by
    // 600.
    EXPECT_EQ(scroller.sizeHint(), QSize(1000 + d, 800 + c));
}

TEST_F(ScrollerTest, BarsFollowTheVisibleArea)
{
    // At zoom 1 the hidden extents are 2000 - 800 = 1200 and 1500 - 600 = 900, which become the
    // bars' maxima.
    build({2000, 1500}, {800, 600});
    // The whole image does not fit: ranges are the hidden extents, pages the visible ones.
    expectBar(scroller.horizontalScrollBar(), {0, 1200, position().x(), 800}, "horizontal");
    expectBar(scroller.verticalScrollBar(), {0, 900, position().y(), 600}, "vertical");
    // The arguments are an absolute offset, not a step: the bars must read exactly 100 and 50
    // afterwards, wherever the view started.
    viewer->scroll(100, 50);
    expectBar(scroller.horizontalScrollBar(), {0, 1200, 100, 800}, "horizontal after scrolling");
    expectBar(scroller.verticalScrollBar(), {0, 900, 50, 600}, "vertical after scrolling");
    // Whole image visible: empty ranges.
    viewer->zoom(0.25f);
    // At a quarter the image is 500 by 375 and fits in 800 by 600. The page step then becomes 100
    // instead of the visible extent.
    expectBar(scroller.horizontalScrollBar(), {0, 0, 0, 100}, "horizontal, all visible");
    expectBar(scroller.verticalScrollBar(), {0, 0, 0, 100}, "vertical, all visible");
}

TEST_F(ScrollerTest, MovingABarScrollsTheViewer)
{
    build({2000, 1500}, {800, 600});
    viewer->scroll(300, 200);
    // 1200 is the bar's maximum, 2000 - 800. The vertical offset of 200 must survive, as each bar
    // changes its own axis and leaves the other alone.
    scroller.horizontalScrollBar()->setValue(1200);
    EXPECT_EQ(position(), QPoint(1200, 200));
    EXPECT_EQ(viewer->visibleRect().right(), viewer->imageRect().right()) << "the right edge is shown";
    scroller.verticalScrollBar()->setValue(900);
    EXPECT_EQ(position(), QPoint(1200, 900));
    EXPECT_EQ(viewer->visibleRect().bottom(), viewer->imageRect().bottom());
    scroller.horizontalScrollBar()->setValue(0);
    EXPECT_EQ(position(), QPoint(0, 900));
    EXPECT_EQ(scroller.horizontalScrollBar()->value(), 0);
}

TEST_F(ScrollerTest, AHeldSliderSwallowsPressesOnTheViewer)
{
    build({2000, 1500}, {800, 600});
    // Setting the slider down in code emits the same pressed signal as a mouse would, so the hold
    // can be tested without aiming at the slider handle.
    scroller.horizontalScrollBar()->setSliderDown(true);
    EXPECT_TRUE(viewer->isScrolling());
    QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(viewer->passedPresses, 0);
    QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // Pointer moves over the viewer do not pan while the slider is held.
    const QPoint before = position();
    QTest::mouseMove(viewer, QPoint(300, 300));
    EXPECT_EQ(position(), before);
    scroller.horizontalScrollBar()->setSliderDown(false);
    EXPECT_FALSE(viewer->isScrolling());
    // The same press as before now gets through, which shows that the held slider was what kept
    // the count at 0.
    QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(viewer->passedPresses, 1);
}

TEST_F(ScrollerTest, CornerButtonFitsAndBarsCanBeDisabled)
{
    build({1000, 800}, {1000, 800});
    QTest::mouseClick(scroller.fitButton(), Qt::LeftButton);
    // Image and viewer are the same size, so a tight fit would be 1.0. The result of 0.975 shows
    // the margin that fitting leaves around the image: 975 of 1000 pixels across.
    EXPECT_FLOAT_EQ(viewer->zoomFactor(), 0.975f);
    scroller.enableScrollBars(false);
    EXPECT_FALSE(scroller.horizontalScrollBar()->isEnabled());
    EXPECT_FALSE(scroller.verticalScrollBar()->isEnabled());
    EXPECT_FALSE(scroller.fitButton()->isEnabled());
    scroller.enableScrollBars(true);
    EXPECT_TRUE(scroller.fitButton()->isEnabled());
}

TEST_F(ScrollerTest, AReplacedViewerIsNoLongerFollowed)
{
    build({2000, 1500}, {800, 600});
    ProbeViewer *old = viewer;
    auto *other = new ImageViewer;
    scroller.setViewer(other);
    old->scroll(500, 500);
    // The view starts centred, at 1200 / 2 = 600. Had the bar still followed the old viewer, the
    // scroll above would have moved it to 500.
    EXPECT_EQ(scroller.horizontalScrollBar()->value(), 600) << "still the old viewer's last position";
    // Replacing a viewer does not delete it, so the test does, while the source it still uses is
    // alive.
    delete old;
    viewer = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Zoom bar

class ControlsTest : public MemoryTest {
protected:
    // Ownership runs outwards: the scroller becomes the viewer's parent and the controls become
    // the scroller's, so the one smart pointer frees all three. No source is set yet, which lets a
    // test look at the initial state.
    ControlsTest()
    {
        viewer = new ImageViewer;
        scroller = new ViewerScroller;
        scroller->setViewer(viewer);
        controls = std::make_unique<ViewerControls>(scroller);
    }
    // The size here is that of the whole controls widget. The viewer gets what the zoom bar and
    // scroll bars leave, so tests avoid relying on its exact size.
    void load(QSize image)
    {
        source = std::make_unique<CountingSource>(image);
        viewer->setSource(source.get());
        controls->resize(1000, 800);
        controls->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controls.get()));
    }
    void TearDown() override
    {
        viewer->setSource(nullptr);
        source.reset();
        MemoryTest::TearDown();
    }

    std::unique_ptr<CountingSource> source;
    ImageViewer *viewer = nullptr;
    ViewerScroller *scroller = nullptr;
    std::unique_ptr<ViewerControls> controls;
};

// One zoom level with the text it must produce and whether the 1:1, zoom in and zoom out buttons
// must then be enabled.
struct ZoomTextRow {
    const char *name;
    float zoom;
    const char *text;
    bool oneToOne, in, out;
};

// GoogleTest finds this overload by argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const ZoomTextRow &row, std::ostream *os) { *os << row.name; }

class ZoomField : public ControlsTest, public ::testing::WithParamInterface<ZoomTextRow> {};

TEST_P(ZoomField, ShowsTheZoomAndEnablesTheButtons)
{
    const ZoomTextRow &row = GetParam();
    load({4000, 3000});
    viewer->zoom(2.0f); // a zoom that enables every button first
    viewer->zoom(row.zoom);
    EXPECT_EQ(controls->zoomField()->text(), QString::fromLatin1(row.text));
    EXPECT_EQ(controls->zoom100Button()->isEnabled(), row.oneToOne);
    EXPECT_EQ(controls->zoomInButton()->isEnabled(), row.in);
    EXPECT_EQ(controls->zoomOutButton()->isEnabled(), row.out);
}

// Percentages are cut, not rounded: 0.975 is 97.5 percent and shows as 97%. Zooming in is disabled
// at the upper limit of 10, zooming out at the lower limit of 0.1, and 1:1 at exactly 1.
const ZoomTextRow zoomTextRows[] = {
    {"at_1", 1.0f, "100%", false, true, true},          {"at_1_25", 1.25f, "125%", true, true, true},
    {"at_0_975", 0.975f, "97%", true, true, true},      {"at_the_maximum", 10.0f, "1000%", true, false, true},
    {"at_the_minimum", 0.1f, "10%", true, true, false},
};
INSTANTIATE_TEST_SUITE_P(Controls, ZoomField, ::testing::ValuesIn(zoomTextRows), CaseName());

TEST_F(ControlsTest, StartsWithTheViewersZoom)
{
    EXPECT_EQ(controls->zoomField()->text(), QStringLiteral("100%"));
    EXPECT_FALSE(controls->zoom100Button()->isEnabled());
    EXPECT_TRUE(controls->zoomField()->isReadOnly());
    EXPECT_EQ(scroller->parentWidget(), controls.get());
}

TEST_F(ControlsTest, ButtonsDriveTheViewer)
{
    load({1000, 800});
    // One step multiplies or divides by 1.25, so zooming in from 1 gives 1.25 and zooming out from
    // 1 gives 1 / 1.25 = 0.8.
    QTest::mouseClick(controls->zoomInButton(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(viewer->zoomFactor(), 1.25f);
    QTest::mouseClick(controls->zoom100Button(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(viewer->zoomFactor(), 1.0f);
    QTest::mouseClick(controls->zoomOutButton(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(viewer->zoomFactor(), 0.8f);
    QTest::mouseClick(controls->fitButton(), Qt::LeftButton);
    // The fit zoom depends on how much room the bars leave, so it is measured here and then serves
    // as the expected value for the corner button.
    const float fit = viewer->zoomFactor();
    EXPECT_EQ(controls->zoomField()->text(), QStringLiteral("%1%").arg(int(fit * 100.0f)));
    // Leaves the fit zoom first, otherwise the second fit button would have nothing to change.
    viewer->zoom100();
    QTest::mouseClick(scroller->fitButton(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(viewer->zoomFactor(), fit) << "both fit buttons fit";

    QTest::mouseClick(controls->panButton(), Qt::LeftButton);
    EXPECT_TRUE(viewer->panMode());
    QTest::mouseClick(controls->panButton(), Qt::LeftButton);
    EXPECT_FALSE(viewer->panMode());
}

TEST_F(ControlsTest, ZoomRegionButtonFollowsTheMode)
{
    load({800, 600});
    QTest::mouseClick(controls->zoomRegionButton(), Qt::LeftButton);
    EXPECT_TRUE(viewer->zoomRectMode());
    // A rubber band on the viewer leaves the mode and unchecks the button.
    QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QTest::mouseMove(viewer, QPoint(400, 350));
    QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, QPoint(400, 350));
    EXPECT_FALSE(viewer->zoomRectMode());
    EXPECT_FALSE(controls->zoomRegionButton()->isChecked());
    // The band is 200 by 150 pixels, smaller than the viewer, so enlarging it to fill the view
    // must raise the zoom above 1.
    EXPECT_GT(viewer->zoomFactor(), 1.0f);
    // Space's pan mode is not the pan button's.
    viewertest::sendSpace(viewer, QEvent::KeyPress);
    EXPECT_TRUE(viewer->panMode());
    EXPECT_FALSE(controls->panButton()->isChecked());
    viewertest::sendSpace(viewer, QEvent::KeyRelease);
}

TEST_F(ControlsTest, LetterShortcutsZoom)
{
    load({4000, 3000});
    // Qt matches window shortcuts in the active window, so the key presses below would do nothing
    // without this.
    QApplication::setActiveWindow(controls.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controls.get()));
    viewer->setFocus();
    // Button shortcuts click with an animation: the zoom follows after a short while.
    QTest::keyClick(viewer, Qt::Key_I);
    // Polls until the delayed click has landed. The next key must wait for it, as each expected
    // zoom builds on the one before.
    QTRY_COMPARE(viewer->zoomFactor(), 1.25f);
    QTest::keyClick(viewer, Qt::Key_H);
    QTRY_COMPARE(viewer->zoomFactor(), 1.0f);
    QTest::keyClick(viewer, Qt::Key_O);
    QTRY_COMPARE(viewer->zoomFactor(), 0.8f);
}

TEST_F(ControlsTest, ZoomFieldTakesNoFocus)
{
    load({800, 600});
    QApplication::setActiveWindow(controls.get());
    // A widget in an inactive window reports no focus, so without this the final check would pass
    // whatever the field did.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controls.get()));
    viewer->setFocus();
    QTest::mouseClick(controls->zoomField(), Qt::LeftButton);
    EXPECT_FALSE(controls->zoomField()->hasFocus());
}

TEST_F(ControlsTest, PictureShowsTheBarAboveTheImage)
{
    load({800, 600});
    viewer->zoomToFit();
    const QImage shot = controls->grab().toImage();
    if (const QByteArray dir = qgetenv("CORVANE_GRAB_DIR"); !dir.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("viewercontrols.png")));
    // The viewer's centre inside the controls shows the image's centre pixel.
    const QPoint centre = viewer->mapTo(controls.get(), viewer->imageRect().center());
    const QPointF imagePoint = viewer->mapToImage(viewer->imageRect().center());
    // Widget coordinates index the grabbed picture directly, which holds at a device pixel ratio
    // of 1.
    const QRgb seen = shot.pixel(centre);
    bool matches = false;
    // Scaling may pick a neighbouring source pixel, so one pixel of difference each way is
    // accepted: for an image point of (400.3, 299.8), columns 399 to 401 and rows 298 to 300.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            matches |= seen == viewertest::patternPixel(int(imagePoint.x()) + dx, int(imagePoint.y()) + dy);
    EXPECT_TRUE(matches);
    EXPECT_GT(viewer->mapTo(controls.get(), QPoint(0, 0)).y(), 0) << "the zoom bar sits above the viewer";
    EXPECT_NE(controls->findChild<ToolPanel *>(), nullptr);
}

} // namespace
