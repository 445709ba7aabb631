/*
 * Checks a Qt widget style by asking it for metrics, sizes, rectangles, palettes and icons, and by
 * painting single elements into small images whose pixels are then compared with computed colours.
 * Most tests build a style on the stack and hand it an option from makeOption(), which carries
 * testPalette(), so a pixel's colour shows which palette role produced it. The InstalledStyle
 * tests set the style on the application instead, because they look at what real widgets receive
 * from it. Painting runs through paint(), which starts from an image filled with kFill; touched(),
 * reddish() and near() then judge the result. Where the style should defer to its base, the
 * expected value comes from a Windows style or from baseStyle().
 */
#include "editor/style/tarvelstyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommonStyle>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

namespace {

// Background of each test image. It is close to black but not equal to it, so pure black shadow
// lines still count as painted.
const QColor kFill(1, 2, 3);
// A neutral grey with equal channels, so any difference between red and green in a pixel comes
// from some other role.
const QColor kButton(200, 200, 200);

// The fill matters because a new QImage holds uninitialised pixels, and comparing whole images or
// looking for untouched ones needs a known start.
QImage blank(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(kFill);
    return image;
}

// A palette with a light button, a red shadow-free look and distinct roles, so that a pixel tells
// which role painted it.
QPalette testPalette()
{
    // This constructor derives the other roles from the one colour and uses it for Window too. The
    // frameless line edit test relies on that when it expects (79, 79, 79). The Button role itself
    // is replaced on the next line.
    QPalette p(QColor(79, 79, 79));
    // Setting each role for all groups makes active and disabled drawing start from the same
    // colours, so a difference between the two must come from the style's own brightening or
    // darkening.
    p.setColor(QPalette::All, QPalette::Button, kButton);
    p.setColor(QPalette::All, QPalette::Highlight, QColor(129, 151, 165));
    p.setColor(QPalette::All, QPalette::Shadow, Qt::black);
    // WindowText and ButtonText are both red, so reddish() finds arrows and ticks whichever of the
    // two roles they are drawn in.
    p.setColor(QPalette::All, QPalette::WindowText, Qt::red);
    p.setColor(QPalette::All, QPalette::ButtonText, Qt::red);
    return p;
}

// Option must be a default-constructible QStyleOption type. Its constructor sets the type and
// version that qstyleoption_cast checks, so the template argument decides whether the style may
// read the derived fields.
template <typename Option>
Option makeOption(const QRect &rect, QStyle::State state = QStyle::State_Enabled)
{
    Option option;
    option.rect = rect;
    // Replaces the whole state, so a caller that passes flags must include State_Enabled itself;
    // State_MouseOver alone describes a disabled element.
    option.state = state;
    option.palette = testPalette();
    // Set explicitly so that the expected rectangles don't depend on the application's layout
    // direction.
    option.direction = Qt::LeftToRight;
    return option;
}

// A slider or scroll bar over `rect` along `orientation`, of the range 0..maximum.
QStyleOptionSlider sliderOption(const QRect &rect, Qt::Orientation orientation, int maximum,
                                QStyle::State state = QStyle::State_Enabled)
{
    QStyleOptionSlider option = makeOption<QStyleOptionSlider>(rect, state);
    option.orientation = orientation;
    // The minimum keeps its default of 0. The page step is left alone as well; scroll bar tests
    // that need a thumb of a given proportion set it afterwards.
    option.maximum = maximum;
    return option;
}

// Linear blend for each channel: t = 0 gives a and t = 1 gives b. With a = 200, b = 111 and t =
// 0.5, a grey comes out at about 156.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

::testing::AssertionResult near(const QColor &actual, const QColor &expected, int tolerance)
{
    // Each channel must be within the tolerance by itself, so a large error in one is not averaged
    // away by the other two.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult lets EXPECT_TRUE print both colours on failure, where a plain
    // bool would only say false.
    return ::testing::AssertionFailure() << "colour (" << actual.red() << ", " << actual.green() << ", "
                                         << actual.blue() << "), expected (" << expected.red() << ", "
                                         << expected.green() << ", " << expected.blue() << ") within " << tolerance;
}

// True as soon as one pixel differs from kFill. The area must lie inside the image: pixelColor()
// gives an invalid colour for outside coordinates, and that would count as painted.
bool touched(const QImage &image, const QRect &area)
{
    // QRect's bottom() and right() are the last row and column inside it, hence <=. QRect(0, 0,
    // 21, 4) covers rows 0 to 3.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != kFill)
                return true;
    return false;
}

// Looks for the red of the test palette's text roles. Greys have a red-green difference of 0 and
// the highlight (129, 151, 165) has -22, so neither passes the limit of 60, while partly blended
// edges of a red stroke still can.
bool reddish(const QImage &image, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() - c.green() > 60)
                return true;
        }
    return false;
}

// Installs a fresh style on the test application; the application owns and deletes it.
class InstalledStyle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new object, so nothing cached in the style of an earlier test can
        // affect the next.
        style = new TarvelStyle;
        // The application takes ownership here and deletes the style it held before, which is the
        // one from the previous fixture test.
        QApplication::setStyle(style);
    }
    // Borrowed pointer, valid until another style is set. A test must not delete it.
    TarvelStyle *style = nullptr;
};

} // namespace

// ---- metrics, hints, sizes -------------------------------------------------------------------

