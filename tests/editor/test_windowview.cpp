// The editor window's view as a person meets it: the viewer takes the keyboard focus from the
// pointer, and what the brush opacity, Show Paint and the spill dialog change is on screen at
// once (the viewer's own picture, not only the window's records), during the dialog's live preview
// and after its Cancel.
#include "editor/suppressiondialog.h"
#include "editor/views/editsource.h"
#include "editor/widgets/customslider.h"
#include "editor/widgets/slider.h"
#include "matting/spillparameters.h"
#include "support/casename.h"
#include "windowfixture.h"

#include <QAction>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include <ostream>
#include <thread>

namespace {

class WindowViewTest : public WindowTest {
protected:
    // The visible image as the viewer shows it.
    QImage onScreen() const
    {
        Viewer *viewer = window->viewer();
        return viewer->grab().toImage().copy(viewer->visibleRect()).convertToFormat(QImage::Format_RGB32);
    }
    // What the view's source renders now for the same part of the image, drawn as the viewer draws
    // it: what the viewer must show once it has caught up with a change. The fourth byte of a view
    // holds its matte, and on a surface with an alpha channel (a grab is one) it counts, so the
    // picture goes through a pixmap onto a transparent one as it does in the viewer.
    QImage rendered() const
    {
        Viewer *viewer = window->viewer();
        const QImage picture =
            window->editSource()->render(viewer->sourceRect(), viewer->visibleRect().size(), viewer->zoomFactor());
        QPixmap canvas(picture.size());
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawPixmap(0, 0, QPixmap::fromImage(picture));
        painter.end();
        return canvas.toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The viewer's pixel over an image pixel (zoom 1).
    QRgb onScreenAt(const QPoint &pixel) const
    {
        Viewer *viewer = window->viewer();
        return viewer->grab().toImage().pixel(viewer->imageRect().topLeft() + pixel);
    }
};

// A move of the pointer over the viewer gives it the focus, wherever the focus was: the window
// driver's own pan gives the viewer the focus itself, so only real moves and keys show it.
TEST_F(WindowViewTest, APointerMoveGivesTheViewerTheFocusSoThatSpacePans)
{
    open();
    QToolButton *elsewhere = driver->buttonByTopic("zoom_in");
    ASSERT_NE(elsewhere, nullptr);
    elsewhere->setFocus();
    ASSERT_TRUE(elsewhere->hasFocus());
    Viewer *viewer = window->viewer();
    const QPoint middle = viewer->rect().center();
    QTest::mouseMove(viewer, middle + QPoint(1, 1));
    QTest::mouseMove(viewer, middle);
    EXPECT_TRUE(viewer->hasFocus());
    QTest::keyPress(window->windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(viewer->panMode()) << "Space did not reach the viewer";
    QTest::keyRelease(window->windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(viewer->panMode());
}

// The memory manager refuses the view's scratch rasters while the view is zoomed: no exception
// leaves the paint (the toolkit's repaint state would be left broken and the window crash later),
// the window goes on working, and the view shows the new zoom by itself once memory is back.
TEST_F(WindowViewTest, APaintWithoutMemoryIsCaughtAndTheViewCatchesUpLater)
{
    open();
    driver->pressKey(Qt::Key_F);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    Viewer *viewer = window->viewer();
    // The pointer leaves, so that no brush outline covers the picture compared below.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(viewer, &leave);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->needsRendering(); }, 5000));

    memory.failOnThread(std::this_thread::get_id());
    ASSERT_TRUE(driver->trigger("zoom_in"));
    EXPECT_NO_THROW(viewer->repaint());
    QCoreApplication::processEvents();
    // Behind its source: the rendering at the new zoom was refused.
    EXPECT_TRUE(viewer->needsRendering());
    // Still usable meanwhile: the zoom keys work, the paint keeps failing quietly.
    ASSERT_TRUE(driver->trigger("zoom_in"));
    EXPECT_NO_THROW(viewer->repaint());
    EXPECT_TRUE(window->isVisible());

    memory.failOnThread(std::thread::id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->needsRendering(); }, 5000));
    EXPECT_EQ(onScreen(), rendered());

    // And the engine and the view go on together: a new stroke shows.
    driver->pressKey(Qt::Key_B);
    viewer->zoomToFit();
    ASSERT_TRUE(driver->paintStroke(borderStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    QCoreApplication::sendEvent(viewer, &leave);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->needsRendering(); }, 5000));
    EXPECT_EQ(onScreen(), rendered());
}

struct OpacityRow {
    const char *name;
    int percent; // the opacity popup's slider
};

void PrintTo(const OpacityRow &row, std::ostream *out) { *out << row.name; }

class OpacityView : public WindowViewTest, public ::testing::WithParamInterface<OpacityRow> {};

// With Show Paint on, the painted foreground shows over the mask in its display colour at the
// opacity of the popup's slider, as soon as the slider moves.
TEST_P(OpacityView, ShowPaintFollowsTheOpacitySlider)
{
    const OpacityRow &row = GetParam();
    open();
    driver->pressKey(Qt::Key_F);
    window->viewer()->setBrushSize(30);
    ASSERT_TRUE(driver->paintStroke(middleStroke()));
    ASSERT_TRUE(driver->waitUntilIdle());
    window->viewer()->zoom100();
    ASSERT_TRUE(driver->trigger("show_paint"));
    ASSERT_TRUE(driver->trigger("brush_opacity"));
    QSlider *slider = window->opacitySlider();
    ASSERT_NE(slider, nullptr);
    // The slider opens at 50: go elsewhere first, so that every row is a change.
    slider->setValue(row.percent == 25 ? 75 : 25);
    const QImage before = onScreen();
    slider->setValue(row.percent);
    window->opacityPopup()->hide();

    EXPECT_NE(onScreen(), before) << "the view did not follow the slider";
    EXPECT_EQ(onScreen(), rendered());
    // In the middle of the stroke the matte is white; the foreground colour goes over it with the
    // strength of the opacity in 255ths.
    const QPoint middle(imageWidth / 2, imageHeight / 2);
    ASSERT_EQ(codes().row(middle.y())[middle.x()], kTrimap_Foreground);
    const uint32_t a = uint32_t(float(row.percent) / 100.0f * 255.0f);
    const QColor colour = Trimap::colorTable()[0];
    auto over = [a](int c) { return int((uint32_t(c) * a + 255u * (255u - a)) / 255u); };
    const QRgb shown = onScreenAt(middle);
    EXPECT_EQ(qRed(shown), over(colour.red()));
    EXPECT_EQ(qGreen(shown), over(colour.green()));
    EXPECT_EQ(qBlue(shown), over(colour.blue()));
}

const OpacityRow opacityRows[] = {
    {"Solid", 100},
    {"Clear", 0},
    {"Quarter", 25},
    {"SeventyThree", 73},
};

INSTANTIATE_TEST_SUITE_P(Rows, OpacityView, ::testing::ValuesIn(opacityRows), CaseName());

struct SpillPreviewRow {
    const char *name;
    void (*change)(SuppressionDialog &dialog);
};

void PrintTo(const SpillPreviewRow &row, std::ostream *out) { *out << row.name; }

class SpillPreview : public WindowViewTest, public ::testing::WithParamInterface<SpillPreviewRow> {};

// The composite previews every change made in the spill dialog while it is open, and shows the
// earlier look again once it is cancelled.
TEST_P(SpillPreview, ShowsEachChangeLiveAndTheEarlierLookAfterCancel)
{
    const SpillPreviewRow &row = GetParam();
    open(true);
    // The whole layer as foreground: the composite shows its own colours, blue background and all,
    // where suppression has something to take away.
    driver->pressKey(Qt::Key_F);
    driver->pressKey(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(driver->clickImage(QPointF(20, 20)));
    ASSERT_TRUE(driver->waitUntilIdle());
    ASSERT_EQ(countCodes(kTrimap_Foreground), size_t(imageWidth) * imageHeight);
    window->viewAction(MainWindow::kView_Composite)->trigger();
    const QImage unsuppressed = onScreen();
    // Spill suppression switched on and the dialog accepted as it opens: the look to come back to.
    driver->onNextModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->accept(); });
    ASSERT_TRUE(driver->trigger("blue_green_color_suppression"));
    ASSERT_TRUE(window->spillParameters()->isActive());
    const QImage earlier = onScreen();
    EXPECT_NE(earlier, unsuppressed) << "switching suppression on was not shown";
    EXPECT_EQ(earlier, rendered());

    QImage live, liveRendered;
    driver->onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<SuppressionDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        row.change(*dialog);
        live = onScreen();
        liveRendered = rendered();
        dialog->reject();
    });
    window->onSuppressionOptions();
    ASSERT_EQ(driver->pendingAnswers(), 0);
    EXPECT_NE(live, earlier) << "the change was not previewed";
    EXPECT_EQ(live, liveRendered);
    EXPECT_EQ(onScreen(), earlier) << "Cancel did not bring the earlier look back";
}

const SpillPreviewRow spillRows[] = {
    {"LessAmount",
     [](SuppressionDialog &d) { d.amount()->innerSlider()->setValue(d.amount()->innerSlider()->value() / 4); }},
    {"MoreAmount",
     [](SuppressionDialog &d) { d.amount()->innerSlider()->setValue(d.amount()->innerSlider()->maximum()); }},
    {"GreenKey", [](SuppressionDialog &d) { d.greenRadioButton()->click(); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, SpillPreview, ::testing::ValuesIn(spillRows), CaseName());

} // namespace
