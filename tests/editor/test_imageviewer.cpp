#include "viewertestsupport.h"

#include "editor/imageviewer.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using viewertest::CountingSource;
using viewertest::EmptySource;
using viewertest::ProbeViewer;

namespace {

// A shown viewer of a given size over a counting source of a given image size.
class ViewerTest : public MemoryTest {
protected:
    void load(QSize image, QSize widget)
    {
        viewer.resize(widget);
        source = std::make_unique<CountingSource>(image);
        viewer.setSource(source.get());
    }
    void show()
    {
        viewer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }
    // The rasters go before the leak check.
    void TearDown() override
    {
        viewer.setSource(nullptr);
        source.reset();
        MemoryTest::TearDown();
    }
    // Where the visible area starts inside the scaled image (what the scroll bars show).
    QPoint position() const { return viewer.visibleRect().topLeft() - viewer.imageRect().topLeft(); }

    ProbeViewer viewer;
    std::unique_ptr<CountingSource> source;
};

// ---------------------------------------------------------------------------------------------
// Zoom arithmetic

enum class Kind { Counting, None, SizeZero, Invalid };

struct ZoomRow {
    const char *name;
    Kind kind;
    QSize image, widget;
    float start;
    std::function<void(ImageViewer &)> operation;
    float zoom;
    int zoomSignals;
};

void PrintTo(const ZoomRow &row, std::ostream *os) { *os << row.name; }

class ZoomArithmetic : public MemoryTest, public ::testing::WithParamInterface<ZoomRow> {};

void wheelUp(ImageViewer &v) { EXPECT_TRUE(viewertest::sendWheel(&v, 120)); }
void wheelDown(ImageViewer &v) { EXPECT_TRUE(viewertest::sendWheel(&v, -120)); }

TEST_P(ZoomArithmetic, GivesTheZoomAndSignalsOnlyChanges)
{
    const ZoomRow &row = GetParam();
    ImageViewer viewer;
    viewer.resize(row.widget);
    CountingSource counting(row.image);
    EmptySource empty;
    switch (row.kind) {
    case Kind::Counting:
        viewer.setSource(&counting);
        break;
    case Kind::None:
        viewer.setSource(nullptr);
        break;
    case Kind::SizeZero:
        viewer.setSource(&empty);
        break;
    case Kind::Invalid:
        viewer.setSource(&counting); // built with a null size: no raster
        break;
    }
    viewer.zoom(row.start);
    QSignalSpy zoomSpy(&viewer, &ImageViewer::zoomChanged);
    row.operation(viewer);
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), row.zoom);
    EXPECT_EQ(zoomSpy.count(), row.zoomSignals);
    if (row.kind != Kind::Counting) {
        // Nothing to show: no geometry, no mapping, nothing drawn, no crash.
        EXPECT_TRUE(viewer.imageRect().isEmpty());
        EXPECT_EQ(viewer.mapToImage(QPoint(5, 5)), QPointF(-1, -1));
        viewer.centerView(QPoint(3, 3));
        viewer.scroll(10, 10);
        EXPECT_FALSE(viewer.grab().isNull());
        EXPECT_EQ(empty.renders, 0);
    }
}