TEST(TarvelStyleMetrics, FixedMetricsAndHints)
{
    // No option or widget is passed to the queries in this test, so the style has to answer them
    // from the metric or hint alone.
    TarvelStyle style;
    struct Case {
        QStyle::PixelMetric metric;
        int value;
    };
    // For the drag distance, -1 is Qt's value for no limit, so a dragged thumb does not jump back
    // when the mouse strays. The slider length of 24 and thickness of 16 come back in the geometry
    // tests below.
    const Case metrics[] = {
        {QStyle::PM_ButtonMargin, 2},           {QStyle::PM_ButtonShiftHorizontal, 0},
        {QStyle::PM_ButtonShiftVertical, 0},    {QStyle::PM_MaximumDragDistance, -1},
        {QStyle::PM_ScrollBarExtent, 16},       {QStyle::PM_ScrollBarSliderMin, 24},
        {QStyle::PM_SliderThickness, 16},       {QStyle::PM_SliderControlThickness, 16},
        {QStyle::PM_SliderLength, 24},          {QStyle::PM_TabBarTabOverlap, 0},
        {QStyle::PM_TabBarTabHSpace, 0},        {QStyle::PM_TabBarBaseHeight, 0},
        {QStyle::PM_TabBarBaseOverlap, 0},      {QStyle::PM_TabBarTabShiftHorizontal, 0},
        {QStyle::PM_TabBarTabShiftVertical, 0}, {QStyle::PM_IndicatorWidth, 16},
        {QStyle::PM_IndicatorHeight, 16},       {QStyle::PM_ToolBarItemMargin, 2},
        {QStyle::PM_ToolBarIconSize, 28},       {QStyle::PM_SmallIconSize, 28},
        {QStyle::PM_ButtonIconSize, 28},        {QStyle::PM_LargeIconSize, 36},
        {QStyle::PM_MessageBoxIconSize, 36},
    };
    // The message carries the enum value, since the failing table row can't be told from the line
    // number inside a loop.
    for (const Case &c : metrics)
        EXPECT_EQ(style.pixelMetric(c.metric), c.value) << "metric " << int(c.metric);

    // Everything else is the Windows style's.
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    // ASSERT, because the pointer is dereferenced next; the factory returns null when it has no
    // style of that name.
    ASSERT_TRUE(windows);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_DefaultFrameWidth), windows->pixelMetric(QStyle::PM_DefaultFrameWidth));
    EXPECT_EQ(style.pixelMetric(QStyle::PM_MenuHMargin), windows->pixelMetric(QStyle::PM_MenuHMargin));

    EXPECT_EQ(style.styleHint(QStyle::SH_EtchDisabledText), 0);
    EXPECT_EQ(style.styleHint(QStyle::SH_TabBar_Alignment), int(Qt::AlignLeft));
    // With this hint a middle click moves a slider straight to the clicked point, while the other
    // buttons keep their normal behaviour.
    EXPECT_EQ(style.styleHint(QStyle::SH_Slider_AbsoluteSetButtons), int(Qt::MiddleButton));
    EXPECT_EQ(style.styleHint(QStyle::SH_ScrollBar_MiddleClickAbsolutePosition),
              windows->styleHint(QStyle::SH_ScrollBar_MiddleClickAbsolutePosition));
}

TEST(TarvelStyleMetrics, SliderSpaceIsTheExtentLessTheHandleAndTwo)
{
    TarvelStyle style;
    QStyleOptionSlider horizontal = makeOption<QStyleOptionSlider>(QRect(0, 0, 126, 16));
    horizontal.orientation = Qt::Horizontal;
    // 126 wide less the handle of 24 less 2 leaves 100 pixels of travel.
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SliderSpaceAvailable, &horizontal), 100);
    QStyleOptionSlider vertical = makeOption<QStyleOptionSlider>(QRect(0, 0, 16, 60));
    vertical.orientation = Qt::Vertical;
    // The vertical case measures the height instead: 60 - 24 - 2 = 34. Using the width of 16 would
    // give a negative space.
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SliderSpaceAvailable, &vertical), 34);
    // Not a slider option: the base answer, computed without reading slider fields.
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    // Has the same rectangle as the horizontal slider above, so the type of the option is what has
    // to send this query to the base style.
    QStyleOption plain = makeOption<QStyleOption>(QRect(0, 0, 126, 16));
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SliderSpaceAvailable, &plain),
              windows->pixelMetric(QStyle::PM_SliderSpaceAvailable, &plain));
}

TEST(TarvelStyleMetrics, HorizontalSliderHandleTravelsTheSpan)
{
    TarvelStyle style;
    // The range 0..100 matches the 100 pixels available at this width, so one step of the value
    // moves the handle by exactly one pixel.
    QStyleOptionSlider option = sliderOption(QRect(0, 0, 126, 16), Qt::Horizontal, 100);
    struct Case {
        int position;
        int left;
    };
    for (const Case &c : {Case{0, 1}, Case{50, 51}, Case{100, 101}}) {
        option.sliderPosition = c.position;
        const QRect handle = style.subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle);
        // The handle keeps a one-pixel margin: position 0 starts at x = 1, position 50 at 1 + 50 =
        // 51, and the height is 16 - 2 = 14. At position 100 it covers 101 to 124, one short of
        // the last column, 125.
        EXPECT_EQ(handle, QRect(c.left, 1, 24, 14)) << "position " << c.position;
    }
    // Right to left mirrors the handle.
    option.direction = Qt::RightToLeft;
    option.sliderPosition = 0;
    // Left to right, position 0 covers columns 1 to 24. Mirrored within columns 0 to 125, the
    // margin of one moves to the other side, so the right edge is 125 - 1 = 124.
    EXPECT_EQ(style.subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle).right(), 124);
}

