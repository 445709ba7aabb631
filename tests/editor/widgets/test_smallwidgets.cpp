/*
 * Drives the editor's small widgets as a user or caller would and checks what they show and which
 * signals they send. The slider is tested most: a table of cases runs one action each on a fresh
 * widget, and separate tests cover signal order, locale and default looks. Typed edits go through
 * one helper that replaces the field's text and presses Return. The brush preview is judged by its
 * rendered pixels, compared with pictures of other sizes or with the blank background. Each test
 * builds its own widgets, so no widget state passes from one to the next.
 */
#include "editor/widgets/brushpalette.h"
#include "editor/widgets/brushpreview.h"
#include "editor/widgets/customslider.h"
#include "editor/widgets/gearwidget.h"
#include "editor/widgets/slider.h"
#include "editor/widgets/sliderlineedit.h"
#include "support/casename.h"
#include "support/localeguard.h"

#include <QDoubleValidator>
#include <QLabel>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

namespace {

// Types text over the whole field, as a user does after clicking into it, and presses Return.
void typeInto(QLineEdit *edit, const QString &text)
{
    // Without the selection the keys would be inserted into the old text instead of replacing it.
    // Keys are sent one by one, so the field's validator and length limit act on them as on real
    // typing.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Sum over all pixels of how much darker than the background each one is.
long darkness(const QImage &picture, QRgb background)
{
    // The sum is signed: a pixel lighter than the background lowers it. A fully black pixel on
    // white adds 255.
    long sum = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            sum += qGray(background) - qGray(picture.pixel(x, y));
    return sum;
}

// Renders a preview without showing it, since grab() paints the widget itself. Every picture has
// the hinted size and the same opaque format, so two of them can be compared as whole images.
QImage grabPreview(int size)
{
    BrushPreview preview;
    preview.setFixedSize(preview.sizeHint());
    preview.size = size;
    return preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Slider

struct SliderCase {
    std::string name;
    int decimals;
    float minimum, maximum;
    // Runs once the signal spy is attached, so every valueChanged it causes is counted.
    std::function<void(Slider &)> action;
    // The inner slider's integer position, which is the value times ten to the number of decimals:
    // 0.5 with two decimals is 50.
    int position;
    QString text;
    int valueChangedCount;
};

class SliderTable : public ::testing::TestWithParam<SliderCase> {};

TEST_P(SliderTable, PositionTextAndSignals)
{
    const SliderCase &c = GetParam();
    Slider slider;
    slider.setDecimals(c.decimals);
    slider.setRange(c.minimum, c.maximum);
    slider.show();
    // Attached after the decimals and range are set, so signals from the setup do not enter the
    // count.
    QSignalSpy changed(&slider, &Slider::valueChanged);
    c.action(slider);
    EXPECT_EQ(slider.innerSlider()->value(), c.position);
    EXPECT_EQ(slider.lineEdit()->text(), c.text);
    EXPECT_EQ(changed.count(), c.valueChangedCount);
}

// Slider::setValue has two meanings here: an int is a position and a float is a value. With one
// decimal, setValue(1499) shows "149.9", while setValue(100.0f) gives position 1000.
INSTANTIATE_TEST_SUITE_P(
    Slider, SliderTable,
    ::testing::Values(SliderCase{"TwoDecimalsRangeIsHundredPositions", 2, 0.0f, 1.0f,
                                 [](Slider &s) { s.innerSlider()->setValue(100); }, 100, "1.00", 1},
                      SliderCase{"TwoDecimalsHalf", 2, 0.0f, 1.0f, [](Slider &s) { s.setValue(0.5f); }, 50, "0.50", 1},
                      SliderCase{"MovingTheSliderShowsItsValue", 2, 0.0f, 1.0f,
                                 [](Slider &s) { s.innerSlider()->setValue(37); }, 37, "0.37", 1},
                      SliderCase{"NoDecimalsTruncates", 0, 0.0f, 10.0f, [](Slider &s) { s.setValue(2.9f); }, 2, "2", 1},
                      SliderCase{"IntegerPositionShowsItsValue", 1, 0.0f, 200.0f, [](Slider &s) { s.setValue(1499); },
                                 1499, "149.9", 1},
                      SliderCase{"EditMovesTheSliderAndReportsTwice", 2, 0.0f, 1.0f,
                                 [](Slider &s) { typeInto(s.lineEdit(), "0.29"); }, 29, "0.29", 2},
                      SliderCase{"EditToTheSameValueReportsOnce", 2, 0.0f, 1.0f,
                                 [](Slider &s) {
                                     // The int sets position 29 and accounts for the first report;
                                     // the edit to the same value adds the second. 0.29 also
                                     // probes rounding: in double arithmetic 0.29 * 100 falls just
                                     // below 29, so plain truncation would give 28.
                                     s.setValue(29);
                                     typeInto(s.lineEdit(), "0.29");
                                 },
                                 29, "0.29", 2},
                      SliderCase{"NoDecimalsEdit", 0, 0.0f, 100.0f, [](Slider &s) { typeInto(s.lineEdit(), "42"); }, 42,
                                 "42", 2},
                      SliderCase{"OutOfRangeTextIsNotTaken", 1, 0.0f, 200.0f,
                                 [](Slider &s) {
                                     // This accounts for the single report. 250.0 is above the
                                     // maximum of 200, so Return must leave the position at 1000
                                     // while the rejected text stays in the field.
                                     s.setValue(100.0f);
                                     typeInto(s.lineEdit(), "250.0");
                                 },
                                 1000, "250.0", 1}),
    CaseName());

TEST(Slider, EditReportsPressPositionAndRelease)
{
    Slider slider;
    slider.setDecimals(1);
    slider.setRange(0.0f, 30.0f);
    slider.show();
    QStringList order;
    // All three signals write to one list, because separate spies would give counts but not the
    // order between different signals.
    QObject::connect(&slider, &Slider::sliderPressed, [&] { order << "pressed"; });
    QObject::connect(&slider, &Slider::valueChanged, [&](int p) { order << QString::number(p); });
    QObject::connect(&slider, &Slider::sliderReleased, [&] { order << "released"; });
    typeInto(slider.lineEdit(), "12.5");
    // The inner slider reports the move first, then the edit its own position.
    EXPECT_EQ(order, (QStringList{"pressed", "125", "125", "released"}));
}

TEST(Slider, GermanLocaleAcceptsItsOwnTextAndReadsTypedCommas)
{
    // Must come before the slider is built: a widget without a parent takes the default locale at
    // construction.
    LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
    Slider slider;
    slider.setDecimals(1);
    slider.setRange(0.0f, 200.0f);
    slider.show();
    slider.setValue(100.0f);
    EXPECT_EQ(slider.lineEdit()->text(), "100,0");

    // Every text the field shows is text it accepts, and taking it back changes nothing.
    for (int p = 0; p <= 2000; ++p) {
        // p is an int and so a position; 0 to 2000 covers every tenth from 0,0 to 200,0.
        slider.setValue(p);
        // A copy, because validate() takes its text and cursor by non-const reference and may
        // change them.
        QString text = slider.lineEdit()->text();
        int cursor = 0;
        ASSERT_EQ(slider.fieldValidator()->validate(text, cursor), QValidator::Acceptable) << qPrintable(text);
        QTest::keyClick(slider.lineEdit(), Qt::Key_Return);
        ASSERT_EQ(slider.innerSlider()->value(), p) << qPrintable(text);
    }

    typeInto(slider.lineEdit(), "150,0");
    EXPECT_EQ(slider.innerSlider()->value(), 1500);
    EXPECT_EQ(slider.lineEdit()->text(), "150,0");

    // A point is neither a decimal separator nor a group separator here: "150.0" is not 1500.0.
    typeInto(slider.lineEdit(), "150.0");
    // The position is still the one left by the edit to "150,0".
    EXPECT_EQ(slider.innerSlider()->value(), 1500);
}

TEST(Slider, FollowsAChangeOfItsLocale)
{
    Slider slider;
    slider.setDecimals(1);
    slider.setRange(0.0f, 200.0f);
    slider.setValue(1234);
    EXPECT_EQ(slider.lineEdit()->text(), "123.4");
    // Only the text may change here: position 1234 goes from "123.4" to "123,4".
    slider.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(slider.lineEdit()->text(), "123,4");
    typeInto(slider.lineEdit(), "7,5");
    EXPECT_EQ(slider.innerSlider()->value(), 75);
}

TEST(Slider, FieldLooksAsSpecified)
{
    Slider slider;
    EXPECT_EQ(slider.lineEdit()->maxLength(), 6);
    // The mask drops the vertical alignment bits, which would otherwise make the comparison fail.
    EXPECT_EQ(slider.lineEdit()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(slider.lineEdit()->width(), int(slider.lineEdit()->sizeHint().height() * 2.5));
    EXPECT_EQ(slider.innerSlider()->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider.lineEdit()->text(), "0");
}

// ---------------------------------------------------------------------------------------------
// SliderLineEdit

TEST(SliderLineEdit, ClickAndFocusSelectEverything)
{
    QWidget window;
    auto *other = new QLineEdit(&window);
    auto *edit = new SliderLineEdit(&window);
    edit->move(0, 40);
    edit->setText("123.4");
    window.show();
    // Keyboard focus goes only to a widget in an active window, so the focus checks below depend
    // on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    other->setFocus();
    // Clears the selection so that what is found later can only come from the field gaining focus.
    edit->deselect();
    QTest::keyClick(other, Qt::Key_Tab);
    QTRY_VERIFY(edit->hasFocus());
    EXPECT_EQ(edit->selectedText(), "123.4") << "tabbing in";

    // The field keeps its focus, so the click brings no focus-in event and must select the text by
    // itself. A plain QLineEdit would only place the cursor.
    edit->deselect();
    ASSERT_TRUE(edit->selectedText().isEmpty());
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(5, edit->height() / 2));
    EXPECT_EQ(edit->selectedText(), "123.4") << "clicking while focused";
}

// ---------------------------------------------------------------------------------------------
// CustomSlider

TEST(CustomSlider, StyleIsAnEnumeratedProperty)
{
    const QMetaEnum styles = QMetaEnum::fromType<CustomSlider::StyleFlag>();
    EXPECT_FALSE(styles.isFlag());
    const std::pair<const char *, int> keys[] = {
        {"kStyle_Normal", 0}, {"kStyle_Red", 1},        {"kStyle_Green", 2},     {"kStyle_Blue", 4},
        {"kStyle_Cyan", 8},   {"kStyle_Magenta", 16},   {"kStyle_Yellow", 32},   {"kStyle_Orange", 64},
        {"kStyle_Hue", 128},  {"kStyle_Reverse", 4096}, {"kStyle_Luminance", 7},
    };
    // Stops the test on a different count, so the loop cannot read past the end of the table.
    ASSERT_EQ(styles.keyCount(), int(std::size(keys)));
    for (int i = 0; i < styles.keyCount(); ++i) {
        EXPECT_STREQ(styles.key(i), keys[i].first);
        EXPECT_EQ(styles.value(i), keys[i].second);
    }

    CustomSlider slider(Qt::Vertical);
    EXPECT_EQ(slider.orientation(), Qt::Vertical);
    EXPECT_EQ(slider.backgroundStyle(), CustomSlider::kStyle_Normal);
    // 128 + 4096 = 4224 matches no single key, so the property has to carry combined values
    // unchanged. setProperty() returns true only for a declared property.
    EXPECT_TRUE(slider.setProperty("backgroundStyle", int(CustomSlider::kStyle_Hue | CustomSlider::kStyle_Reverse)));
    EXPECT_EQ(int(slider.backgroundStyle()), 128 + 4096);
    EXPECT_EQ(slider.property("backgroundStyle").toInt(), 4224);
}

// ---------------------------------------------------------------------------------------------
// BrushPalette and BrushPreview

TEST(BrushPalette, ReportsOnlyRealChanges)
{
    BrushPalette palette;
    // The default maximum is 50, so the 77 set below needs the wider range.
    palette.setRange(1, 100);
    QSignalSpy sizes(&palette, &BrushPalette::brushSizeChanged);
    palette.setBrushSize(20);
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toInt(), 20);
    EXPECT_EQ(palette.sizeLabel()->text(), "20");
    EXPECT_EQ(palette.brushPreview()->size, 20);

    palette.setBrushSize(20);
    EXPECT_EQ(sizes.count(), 1) << "the value the slider already has";

    // Moves the handle's slider directly; label, preview and signal must follow just as they do
    // after setBrushSize().
    palette.sizeSlider()->setValue(77);
    ASSERT_EQ(sizes.count(), 2);
    EXPECT_EQ(sizes.at(1).at(0).toInt(), 77);
    EXPECT_EQ(palette.sizeLabel()->text(), "77");
    EXPECT_EQ(palette.brushPreview()->size, 77);
}

TEST(BrushPalette, IsAPopupThatClosesWhenTheHandleIsLetGo)
{
    BrushPalette palette;
    EXPECT_EQ(palette.windowType(), Qt::Popup);
    EXPECT_EQ(palette.sizeSlider()->minimum(), 1);
    EXPECT_EQ(palette.sizeSlider()->maximum(), 50);
    EXPECT_EQ(palette.sizeSlider()->width(), 100);
    EXPECT_EQ(palette.brushPreview()->size, 5);
    // The cast is needed because the preview's own size member hides QWidget::size().
    EXPECT_EQ(static_cast<QWidget *>(palette.brushPreview())->size(), QSize(51, 51));
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    // Emitting the signal stands in for the mouse release. The palette is known to be on screen by
    // now, so being hidden afterwards means that it closed.
    emit palette.sizeSlider()->sliderReleased();
    EXPECT_FALSE(palette.isVisible());
}

TEST(BrushPreview, DiscGrowsWithTheSizeUpToTheWidget)
{
    const QImage blank = grabPreview(0);
    const QRgb background = blank.pixel(0, 0);
    EXPECT_EQ(darkness(blank, background), 0) << "size 0 draws nothing";

    const long dot = darkness(grabPreview(1), background);
    EXPECT_GT(dot, 0);
    // A disc of radius 0.5 covers about 0.79 of a pixel, so even in black it stays below two full
    // pixels of darkness.
    EXPECT_LT(dot, 2 * 255) << "size 1 is a dot of radius 0.5";

    // The disc is centred at (25, 25) and as wide as the brush: size 21 covers columns 15 to 35.
    const QImage disc = grabPreview(21);
    // The probes keep clear of the edge columns 15 and 35, where smoothing may leave intermediate
    // greys.
    EXPECT_LT(qGray(disc.pixel(25, 25)), 10);
    EXPECT_LT(qGray(disc.pixel(16, 25)), 10);
    EXPECT_EQ(disc.pixel(13, 25), background);
    EXPECT_EQ(disc.pixel(37, 25), background);

    // From 48 up the height limits the disc.
    const QImage at48 = grabPreview(48);
    EXPECT_EQ(grabPreview(49), at48);
    EXPECT_EQ(grabPreview(50), at48);
    // Size 47 must still differ, which shows that the limit does not set in too early.
    EXPECT_NE(grabPreview(47), at48);
    EXPECT_EQ(at48.pixel(0, 25), background);
}

// ---------------------------------------------------------------------------------------------
// GearWidget

TEST(GearWidget, TurnsThroughThreePicturesOnlyWhileRunning)
{
    GearWidget gear;
    // Fixes the size so that the grabbed pictures can be compared with each other.
    gear.resize(gear.sizeHint());
    EXPECT_EQ(gear.sizeHint(), QSize(20, 20));
    auto *timer = gear.findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(gear.isRunning());
    const QImage idle = gear.grab().toImage();

    gear.start();
    EXPECT_TRUE(gear.isRunning());
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_FALSE(timer->isSingleShot());

    QList<int> indices{gear.pictureIndex()};
    // No events are processed in this loop, so the real timer cannot add a step. Four steps from 0
    // pass the last picture, 2, and wrap round to 1.
    for (int i = 0; i < 4; ++i) {
        // The step the timer's timeout drives, without waiting half a second per step.
        ASSERT_TRUE(QMetaObject::invokeMethod(&gear, "timeout"));
        indices << gear.pictureIndex();
    }
    EXPECT_EQ(indices, (QList<int>{0, 1, 2, 0, 1}));

    // With the pictures compiled in, the running gear shows them; it is blank once stopped.
    const bool pictures = !QIcon(QStringLiteral(":/Resources/gear16_1.png")).pixmap(16).isNull();
    if (pictures) {
        EXPECT_NE(gear.grab().toImage(), idle);
    }
    gear.stop();
    EXPECT_FALSE(gear.isRunning());
    EXPECT_EQ(gear.grab().toImage(), idle);

    // The turn resumes where it stopped, and a real timer step advances it.
    gear.start();
    EXPECT_EQ(gear.pictureIndex(), 1);
    // One step takes 500 ms; the 2000 ms limit leaves slack for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(gear.pictureIndex(), 2, 2000);
}