const QSize big(4000, 3000), view(1000, 800);
const ZoomRow zoomRows[] = {
    {"fit_1000x800_in_1000x800_margin_10",
     Kind::Counting,
     {1000, 800},
     view,
     1.0f,
     [](ImageViewer &v) { v.zoomToFit(); },
     0.975f,
     1},
    {"fit_small_image_is_limited_by_the_maximum",
     Kind::Counting,
     {20, 10},
     view,
     1.0f,
     [](ImageViewer &v) { v.zoomToFit(); },
     10.0f,
     1},
    {"fit_in_a_widget_smaller_than_its_margins",
     Kind::Counting,
     big,
     {12, 12},
     1.0f,
     [](ImageViewer &v) { v.zoomToFit(); },
     0.1f,
     1},
    {"in_from_1", Kind::Counting, big, view, 1.0f, [](ImageViewer &v) { v.zoomIn(); }, 1.25f, 1},
    {"out_from_1", Kind::Counting, big, view, 1.0f, [](ImageViewer &v) { v.zoomOut(); }, 0.8f, 1},
    {"in_at_the_maximum_emits_nothing", Kind::Counting, big, view, 10.0f, [](ImageViewer &v) { v.zoomIn(); }, 10.0f, 0},
    {"out_at_the_minimum_emits_nothing", Kind::Counting, big, view, 0.1f, [](ImageViewer &v) { v.zoomOut(); }, 0.1f, 0},
    {"out_stops_at_half_the_room",
     Kind::Counting,
     {1000, 100},
     view,
     0.5f,
     [](ImageViewer &v) { v.zoomOut(); },
     0.49f,
     1},
    // The half-room limit (0.4875 here) lies above the zoom: zooming out must not zoom in.
    {"out_below_the_half_room_limit_never_zooms_in",
     Kind::Counting,
     {1000, 800},
     view,
     0.2f,
     [](ImageViewer &v) { v.zoomOut(); },
     0.2f,
     0},
    {"out_just_below_the_half_room_limit_stays",
     Kind::Counting,
     {1000, 800},
     view,
     0.45f,
     [](ImageViewer &v) { v.zoomOut(); },
     0.45f,
     0},
    {"wheel_forward_at_2", Kind::Counting, big, view, 2.0f, wheelUp, 2.2f, 1},
    {"wheel_back_at_2", Kind::Counting, big, view, 2.0f, wheelDown, 1.8f, 1},
    {"wheel_forward_at_the_maximum", Kind::Counting, big, view, 10.0f, wheelUp, 10.0f, 0},
    {"wheel_back_at_the_minimum", Kind::Counting, big, view, 0.1f, wheelDown, 0.1f, 0},
    {"wheel_disabled_leaves_the_event", Kind::Counting, big, view, 2.0f,
     [](ImageViewer &v) {
         v.enableWheel(false);
         EXPECT_FALSE(viewertest::sendWheel(&v, 120));
     },
     2.0f, 0},
    {"100_from_2", Kind::Counting, big, view, 2.0f, [](ImageViewer &v) { v.zoom100(); }, 1.0f, 1},
    {"zoom_clamps_to_the_maximum", Kind::Counting, big, view, 1.0f, [](ImageViewer &v) { v.zoom(QPoint(), 25.0f); },
     10.0f, 1},
    {"narrower_range_moves_the_zoom_to_its_end", Kind::Counting, big, view, 4.0f,
     [](ImageViewer &v) { v.setZoomRange(0.5f, 2.0f); }, 2.0f, 1},
};

// Without an image every zoom does nothing: no division by an empty image or rectangle.
const auto everyZoom = [](ImageViewer &v) {
    v.zoomIn();
    v.zoomOut();
    v.zoomToFit();
    v.zoom(3.0f);
    v.zoom100();
    wheelUp(v);
};
const ZoomRow emptyRows[] = {
    {"no_source", Kind::None, QSize(), view, 2.0f, everyZoom, 1.0f, 0},
    {"size_0_source", Kind::SizeZero, QSize(), view, 2.0f, everyZoom, 1.0f, 0},
    {"invalid_source", Kind::Invalid, QSize(), view, 2.0f, everyZoom, 1.0f, 0},
};

INSTANTIATE_TEST_SUITE_P(Viewer, ZoomArithmetic, ::testing::ValuesIn(zoomRows), CaseName());
INSTANTIATE_TEST_SUITE_P(EmptyImage, ZoomArithmetic, ::testing::ValuesIn(emptyRows), CaseName());

TEST_F(ViewerTest, WithoutAnImageTheViewerIsDisabledOnlyWithoutASource)
{
    EXPECT_FALSE(viewer.isEnabled());
    EmptySource empty;
    viewer.setSource(&empty);
    EXPECT_TRUE(viewer.isEnabled());
    viewer.setSource(nullptr);
    EXPECT_FALSE(viewer.isEnabled());
}

TEST_F(ViewerTest, ZoomKeepsTheImagePointAtTheCentre)
{
    load(big, view);
    viewer.scroll(300, 200);
    const QPointF before = viewer.mapToImage(QPoint(499, 399));
    viewer.zoomIn();
    viewer.zoomIn();
    const QPointF after = viewer.mapToImage(QPoint(499, 399));
    EXPECT_NEAR(after.x(), before.x(), 1.0);
    EXPECT_NEAR(after.y(), before.y(), 1.0);
}