TEST(TarvelStyleMetrics, ContentSizesAndSubRectangles)
{
    TarvelStyle style;
    QStyleOptionButton button = makeOption<QStyleOptionButton>(QRect(0, 0, 10, 10));
    const QSize pushed = style.sizeFromContents(QStyle::CT_PushButton, &button, QSize(10, 10));
    // Read from the style rather than written as a number. For a frame of f the expected size is
    // 18 + 2f by 12 + 2f; the 6 extra pixels go to the width alone.
    const int frame = style.pixelMetric(QStyle::PM_DefaultFrameWidth, &button);
    // The common sizing with this style's margins, then 6 wider; the Windows minimum of 75 is not applied.
    EXPECT_EQ(pushed, QSize(10 + 2 + 2 * frame + 6, 10 + 2 + 2 * frame));

    QStyleOptionMenuItem item = makeOption<QStyleOptionMenuItem>(QRect(0, 0, 100, 20));
    item.text = QStringLiteral("Item");
    for (auto type : {QStyleOptionMenuItem::Normal, QStyleOptionMenuItem::SubMenu}) {
        item.menuItemType = type;
        // The expected size starts from the style's own base, so the test fixes just the added
        // width: 4 pixels for an item with a sub-menu, none for a normal one.
        const QSize base = style.baseStyle()->sizeFromContents(QStyle::CT_MenuItem, &item, QSize(60, 20));
        const int extra = type == QStyleOptionMenuItem::SubMenu ? 4 : 0;
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(60, 20)), base + QSize(extra, 0));
    }

    QStyleOptionTabWidgetFrame tabs = makeOption<QStyleOptionTabWidgetFrame>(QRect(0, 0, 200, 100));
    tabs.tabBarSize = QSize(80, 22);
    // The pane starts directly below the 22-pixel tab bar and takes the remaining 100 - 22 = 78
    // rows, without the two overlapping. The contents rectangle in the next check is the same, so
    // no frame is set aside inside the pane.
    EXPECT_EQ(style.subElementRect(QStyle::SE_TabWidgetTabPane, &tabs), QRect(0, 22, 200, 78));
    EXPECT_EQ(style.subElementRect(QStyle::SE_TabWidgetTabContents, &tabs), QRect(0, 22, 200, 78));

    QStyleOptionSlider bar = sliderOption(QRect(0, 0, 16, 200), Qt::Vertical, 100);
    bar.pageStep = 20;
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    // The base style works out where the thumb goes and how long it is; this style then trims one
    // pixel from each side of that rectangle.
    const QRect plainSlider = style.baseStyle()->subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSlider);
    EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSlider),
              plainSlider.adjusted(1, 1, -1, -1));
}

// ---- palettes and polish -----------------------------------------------------------------------

TEST_F(InstalledStyle, PalettesPerWidgetClassOnceShown)
{
    // This shade is the factor for QColor::darker() that the drawing tests write out as 180 when
    // they compute the dark end of a gradient.
    EXPECT_EQ(style->gradientShade(), 180);
    struct Case {
        const char *name;
        // A factory rather than a widget, so each row creates its own widget after the fixture has
        // installed the style, and can delete it again before the next row.
        std::function<QWidget *()> make;
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QColor expected;
    };
    // Derived colours are written with the same darker() calls that QColor offers, so rounding
    // can't upset an exact comparison: 79 darkened by 110 gives about 72, and a factor of 200
    // halves the brightness.
    const Case cases[] = {
        {"application base", [] { return new QWidget; }, QPalette::Active, QPalette::Base, QColor(49, 49, 49)},
        {"list view window", [] { return new QListView; }, QPalette::Active, QPalette::Window, QColor(49, 49, 49)},
        {"list view disabled text", [] { return new QListView; }, QPalette::Disabled, QPalette::Text,
         QColor(34, 34, 34)},
        {"line edit window", [] { return new QLineEdit; }, QPalette::Active, QPalette::Window, QColor(79, 79, 79)},
        {"line edit disabled text", [] { return new QLineEdit; }, QPalette::Disabled, QPalette::Text,
         QColor(100, 100, 100)},
        {"scroll bar highlight", [] { return new QScrollBar; }, QPalette::Active, QPalette::Highlight,
         QColor(129, 151, 165)},
        {"scroll bar disabled button", [] { return new QScrollBar; }, QPalette::Disabled, QPalette::Button,
         QColor(79, 79, 79).darker(110)},
        {"tool button button", [] { return new QToolButton; }, QPalette::Active, QPalette::Button,
         QColor(200, 200, 200)},
        {"tool button text", [] { return new QToolButton; }, QPalette::Active, QPalette::ButtonText, Qt::white},
        {"slider disabled highlight", [] { return new QSlider; }, QPalette::Disabled, QPalette::Highlight,
         QColor(129, 151, 165).darker(200)},
        {"push button text", [] { return new QPushButton; }, QPalette::Active, QPalette::ButtonText, Qt::black},
        {"push button window text", [] { return new QPushButton; }, QPalette::Active, QPalette::WindowText, Qt::black},
        {"combo box window text", [] { return new QComboBox; }, QPalette::Active, QPalette::WindowText,
         QColor(34, 34, 34)},
        // The check box's second palette (white text on the dark base) is the one that stays.
        {"check box text", [] { return new QCheckBox; }, QPalette::Active, QPalette::Text, Qt::white},
        {"check box base", [] { return new QCheckBox; }, QPalette::Active, QPalette::Base, QColor(49, 49, 49)},
        {"radio button text", [] { return new QRadioButton; }, QPalette::Active, QPalette::ButtonText, Qt::black},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QWidget> widget(c.make());
        // Showing the widget polishes it, and that is the point where the style can change its
        // palette. Reading the palette straight after construction would be too early.
        widget->show();
        EXPECT_EQ(widget->palette().color(c.group, c.role), c.expected) << c.name;
    }
    // Tool tips are checked through QToolTip's static palette, as no tip widget exists at this
    // point.
    EXPECT_EQ(QToolTip::palette().color(QPalette::Active, QPalette::Button), QColor(200, 200, 200));
}

TEST_F(InstalledStyle, HoverRepaintsForInteractiveWidgets)
{
    struct Case {
        const char *name;
        std::function<QWidget *()> make;
        bool hover;
    };
    // The label is the counter-example: it does not react to the mouse, and without that row a
    // style that set the attribute on every widget would pass.
    const Case cases[] = {
        {"push button", [] { return new QPushButton; }, true}, {"combo box", [] { return new QComboBox; }, true},
        {"slider", [] { return new QSlider; }, true},          {"spin box", [] { return new QSpinBox; }, true},
        {"list view", [] { return new QListView; }, true},     {"label", [] { return new QLabel; }, false},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QWidget> widget(c.make());
        // Runs the polishing step without showing a window, which is enough for an attribute set
        // during polish.
        widget->ensurePolished();
        // Qt repaints a widget on mouse enter and leave when WA_Hover is set. Without it the
        // hovered state would not become visible until some other repaint.
        EXPECT_EQ(widget->testAttribute(Qt::WA_Hover), c.hover) << c.name;
    }
}