TEST_F(ViewerTest, FitCentresTheImageEvenAtTheFittingZoom)
{
    load({1000, 800}, view);
    viewer.zoomToFit();
    const QRect centred = viewer.imageRect();
    viewer.centerView(QPoint(100, 100));
    ASSERT_NE(viewer.imageRect(), centred);
    viewer.zoomToFit();
    EXPECT_EQ(viewer.imageRect(), centred);
}

// ---------------------------------------------------------------------------------------------
// Render contract

TEST_F(ViewerTest, AsksForTheVisibleRectangleAtTheVisibleSizeOnce)
{
    load(big, view);
    viewer.zoom(0.5f);
    // 2000 x 1500 scaled, centred in 1000 x 800: image pixels (1000, 700) on, 2000 x 1600.
    EXPECT_EQ(viewer.visibleRect(), QRect(0, 0, 1000, 800));
    EXPECT_EQ(viewer.sourceRect(), QRect(1000, 700, 2000, 1600));
    const QImage first = viewer.grab().toImage();
    EXPECT_EQ(source->renders, 1);
    EXPECT_EQ(source->lastRect, QRect(1000, 700, 2000, 1600));
    EXPECT_EQ(source->lastSize, QSize(1000, 800));
    EXPECT_FLOAT_EQ(source->lastZoom, 0.5f);
    EXPECT_EQ(first.size(), QSize(1000, 800));

    viewer.grab();
    EXPECT_EQ(source->renders, 1) << "an unchanged view repaints from the cached picture";

    source->invalidate();
    viewer.grab();
    EXPECT_EQ(source->renders, 2) << "changed() must bring a new rendering";
    EXPECT_EQ(source->lastRect, QRect(1000, 700, 2000, 1600));
}

TEST_F(ViewerTest, SmallImageIsShownWholeInAFrameAndMovesWithoutRendering)
{
    load({400, 300}, view);
    // 400 x 300 at zoom 1 in 1000 x 800: left 499 - 199 = 300, top 399 - 149 = 250.
    EXPECT_EQ(viewer.imageRect(), QRect(300, 250, 400, 300));
    EXPECT_EQ(viewer.visibleRect(), viewer.imageRect());
    EXPECT_EQ(viewer.sourceRect(), QRect(0, 0, 400, 300));
    QImage shot = viewer.grab().toImage();
    EXPECT_EQ(shot.pixel(300, 250), viewertest::patternPixel(0, 0));
    EXPECT_EQ(shot.pixel(699, 549), viewertest::patternPixel(399, 299));
    // A black frame one pixel outside the picture, the background beyond it.
    const QRgb black = qRgb(0, 0, 0);
    EXPECT_EQ(shot.pixel(299, 250), black);
    EXPECT_EQ(shot.pixel(700, 549), black);
    EXPECT_EQ(shot.pixel(300, 249), black);
    EXPECT_EQ(shot.pixel(699, 550), black);
    EXPECT_EQ(shot.pixel(298, 250), shot.pixel(5, 5));

    viewer.centerView(QPoint(400, 300)); // the image centre moves to where (400, 300) was
    EXPECT_NE(viewer.imageRect().topLeft(), QPoint(300, 250));
    shot = viewer.grab().toImage();
    EXPECT_EQ(source->renders, 1) << "a pure move reuses the picture";
    const QPoint at = viewer.visibleRect().topLeft();
    EXPECT_EQ(shot.pixel(at), viewertest::patternPixel(0, 0));
}

TEST_F(ViewerTest, ANewVisibleSizeRendersAgainEvenForTheSameImagePixels)
{
    // At zoom 2 a width of 801 and one of 802 both show 401 image pixels.
    load(big, {801, 600});
    viewer.zoom(2.0f);
    viewer.grab();
    ASSERT_EQ(source->lastSize, QSize(801, 600));
    const QRect pixels = viewer.sourceRect();
    viewer.resize(802, 600);
    EXPECT_EQ(viewer.sourceRect(), pixels);
    viewer.grab();
    EXPECT_EQ(source->renders, 2);
    EXPECT_EQ(source->lastSize, QSize(802, 600));
}

TEST_F(ViewerTest, ANewSourceDropsTheOldPicture)
{
    load({400, 300}, view);
    viewer.grab();
    const QRgb background = viewer.grab().toImage().pixel(5, 5);
    // A source without an image: only the background, not the last view under a new name.
    CountingSource invalid{QSize()};
    viewer.setSource(&invalid);
    const QImage shot = viewer.grab().toImage();
    EXPECT_EQ(shot.pixel(300, 250), background);
    EXPECT_EQ(shot.pixel(500, 400), background);
    EXPECT_EQ(invalid.renders, 0);

    // A source that renders nothing the first time shows nothing either.
    EmptySource empty;
    viewer.setSource(&empty);
    EXPECT_EQ(viewer.grab().toImage().pixel(500, 400), background);

    // A source of the same size whose rendering fails: the old picture must not stay.
    viewertest::NullRenderSource failing;
    viewer.setSource(&failing);
    EXPECT_EQ(viewer.grab().toImage().pixel(500, 400), background);
    EXPECT_EQ(failing.renders, 1);

    // Back to a real source: rendered afresh, and the old source's changes no longer count.
    CountingSource other({400, 300});
    viewer.setSource(&other);
    viewer.grab();
    EXPECT_EQ(other.renders, 1);
    invalid.invalidate();
    viewer.grab();
    EXPECT_EQ(other.renders, 1);
    viewer.setSource(nullptr);
}

// A rendering that throws for lack of memory never leaves the paint handler: the previous picture
// stays on screen, the view stays behind its source, and it catches up by itself once memory is
// back, without anything else asking for a repaint.
TEST_F(ViewerTest, ARenderingOutOfMemoryKeepsThePictureAndIsRetried)
{
    load({400, 300}, view);
    show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.needsRendering(); }, 5000));
    const QPoint inside = viewer.visibleRect().topLeft() + QPoint(37, 21);
    const QRgb before = viewer.grab().toImage().pixel(inside);
    ASSERT_EQ(before, viewertest::patternPixel(37, 21));

    source->outOfMemory = true;
    source->invalidate();
    const int renders = source->renders;
    EXPECT_NO_THROW(viewer.repaint());
    EXPECT_GT(source->renders, renders);
    EXPECT_TRUE(viewer.needsRendering());
    EXPECT_EQ(viewer.grab().toImage().pixel(inside), before);

    // Only the retry can render now: the source reports no change and nothing calls update().
    source->outOfMemory = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.needsRendering(); }, 5000));
    EXPECT_EQ(viewer.grab().toImage().pixel(inside), before);
}

TEST_F(ViewerTest, ImageOutOfViewDrawsNothing)
{
    load({400, 300}, view);
    viewer.grab();
    viewer.centerView(QPoint(-2000, -2000));
    ASSERT_TRUE(viewer.visibleRect().isEmpty());
    const QImage shot = viewer.grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0), shot.pixel(999, 799));
    EXPECT_EQ(shot.pixel(0, 0), shot.pixel(500, 400));
    EXPECT_EQ(source->renders, 1);
}

// ---------------------------------------------------------------------------------------------
// Scrolling and panning

// Every position of the bars is reachable, up to the image's last column and row, whether the
// viewer's and the image's sizes are even or odd (an odd viewer once stopped a pixel short).
TEST_F(ViewerTest, ScrollIsClampedToTheScaledImage)
{
    const struct {
        QSize image, view;
    } sizes[] = {
        {{2000, 1500}, {800, 600}}, {{2000, 1500}, {801, 601}}, {{2001, 1501}, {800, 600}}, {{2001, 1501}, {801, 601}}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << "image " << size.image.width() << "x" << size.image.height() << ", view "
                                        << size.view.width() << "x" << size.view.height());
        load(size.image, size.view);
        const int endX = size.image.width() - size.view.width(), endY = size.image.height() - size.view.height();
        viewer.scroll(-50, 100);
        EXPECT_EQ(position(), QPoint(0, 100));
        viewer.scroll(5000, 100);
        EXPECT_EQ(position(), QPoint(endX, 100));
        EXPECT_EQ(viewer.imageRect().right(), size.view.width() - 1) << "the right edge is in view";
        viewer.scroll(endX, 5000);
        EXPECT_EQ(position(), QPoint(endX, endY));
        EXPECT_EQ(viewer.imageRect().bottom(), size.view.height() - 1) << "the bottom edge is in view";
        for (int x : {1, 17, 599, endX - 1, endX}) {
            viewer.scroll(x, 300);
            EXPECT_EQ(position(), QPoint(x, 300)) << "scrolled to " << x;
        }
    }
}