// ---- message-box icons -------------------------------------------------------------------------

TEST(TarvelStyleIcons, WarningFirstBuildsAllFourAtTheMessageBoxSize)
{
    TarvelStyle style;
    // The warning icon is asked for first on purpose, so building the icons can't depend on
    // another one having been requested earlier.
    const QIcon warning = style.standardIcon(QStyle::SP_MessageBoxWarning);
    ASSERT_FALSE(warning.isNull());
    // Checks the sizes held by the icon as well as the pixmap it returns, since 36 is also the
    // style's PM_MessageBoxIconSize.
    EXPECT_TRUE(warning.availableSizes().contains(QSize(36, 36)));
    EXPECT_EQ(warning.pixmap(36, 36).size(), QSize(36, 36));

    // Equal icons share a cache key and collapse into one entry, so the set's size is the number
    // of distinct icons.
    std::set<qint64> keys;
    for (QStyle::StandardPixmap sp : {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                      QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion}) {
        const QIcon icon = style.standardIcon(sp);
        ASSERT_FALSE(icon.isNull()) << int(sp);
        keys.insert(icon.cacheKey());
    }
    EXPECT_EQ(keys.size(), 4u) << "four different icons";
    // Built once: a second request gives the same icon.
    EXPECT_EQ(style.standardIcon(QStyle::SP_MessageBoxWarning).cacheKey(), warning.cacheKey());
    // Other standard pixmaps are the Windows style's.
    EXPECT_FALSE(style.standardIcon(QStyle::SP_ArrowUp).isNull());
}

// A host creates and destroys an application on every call while the module stays loaded: the
// icons must go with the style object of each run, not live on in the module.
TEST(TarvelStyleIcons, BelongToTheStyleObject)
{
    // Keeps just the key, not the icon, so nothing here holds the first style's icon alive once
    // that style is gone.
    qint64 firstKey = 0;
    {
        auto style = std::make_unique<TarvelStyle>();
        firstKey = style->standardIcon(QStyle::SP_MessageBoxCritical).cacheKey();
    }
    // Created after the first style has been destroyed, as in a second run of the host within the
    // same process.
    auto second = std::make_unique<TarvelStyle>();
    const QIcon again = second->standardIcon(QStyle::SP_MessageBoxCritical);
    ASSERT_FALSE(again.isNull());
    EXPECT_NE(again.cacheKey(), firstKey) << "a new style builds its own icons";
    EXPECT_FALSE(again.pixmap(36, 36).isNull());
    // Destroys the style while a copy of its icon is still held. QIcon is reference counted, so
    // the copy keeps its picture data.
    second.reset();
    // The icon handed out stays usable after its style went.
    EXPECT_EQ(again.pixmap(36, 36).size(), QSize(36, 36));
}

TEST(TarvelStyleIcons, MissingPicturesGiveNullIcons)
{
    // Withdraw the editor's picture bundle for the length of the test.
    Q_CLEANUP_RESOURCE(corvane_editor_pictures);
    // Registers the resource again in its destructor, so the bundle also comes back when an ASSERT
    // leaves the test early. Without this, later tests in the same process would find no pictures.
    struct Restore {
        ~Restore() { Q_INIT_RESOURCE(corvane_editor_pictures); }
    } restore;
    // Confirms that the pictures are really gone; otherwise the null icons expected below would
    // not be tested under the right condition.
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/Resources/stop_32.png")));
    TarvelStyle style;
    EXPECT_TRUE(style.standardIcon(QStyle::SP_MessageBoxCritical).isNull());
    EXPECT_TRUE(style.standardIcon(QStyle::SP_MessageBoxQuestion).isNull());
}

// ---- drawing -------------------------------------------------------------------------------

namespace {

// Draws through the style onto a fresh image.
template <typename Draw>
QImage paint(const QSize &size, Draw draw)
{
    // The image is declared before the painter, so it outlives it on every way out of the
    // function.
    QImage image = blank(size);
    QPainter painter(&image);
    draw(&painter);
    // Ends painting before the image is returned, so no painter is still active on the image the
    // caller gets.
    painter.end();
    return image;
}

// The colour a vertical two-stop gradient from `top` at row y0 to `bottom` at row y1 gives row y.
QColor gradientAt(const QColor &top, const QColor &bottom, int y0, int y1, int y)
{
    // The colour is taken at the pixel's centre, hence the 0.5. For a gradient from 1 to 24, row
    // 12 gives (12.5 - 1) / 23 = 0.5, the exact middle. The clamp holds the end colours for rows
    // outside the two stops.
    return mix(top, bottom, std::clamp((y + 0.5 - y0) / double(y1 - y0), 0.0, 1.0));
}

} // namespace

TEST(TarvelStyleDrawing, PushButtonBevelGradientFollowsHoverAndPress)
{
    TarvelStyle style;
    const QColor upper = kButton;
    // A value of 200 darkened by 180 becomes 200 / 1.8, about 111.
    const QColor lower = kButton.darker(180);
    struct Case {
        const char *name;
        QStyle::State state;
        QColor top;
        QColor bottom;
    };
    // Hovering raises the top from 200 to 240 and the bottom from 111 to about 133. Pressing would
    // take the top to 300, which stops at white. The last row has no State_Enabled, and as all
    // palette groups are alike, a brighter result there could come only from the hover flag.
    const Case cases[] = {
        {"plain", QStyle::State_Enabled, upper, lower},
        {"hovered", QStyle::State_Enabled | QStyle::State_MouseOver, upper.lighter(120), lower.lighter(120)},
        {"pressed", QStyle::State_Enabled | QStyle::State_Sunken, upper.lighter(150), lower.lighter(150)},
        // Hover is ignored on a disabled button: the Disabled group without brightening.
        {"disabled under the mouse", QStyle::State_MouseOver, upper, lower},
    };
    const QRect rect(0, 0, 60, 25);
    for (const Case &c : cases) {
        const QStyleOptionButton option = makeOption<QStyleOptionButton>(rect, c.state);
        const QImage image =
            paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(QStyle::PE_PanelButtonCommand, &option, p); });
        // Three rows near the top, middle and bottom fix the slope of the gradient as well as its
        // ends. The tolerance of 4 leaves room for rounding in the painter.
        for (int y : {4, 12, 20})
            EXPECT_TRUE(near(image.pixelColor(30, y), gradientAt(c.top, c.bottom, 1, 24, y), 4))
                << c.name << " row " << y;
        // The cut corners stay untouched.
        EXPECT_EQ(image.pixelColor(0, 0), kFill) << c.name;
        EXPECT_EQ(image.pixelColor(59, 24), kFill) << c.name;
    }
}

TEST(TarvelStyleDrawing, CheckBoxIsHighlightedAndTickedWhenOn)
{
    TarvelStyle style;
    const QRect rect(0, 0, 16, 16);
    // On and off are separate flags and both states are named here, so the two options differ in
    // nothing else.
    const QStyleOptionButton off = makeOption<QStyleOptionButton>(rect, QStyle::State_Enabled | QStyle::State_Off);
    const QStyleOptionButton on = makeOption<QStyleOptionButton>(rect, QStyle::State_Enabled | QStyle::State_On);
    const QImage offImage =
        paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &off, p); });
    const QImage onImage =
        paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &on, p); });
    // Pixel (3, 3) lies inside the box but clear of the tick, so the background is compared in
    // both states. The gradient runs from row 1 to row 15, which puts row 3 at 2.5 / 14, about
    // 0.18 of the way down.
    EXPECT_TRUE(near(offImage.pixelColor(3, 3), gradientAt(kButton, kButton.darker(180), 1, 15, 3), 6));
    const QColor highlight(129, 151, 165);
    EXPECT_TRUE(near(onImage.pixelColor(3, 3), gradientAt(highlight, highlight.darker(180), 1, 15, 3), 6));
    // The tick in the button-text colour (red in the test palette) around (7..9, 8..11).
    EXPECT_TRUE(reddish(onImage, QRect(6, 8, 4, 4)));
    // Searches the whole box, because an unchecked one must not contain a trace of the tick
    // anywhere.
    EXPECT_FALSE(reddish(offImage, rect));
}

TEST(TarvelStyleDrawing, ArrowsAreCentredChevrons)
{
    TarvelStyle style;
    // An odd side length gives the square one true centre pixel, (10, 10), so all four directions
    // can be checked with the same areas.
    const QRect rect(0, 0, 21, 21);
    for (QStyle::PrimitiveElement element : {QStyle::PE_IndicatorArrowDown, QStyle::PE_IndicatorArrowUp,
                                             QStyle::PE_IndicatorArrowLeft, QStyle::PE_IndicatorArrowRight}) {
        const QStyleOption option = makeOption<QStyleOption>(rect);
        const QImage image = paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(element, &option, p); });
        // The stroke must reach columns and rows 7 to 14 around the centre. The four checks after
        // it require a clear border of 4 pixels at the top and left and 3 at the bottom and right.
        EXPECT_TRUE(reddish(image, QRect(7, 7, 8, 8))) << "element " << int(element);
        EXPECT_FALSE(touched(image, QRect(0, 0, 21, 4))) << "element " << int(element);
        EXPECT_FALSE(touched(image, QRect(0, 18, 21, 3))) << "element " << int(element);
        EXPECT_FALSE(touched(image, QRect(0, 0, 4, 21))) << "element " << int(element);
        EXPECT_FALSE(touched(image, QRect(18, 0, 3, 21))) << "element " << int(element);
    }
}

TEST(TarvelStyleDrawing, LineEditPanelIsASunkenCapsule)
{
    TarvelStyle style;
    const QRect rect(0, 0, 80, 24);
    QStyleOptionFrame option = makeOption<QStyleOptionFrame>(rect);
    // A line width of 1 asks for the framed panel. The next test sets it to 0 and expects quite
    // different drawing.
    option.lineWidth = 1;
    const QImage image =
        paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(QStyle::PE_PanelLineEdit, &option, p); });
    // The capsule is darker than the button colour: 200 / 1.5 is about 133, and the deep shade 133
    // / 1.8 is about 74. Row 3 is 0.0625 of the way between them, so about 78 is expected there,
    // and the full 133 at row 20.
    const QColor base = kButton.darker(150);
    const QColor deep = base.darker(180);
    // Dark at the top, the base colour low down, rounded ends leave the corners.
    EXPECT_TRUE(near(image.pixelColor(40, 3), mix(deep, base, (3.5 - 2.3) / 19.2), 8));
    EXPECT_TRUE(near(image.pixelColor(40, 20), base, 8));
    EXPECT_EQ(image.pixelColor(0, 1), kFill);
    EXPECT_EQ(image.pixelColor(79, 23), kFill);
}

TEST(TarvelStyleDrawing, FramelessLineEditShowsWhatItSitsOn)
{
    TarvelStyle style;
    QSpinBox spin;
    // A spin box creates its line edit internally, so it has to be looked up as a child.
    QLineEdit *inSpin = spin.findChild<QLineEdit *>();
    ASSERT_TRUE(inSpin);
    QWidget parent;
    QPalette parentPalette = parent.palette();
    // A strong green that no role of testPalette() is set to, so it can reach the image only
    // through the parent widget's palette.
    parentPalette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent.setPalette(parentPalette);
    // Declared after its parent, so it is destroyed first and leaves the parent's child list. In
    // the other order the parent would try to delete an object that lives on the stack.
    QLineEdit inParent(&parent);
    QLineEdit alone;
    struct Case {
        const char *name;
        const QWidget *widget;
        QColor centre;
    };
    // The four rows cover where the background may come from: a spin box paints its own, a normal
    // parent supplies its window colour, a top-level edit has nothing beneath it, and without a
    // widget only the option's palette is left.
    const Case cases[] = {
        {"inside a spin box: nothing", inSpin, kFill},
        {"inside a widget: the parent's window colour", &inParent, QColor(10, 200, 30)},
        {"top-level: nothing", &alone, kFill},
        {"no widget: the option's window colour", nullptr, QColor(79, 79, 79)},
    };
    const QRect rect(0, 0, 40, 20);
    for (const Case &c : cases) {
        QStyleOptionFrame option = makeOption<QStyleOptionFrame>(rect);
        option.lineWidth = 0;
        const QImage image = paint(
            rect.size(), [&](QPainter *p) { style.drawPrimitive(QStyle::PE_PanelLineEdit, &option, p, c.widget); });
        EXPECT_EQ(image.pixelColor(20, 10), c.centre) << c.name;
        // The corner must match the centre: without a frame the fill covers the full rectangle and
        // is not cut to a capsule.
        EXPECT_EQ(image.pixelColor(0, 0), c.centre) << c.name;
    }
}