enum class Way { Middle, PanMode, Space };

struct PanRow {
    const char *name;
    Way way;
};

void PrintTo(const PanRow &row, std::ostream *os) { *os << row.name; }

class Panning : public ViewerTest, public ::testing::WithParamInterface<PanRow> {};

TEST_P(Panning, DragMovesTheViewAndIsClampedAtTheEdges)
{
    const Way way = GetParam().way;
    load({2000, 1500}, {800, 600});
    show();
    viewer.scroll(600, 400);
    viewer.setCursor(Qt::IBeamCursor);
    if (way == Way::PanMode)
        viewer.setPanMode(true);
    if (way == Way::Space) {
        viewertest::sendSpace(&viewer, QEvent::KeyPress);
        EXPECT_EQ(viewer.cursor().shape(), Qt::OpenHandCursor);
    }
    const Qt::MouseButton button = way == Way::Middle ? Qt::MiddleButton : Qt::LeftButton;

    QTest::mousePress(&viewer, button, Qt::NoModifier, QPoint(400, 300));
    EXPECT_TRUE(viewer.isScrolling());
    EXPECT_EQ(viewer.cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(&viewer, QPoint(300, 250));
    EXPECT_EQ(position(), QPoint(700, 450));
    QTest::mouseMove(&viewer, QPoint(-3000, 250));
    EXPECT_EQ(position(), QPoint(1200, 450)) << "clamped at the right edge";
    QTest::mouseMove(&viewer, QPoint(2000, 2000));
    EXPECT_EQ(position(), QPoint(0, 0)) << "clamped at the top-left";
    QTest::mouseRelease(&viewer, button, Qt::NoModifier, QPoint(2000, 2000));
    EXPECT_FALSE(viewer.isScrolling());
    EXPECT_EQ(viewer.passedPresses, 0);

    if (way == Way::Space) {
        EXPECT_EQ(viewer.cursor().shape(), Qt::OpenHandCursor) << "Space still held";
        viewertest::sendSpace(&viewer, QEvent::KeyRelease);
        EXPECT_FALSE(viewer.panMode());
    }
    if (way == Way::PanMode)
        EXPECT_EQ(viewer.cursor().shape(), Qt::OpenHandCursor);
    else
        EXPECT_EQ(viewer.cursor().shape(), Qt::IBeamCursor) << "the cursor from before the pan is back";

    // After the drag, moves do not pan and, outside pan mode, presses reach the subclass.
    const QPoint settled = position();
    QTest::mouseMove(&viewer, QPoint(100, 100));
    EXPECT_EQ(position(), settled);
    if (way != Way::PanMode) {
        QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        EXPECT_EQ(viewer.passedPresses, 1);
    }
}

const PanRow panRows[] = {
    {"middle_button", Way::Middle}, {"pan_mode_left_button", Way::PanMode}, {"space_left_button", Way::Space}};
INSTANTIATE_TEST_SUITE_P(Viewer, Panning, ::testing::ValuesIn(panRows), CaseName());

TEST_F(ViewerTest, SpaceLetGoBeforeTheButtonEndsTheDragOnTheButtonsRelease)
{
    load({2000, 1500}, {800, 600});
    show();
    viewer.setCursor(Qt::IBeamCursor);
    viewer.scroll(600, 400);
    viewertest::sendSpace(&viewer, QEvent::KeyPress);
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    QTest::mouseMove(&viewer, QPoint(350, 300));
    // X11 repeats a held key as release and press pairs: they change nothing.
    for (int i = 0; i < 3; ++i) {
        viewertest::sendSpace(&viewer, QEvent::KeyRelease, true);
        EXPECT_TRUE(viewer.panMode());
        viewertest::sendSpace(&viewer, QEvent::KeyPress, true);
    }
    QTest::mouseMove(&viewer, QPoint(300, 300));
    EXPECT_EQ(position(), QPoint(700, 400));
    viewertest::sendSpace(&viewer, QEvent::KeyRelease);
    EXPECT_FALSE(viewer.panMode());
    EXPECT_TRUE(viewer.isScrolling()) << "the drag goes on until its button is let go";
    QTest::mouseMove(&viewer, QPoint(250, 300));
    EXPECT_EQ(position(), QPoint(750, 400));
    QTest::mouseRelease(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(250, 300));

    EXPECT_FALSE(viewer.isScrolling());
    EXPECT_EQ(viewer.cursor().shape(), Qt::IBeamCursor);
    QTest::mouseMove(&viewer, QPoint(100, 100));
    EXPECT_EQ(position(), QPoint(750, 400)) << "moves no longer pan";
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(viewer.passedPresses, 1) << "the next press is not swallowed";
}

// A pointer move over the viewer gives it the keyboard focus, so that Space pressed next reaches
// it wherever the focus was: here in a line edit of the same window. The keys go through the
// window, to whichever widget has the focus, as a keyboard's do.
TEST_F(ViewerTest, AMoveTakesTheFocusSoThatSpaceReachesTheViewer)
{
    CountingSource image({2000, 1500});
    QWidget window;
    auto *field = new QLineEdit(&window);
    field->setGeometry(0, 0, 400, 24);
    auto *focused = new ImageViewer(&window);
    focused->setGeometry(0, 30, 400, 300);
    focused->setSource(&image);
    window.resize(400, 330);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    // Two moves: the toolkit drops a move to where the pointer already is.
    QTest::mouseMove(focused, QPoint(201, 151));
    QTest::mouseMove(focused, QPoint(200, 150));
    EXPECT_TRUE(focused->hasFocus());
    QTest::keyPress(window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(focused->panMode()) << "Space went elsewhere";
    QTest::keyRelease(window.windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(focused->panMode());
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(ViewerTest, OtherButtonsDuringADragBelongToTheSubclass)
{
    load({2000, 1500}, {800, 600});
    show();
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_EQ(viewer.passedPresses, 1);
    QTest::mousePress(&viewer, Qt::MiddleButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_TRUE(viewer.isScrolling());
    // The left release ends the subclass's own press, not the middle drag.
    QTest::mouseRelease(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_EQ(viewer.passedReleases, 1);
    EXPECT_TRUE(viewer.isScrolling());
    QTest::mouseRelease(&viewer, Qt::MiddleButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_FALSE(viewer.isScrolling());
}

TEST_F(ViewerTest, DoubleClickFitsWithTheMiddleButtonOnly)
{
    load({1000, 800}, view);
    show();
    QTest::mouseDClick(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(500, 400));
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), 1.0f);
    QTest::mouseDClick(&viewer, Qt::MiddleButton, Qt::NoModifier, QPoint(500, 400));
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), 0.975f);
    EXPECT_FALSE(viewer.isScrolling());
}

// ---------------------------------------------------------------------------------------------
// Rubber band

TEST_F(ViewerTest, RubberBandZoomsToTheBandAndLeavesTheMode)
{
    load({800, 600}, view);
    show();
    // 800 x 600 at zoom 1 lies at (100, 100) in the widget.
    ASSERT_EQ(viewer.imageRect(), QRect(100, 100, 800, 600));
    QSignalSpy modeSpy(&viewer, &ImageViewer::zoomRectModeChanged);
    QSignalSpy zoomSpy(&viewer, &ImageViewer::zoomChanged);
    viewer.setZoomRectMode(true);
    EXPECT_EQ(viewer.cursor().shape(), Qt::CrossCursor);
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseMove(&viewer, QPoint(499, 349));
    QTest::mouseRelease(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(499, 349));

    // Image band (200, 100) to (399, 249): 199 x 149 pixels; factor min(800/199, 600/149).
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), 800.0f / 199.0f);
    EXPECT_EQ(zoomSpy.count(), 1);
    // The band's centre, image (299, 174), is now at the view centre.
    const QPointF centre = viewer.mapToImage(QPoint(499, 399));
    EXPECT_NEAR(centre.x(), 299.0, 1.0);
    EXPECT_NEAR(centre.y(), 174.0, 1.0);
    EXPECT_FALSE(viewer.zoomRectMode());
    ASSERT_EQ(modeSpy.count(), 2);
    EXPECT_FALSE(modeSpy.at(1).at(0).toBool());
    EXPECT_EQ(viewer.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(viewer.passedPresses, 0);
}

class RubberBandClick : public ViewerTest, public ::testing::WithParamInterface<float> {};

TEST_P(RubberBandClick, ChangesNoZoomAndOnlyLeavesTheMode)
{
    load({800, 600}, view);
    show();
    viewer.zoom(GetParam());
    const QRect before = viewer.imageRect();
    QSignalSpy zoomSpy(&viewer, &ImageViewer::zoomChanged);
    viewer.setZoomRectMode(true);
    QSignalSpy modeSpy(&viewer, &ImageViewer::zoomRectModeChanged);
    QTest::mouseClick(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(450, 350));
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), GetParam());
    EXPECT_EQ(zoomSpy.count(), 0);
    EXPECT_EQ(viewer.imageRect(), before);
    EXPECT_FALSE(viewer.zoomRectMode());
    ASSERT_EQ(modeSpy.count(), 1);
    EXPECT_FALSE(modeSpy.at(0).at(0).toBool());
}