TEST(TarvelStyleDrawing, ToolBarAndHeaderGradients)
{
    TarvelStyle style;
    const QRect rect(0, 0, 50, 30);
    QStyleOptionToolBar bar = makeOption<QStyleOptionToolBar>(rect);
    const QImage plain = paint(rect.size(), [&](QPainter *p) { style.drawControl(QStyle::CE_ToolBar, &bar, p); });
    // The gradient spans the full 30 rows, so row 0 is 0.5 / 30 into it, about 198 instead of 200.
    // The tolerance covers that half-pixel offset at both ends.
    EXPECT_TRUE(near(plain.pixelColor(25, 0), kButton, 4));
    EXPECT_TRUE(near(plain.pixelColor(25, 29), kButton.darker(180), 4));
    // The tool bar never brightens under the mouse.
    bar.state |= QStyle::State_MouseOver;
    // Compares complete images, so brightening in any row or column would show, not just in the
    // two sampled ones.
    EXPECT_EQ(paint(rect.size(), [&](QPainter *p) { style.drawControl(QStyle::CE_ToolBar, &bar, p); }), plain);

    QStyleOptionHeader header = makeOption<QStyleOptionHeader>(rect);
    const QImage section =
        paint(rect.size(), [&](QPainter *p) { style.drawControl(QStyle::CE_HeaderSection, &header, p); });
    // Column 49 is the last of the 50. The black is the Shadow role of the test palette, drawn
    // over the gradient.
    EXPECT_EQ(section.pixelColor(49, 15), QColor(Qt::black)) << "the shadow line on the right";
    EXPECT_TRUE(near(section.pixelColor(25, 0), kButton, 4));
}

TEST(TarvelStyleDrawing, MenuItemFillsAndSeparators)
{
    TarvelStyle style;
    const QRect rect(0, 0, 120, 22);
    QStyleOptionMenuItem item = makeOption<QStyleOptionMenuItem>(rect);
    item.menuItemType = QStyleOptionMenuItem::Normal;
    // The tab separates the label from the shortcut, as Qt menus do, so both parts of the text are
    // drawn in these images.
    item.text = QStringLiteral("Open\tCtrl+O");
    // Replaces the grey-blue highlight with a strong blue, which can't be mistaken for a shade of
    // the button colour.
    item.palette.setColor(QPalette::All, QPalette::Highlight, QColor(0, 0, 200));
    const QImage normal = paint(rect.size(), [&](QPainter *p) { style.drawControl(QStyle::CE_MenuItem, &item, p); });
    // Column 119 in row 1 is a corner area away from the text. The comparison is exact because a
    // menu item has a flat fill, not a gradient.
    EXPECT_EQ(normal.pixelColor(119, 1), kButton);
    item.state |= QStyle::State_Selected;
    const QImage selected = paint(rect.size(), [&](QPainter *p) { style.drawControl(QStyle::CE_MenuItem, &item, p); });
    EXPECT_EQ(selected.pixelColor(119, 1), QColor(0, 0, 200));

    QStyleOptionMenuItem separator = makeOption<QStyleOptionMenuItem>(QRect(0, 0, 120, 9));
    separator.menuItemType = QStyleOptionMenuItem::Separator;
    separator.palette.setColor(QPalette::All, QPalette::Dark, QColor(20, 20, 20));
    separator.palette.setColor(QPalette::All, QPalette::Light, QColor(230, 230, 230));
    const QImage line =
        paint(QSize(120, 9), [&](QPainter *p) { style.drawControl(QStyle::CE_MenuItem, &separator, p); });
    // The separator is a dark row directly above a light one, at rows 3 and 4 of 9, which looks
    // like a groove. By row 6 the plain fill is back.
    EXPECT_EQ(line.pixelColor(60, 3), QColor(20, 20, 20));
    EXPECT_EQ(line.pixelColor(60, 4), QColor(230, 230, 230));
    EXPECT_EQ(line.pixelColor(60, 6), kButton);
}

TEST(TarvelStyleDrawing, ScrollBarAddLineArrowDoesNotNeedTheSubLine)
{
    TarvelStyle style;
    const QRect rect(0, 0, 16, 120);
    QStyleOptionSlider bar = sliderOption(rect, Qt::Vertical, 100);
    bar.pageStep = 20;
    const QRect addLine = style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarAddLine);
    const QRect subLine = style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSubLine);
    // An empty rectangle would make reddish() return false and report a missing arrow, when the
    // real trouble would be the geometry.
    ASSERT_FALSE(addLine.isEmpty());
    // Asks for one arrow button alone. Its arrow has to appear although the other button was not
    // requested, and none may appear at the opposite end.
    bar.subControls = QStyle::SC_ScrollBarAddLine;
    const QImage image =
        paint(rect.size(), [&](QPainter *p) { style.drawComplexControl(QStyle::CC_ScrollBar, &bar, p); });
    EXPECT_TRUE(reddish(image, addLine));
    EXPECT_FALSE(reddish(image, subLine));
    // The background runs across the bar, from the button colour on the left to its dark shade.
    EXPECT_TRUE(near(image.pixelColor(0, 60), kButton, 4));
    // Column 15 is 15.5 / 16 of the way across, giving about 114 against the end colour of 111,
    // within the tolerance of 4.
    EXPECT_TRUE(near(image.pixelColor(15, 60), kButton.darker(180), 4));
}

TEST(TarvelStyleDrawing, ColourSliderOverlaysTheGroove)
{
    TarvelStyle style;
    const QRect rect(0, 0, 126, 16);
    // Not shown or painted itself; it carries the dynamic property that the style reads from the
    // widget, since the option has no field for it.
    QSlider slider(Qt::Horizontal);
    auto draw = [&](QVariant backgroundStyle, QStyle::State state) {
        // An invalid QVariant removes a dynamic property, so the first call below draws a slider
        // without any background style.
        slider.setProperty("backgroundStyle", backgroundStyle);
        QStyleOptionSlider option = sliderOption(rect, Qt::Horizontal, 100, state);
        // Leaves the handle out, so it can't cover the columns where the groove is sampled.
        option.subControls = QStyle::SC_SliderGroove;
        return paint(rect.size(),
                     [&](QPainter *p) { style.drawComplexControl(QStyle::CC_Slider, &option, p, &slider); });
    };
    const QImage grey = draw(QVariant(), QStyle::State_Enabled);
    // The unset property, 0 and the reverse flag alone must all give the same picture; reversing
    // needs a colour to act on.
    EXPECT_EQ(draw(0, QStyle::State_Enabled), grey) << "Normal: only the grey sunken groove";
    EXPECT_EQ(draw(4096, QStyle::State_Enabled), grey) << "Reverse alone: no overlay";

    const int y = 10;
    // 1 selects the red ramp and 4096 reverses it, so the full colour lies at the left end and
    // black at the right.
    const QImage reversedRed = draw(1 | 4096, QStyle::State_Enabled);
    // Columns 12 and 113 are equally far from the two ends of the 126-pixel groove, since 125 - 12
    // = 113, and both stay clear of the rounded caps.
    const QColor left = reversedRed.pixelColor(12, y), right = reversedRed.pixelColor(113, y);
    EXPECT_GT(left.red() - left.green(), 60) << "red at the left";
    EXPECT_LT(std::abs(right.red() - right.green()), 16) << "black at the right";
    // Without this check, a bare grey groove would also satisfy the test for equal red and green
    // at the right end.
    EXPECT_LT(right.value(), grey.pixelColor(113, y).value());

    const QImage disabledRed = draw(1 | 4096, QStyle::State_None);
    EXPECT_LT(disabledRed.pixelColor(12, y).red(), left.red()) << "a disabled slider darkens its ramp";

    const QImage hue = draw(128, QStyle::State_Enabled);
    EXPECT_GT(hue.pixelColor(12, y).red() - hue.pixelColor(12, y).blue(), 40) << "hue starts at red";
    // The middle column shows that the hue overlay reaches across the groove and not just its
    // start.
    EXPECT_NE(hue.pixelColor(63, y), grey.pixelColor(63, y));
}

TEST(TarvelStyleDrawing, SliderHandleIsARaisedCapsule)
{
    TarvelStyle style;
    const QRect rect(0, 0, 126, 16);
    QStyleOptionSlider option = sliderOption(rect, Qt::Horizontal, 100);
    // Places the handle at QRect(1, 1, 24, 14), so column 12 runs through its middle.
    option.sliderPosition = 0;
    option.subControls = QStyle::SC_SliderHandle;
    const QImage image =
        paint(rect.size(), [&](QPainter *p) { style.drawComplexControl(QStyle::CC_Slider, &option, p); });
    // Handle 1..24 wide, rows 1..14: lit near its top, dark near its bottom, nothing right of it.
    EXPECT_GT(image.pixelColor(12, 4).value(), image.pixelColor(12, 12).value());
    // Starts at column 30, a few pixels beyond the handle's last column of 24, and runs to the end
    // of the image. A groove drawn without being asked for would show up here.
    EXPECT_FALSE(touched(image, QRect(30, 0, 96, 16)));
}

// A mismatched option (the plain base of what the element reads) is drawn as the Windows style
// draws it, never read as the derived type.
TEST(TarvelStyleDrawing, MismatchedOptionsFallBackToTheBaseStyle)
{
    TarvelStyle style;
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    const QRect rect(0, 0, 60, 30);
    for (QStyle::ComplexControl control :
         {QStyle::CC_Slider, QStyle::CC_ScrollBar, QStyle::CC_SpinBox, QStyle::CC_ComboBox}) {
        // Its type is that of the plain complex option, so a qstyleoption_cast to the slider, spin
        // box or combo box option gives null. An unchecked cast would read fields beyond the end
        // of this object.
        const QStyleOptionComplex option = makeOption<QStyleOptionComplex>(rect);
        const QImage ours = paint(rect.size(), [&](QPainter *p) { style.drawComplexControl(control, &option, p); });
        const QImage base = paint(rect.size(), [&](QPainter *p) { windows->drawComplexControl(control, &option, p); });
        // Both images start from the same fill, so equality over all pixels means the two styles
        // drew the same thing.
        EXPECT_EQ(ours, base) << "control " << int(control);
    }
    for (QStyle::ControlElement element : {QStyle::CE_MenuItem, QStyle::CE_TabBarTabShape}) {
        const QStyleOption option = makeOption<QStyleOption>(rect);
        const QImage ours = paint(rect.size(), [&](QPainter *p) { style.drawControl(element, &option, p); });
        const QImage base = paint(rect.size(), [&](QPainter *p) { windows->drawControl(element, &option, p); });
        EXPECT_EQ(ours, base) << "element " << int(element);
    }
    // A widget is passed, as in the full tab bar base case further down, so it is the option's
    // type that sends this call to the base style.
    QWidget widget;
    const QStyleOption option = makeOption<QStyleOption>(rect);
    const QImage ours =
        paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(QStyle::PE_FrameTabBarBase, &option, p, &widget); });
    const QImage base = paint(
        rect.size(), [&](QPainter *p) { windows->drawPrimitive(QStyle::PE_FrameTabBarBase, &option, p, &widget); });
    EXPECT_EQ(ours, base);

    const QStyleOptionComplex complex = makeOption<QStyleOptionComplex>(rect);
    // The same rule for geometry: without slider fields the handle's rectangle must be the base
    // style's answer.
    EXPECT_EQ(style.subControlRect(QStyle::CC_Slider, &complex, QStyle::SC_SliderHandle),
              style.baseStyle()->subControlRect(QStyle::CC_Slider, &complex, QStyle::SC_SliderHandle));
}