// Below 1 the old arithmetic went to the minimum, above it to the maximum.
INSTANTIATE_TEST_SUITE_P(Viewer, RubberBandClick, ::testing::Values(0.5f, 1.0f, 2.0f));

TEST_F(ViewerTest, RubberBandOverASize0SourceOnlyLeavesTheMode)
{
    viewer.resize(view);
    EmptySource empty;
    viewer.setSource(&empty);
    show();
    viewer.setZoomRectMode(true);
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(&viewer, QPoint(300, 300));
    QTest::mouseRelease(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), 1.0f);
    EXPECT_FALSE(viewer.zoomRectMode());
    viewer.setSource(nullptr);
}

// A real image scaled to nothing (4 pixels at 0.1 round to 0): the image rectangle is empty, so
// mapping, centring and the rubber band have nothing to divide by; they change nothing, and the
// view comes back centred (no offset made of a division by zero) at a zoom that shows it.
TEST_F(ViewerTest, AnImageScaledToNothingMapsAndCentresNothing)
{
    load({4, 4}, view);
    show();
    viewer.zoom(0.1f);
    ASSERT_TRUE(viewer.imageRect().isEmpty());
    EXPECT_EQ(viewer.mapToImage(QPoint(499, 399)), QPointF(-1, -1));
    viewer.centerView(QPoint(100, 100));
    viewer.scroll(3, 3);
    viewer.setZoomRectMode(true);
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    QTest::mouseMove(&viewer, QPoint(600, 500));
    QTest::mouseRelease(&viewer, Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
    EXPECT_FLOAT_EQ(viewer.zoomFactor(), 0.1f);
    EXPECT_FALSE(viewer.zoomRectMode());
    const int shown = source->renders; // the first exposure, at zoom 1
    viewer.grab();
    EXPECT_EQ(source->renders, shown) << "nothing on screen, nothing rendered";

    viewer.zoom(10.0f);
    // 40 x 40 centred in 1000 x 800: left 499 - 19, top 399 - 19.
    EXPECT_EQ(viewer.imageRect(), QRect(480, 380, 40, 40));
    EXPECT_EQ(viewer.mapToImage(QPoint(500, 400)), QPointF(2, 2));
}

TEST_F(ViewerTest, ZoomRectModeSignalsChangesOnly)
{
    QSignalSpy spy(&viewer, &ImageViewer::zoomRectModeChanged);
    viewer.setZoomRectMode(false);
    viewer.setZoomRectMode(true);
    viewer.setZoomRectMode(true);
    viewer.setZoomRectMode(false);
    EXPECT_EQ(spy.count(), 2);
}

} // namespace