// Every element the style draws itself, with a full option, paints inside its rectangle.
TEST(TarvelStyleDrawing, EveryOwnElementPaints)
{
    TarvelStyle style;
    const QRect rect(0, 0, 90, 24);
    // Passed as the widget for the tab bar base, and made wider than the 90-pixel rectangle that
    // is drawn.
    QWidget tabOwner;
    tabOwner.resize(200, 24);
    struct Case {
        const char *name;
        // The drawing code captures the style, the rectangle and the owner by reference, which
        // holds because the table is used up before this test returns.
        std::function<void(QPainter *)> draw;
    };
    const Case cases[] = {
        {"status bar item",
         [&](QPainter *p) {
             QStyleOptionFrame o = makeOption<QStyleOptionFrame>(rect);
             o.lineWidth = 1;
             style.drawPrimitive(QStyle::PE_FrameStatusBarItem, &o, p);
         }},
        {"tab bar base",
         [&](QPainter *p) {
             QStyleOptionTabBarBase o = makeOption<QStyleOptionTabBarBase>(rect);
             // The tabs take 40 of the 90 columns, leaving 50 beside them where the base line can
             // be drawn.
             o.tabBarRect = QRect(0, 0, 40, 24);
             style.drawPrimitive(QStyle::PE_FrameTabBarBase, &o, p, &tabOwner);
         }},
        {"tab shape",
         [&](QPainter *p) {
             QStyleOptionTab o = makeOption<QStyleOptionTab>(rect, QStyle::State_Enabled | QStyle::State_Selected);
             style.drawControl(QStyle::CE_TabBarTabShape, &o, p);
         }},
        {"dock title",
         [&](QPainter *p) {
             QStyleOptionDockWidget o = makeOption<QStyleOptionDockWidget>(rect);
             o.title = QStringLiteral("Layers");
             style.drawControl(QStyle::CE_DockWidgetTitle, &o, p);
         }},
        {"combo box",
         [&](QPainter *p) {
             QStyleOptionComboBox o = makeOption<QStyleOptionComboBox>(rect);
             o.subControls = QStyle::SC_All;
             style.drawComplexControl(QStyle::CC_ComboBox, &o, p);
         }},
        {"spin box",
         [&](QPainter *p) {
             QStyleOptionSpinBox o = makeOption<QStyleOptionSpinBox>(rect);
             o.subControls = QStyle::SC_All;
             o.frame = true;
             // With just the up step enabled, one drawing goes through both an enabled and a
             // disabled step direction.
             o.stepEnabled = QAbstractSpinBox::StepUpEnabled;
             style.drawComplexControl(QStyle::CC_SpinBox, &o, p);
         }},
        {"horizontal scroll bar",
         [&](QPainter *p) {
             QStyleOptionSlider o = sliderOption(QRect(0, 0, 90, 16), Qt::Horizontal, 10);
             o.subControls = QStyle::SC_All;
             // Marks the thumb as the active part, so the drawing is also run for a part that is
             // under the mouse or held.
             o.activeSubControls = QStyle::SC_ScrollBarSlider;
             style.drawComplexControl(QStyle::CC_ScrollBar, &o, p);
         }},
        {"checked menu item with a sub-menu",
         [&](QPainter *p) {
             QStyleOptionMenuItem o =
                 makeOption<QStyleOptionMenuItem>(rect, QStyle::State_Enabled | QStyle::State_Selected);
             // Combines the sub-menu type, a check mark and a selection in one item, so these
             // parts must be drawn together without one replacing the fill of the whole item.
             o.menuItemType = QStyleOptionMenuItem::SubMenu;
             o.checkType = QStyleOptionMenuItem::NonExclusive;
             o.checked = true;
             o.text = QStringLiteral("&View");
             style.drawControl(QStyle::CE_MenuItem, &o, p);
         }},
        {"disabled default menu item with an icon",
         [&](QPainter *p) {
             // No state flags at all, so the item is disabled; the icon and the shortcut text must
             // be handled in that state too.
             QStyleOptionMenuItem o = makeOption<QStyleOptionMenuItem>(rect, QStyle::State_None);
             o.menuItemType = QStyleOptionMenuItem::DefaultItem;
             o.icon = style.standardIcon(QStyle::SP_ArrowUp);
             o.text = QStringLiteral("Undo\tCtrl+Z");
             style.drawControl(QStyle::CE_MenuItem, &o, p);
         }},
        {"vertical slider",
         [&](QPainter *p) {
             QStyleOptionSlider o = sliderOption(QRect(0, 0, 16, 24), Qt::Vertical, 10);
             o.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
             style.drawComplexControl(QStyle::CC_Slider, &o, p);
         }},
    };
    for (const Case &c : cases) {
        const QImage image = paint(rect.size(), c.draw);
        // Asks just for some changed pixel. Exact colours are left to the tests above; this one
        // catches an element that draws nothing when given a complete option.
        EXPECT_TRUE(touched(image, QRect(QPoint(0, 0), rect.size()))) << c.name;
    }
    // Tool button panels and tab widget frames are not drawn at all.
    const QStyleOption plain = makeOption<QStyleOption>(rect);
    // For these two elements an empty result is the right one: the image must keep its fill even
    // though the option is valid and enabled.
    for (QStyle::PrimitiveElement element : {QStyle::PE_PanelButtonTool, QStyle::PE_FrameTabWidget}) {
        const QImage image = paint(rect.size(), [&](QPainter *p) { style.drawPrimitive(element, &plain, p); });
        EXPECT_FALSE(touched(image, QRect(QPoint(0, 0), rect.size()))) << "element " << int(element);
    }
}
