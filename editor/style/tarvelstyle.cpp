/*
 * Draws the editor's widgets on top of the Windows style, answering the metrics, rectangles and
 * elements it cares about and passing the rest to the base class. The draw entry points pick a
 * helper by element, and the helpers take nearly all their colours from the option's palette
 * through colorPair() and sunkenBase(). Both gradient families depend on m_gradientShade, which
 * polish(QApplication *) sets, so that call has to come before drawing. Sizes in pixelMetric() are
 * tied to the geometry in subControlRect(), the tick's coordinates and the icon factory's margins.
 */
#include "tarvelstyle.h"

#include "iconfactory.h"
#include "tarvelpaint.h"
#include "tarvelpalettes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QtMath>

using namespace tarvel;

namespace {

// How much darker than the button colour a panel's capsule is: line edits and spin boxes,
// status-bar items.
constexpr int kEditPanelShade = 150;
constexpr int kStatusPanelShade = 110;

} // namespace

// QProxyStyle takes ownership of the style created here.
TarvelStyle::TarvelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

TarvelStyle::~TarvelStyle() = default;

void TarvelStyle::polish(QApplication *)
{
    // The shade is a darker() factor: 180 divides the brightness by 1.8, so a grey of 79 ends near
    // 44 at the far side of a gradient.
    m_gradientShade = 180;
    installTarvelPalettes();
}

void TarvelStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QTabBar *>(widget) || qobject_cast<QComboBox *>(widget)
        || qobject_cast<QGroupBox *>(widget) || qobject_cast<QAbstractSlider *>(widget)
        || qobject_cast<QAbstractItemView *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
        widget->setAttribute(Qt::WA_Hover);
}

int TarvelStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // Asked before the switch because some cases fall back to it.
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_ButtonMargin:
        return 2;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    case PM_MaximumDragDistance:
        return -1; // a dragged scroll-bar slider never jumps back
    case PM_ScrollBarExtent:
        return 16;
    case PM_ScrollBarSliderMin:
        return 24;
    case PM_SliderThickness:
    case PM_SliderControlThickness:
        return 16;
    case PM_SliderLength:
        return 24;
    case PM_SliderSpaceAvailable:
        if (const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            // The travel left for the handle along the slider: 200 pixels less a length of 24 and
            // one free pixel at each end is 174. subControlRect() computes the same span, and the
            // two must agree or the handle would not follow the mouse exactly.
            const int extent = slider->orientation == Qt::Horizontal ? slider->rect.width() : slider->rect.height();
            return extent - proxy()->pixelMetric(PM_SliderLength, option, widget) - 2;
        }
        return base;
    case PM_TabBarTabOverlap:
    case PM_TabBarTabHSpace:
    case PM_TabBarBaseHeight:
    case PM_TabBarBaseOverlap:
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
        return 0;
    // drawTick() uses fixed offsets from 5 to 11, which are centred in a box of 16; another size
    // would need other offsets.
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return 16;
    case PM_ToolBarItemMargin:
        return 2;
    case PM_ToolBarIconSize:
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
        return 28; // a 24-pixel picture and its shadow margin
    case PM_LargeIconSize:
    case PM_MessageBoxIconSize:
        return 36; // a 32-pixel picture and its shadow margin
    default:
        return base;
    }
}

int TarvelStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                           QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_EtchDisabledText:
        return 0;
    case SH_TabBar_Alignment:
        return Qt::AlignLeft;
    // The middle button is the one that moves a slider straight to the clicked position.
    case SH_Slider_AbsoluteSetButtons:
        return Qt::MiddleButton;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QSize TarvelStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contentsSize,
                                    const QWidget *widget) const
{
    switch (type) {
    case CT_PushButton:
        // The common sizing: the Windows style's own push-button minimum sizes are not wanted.
        return QCommonStyle::sizeFromContents(type, option, contentsSize, widget) + QSize(6, 0);
    case CT_MenuItem: {
        QSize size = QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
        // Entries that open a submenu get 4 extra pixels of width.
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option))
            if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
                size.rwidth() += 4;
        return size;
    }
    default:
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    }
}

QRect TarvelStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    QRect rect = QProxyStyle::subElementRect(element, option, widget);
    // The cast succeeds only for tab widget options, so other elements leave with the base
    // rectangle.
    const auto *frame = qstyleoption_cast<const QStyleOptionTabWidgetFrame *>(option);
    if (!frame)
        return rect;
    switch (element) {
    case SE_TabWidgetTabBar:
        // Stretches the tab bar over the full width of the widget. The right edge is inclusive:
        // left 0 and width 300 give 299.
        if (widget)
            rect.setRight(rect.left() + widget->width() - 1);
        return rect;
    case SE_TabWidgetTabPane:
    case SE_TabWidgetTabContents:
        // Pane and contents share one rectangle, with no room for a border, since drawPrimitive()
        // paints no tab widget frame. setTop() keeps the bottom edge, so a 24-pixel tab bar over a
        // height of 200 leaves rows 24 to 199.
        rect = option->rect;
        rect.setTop(frame->tabBarSize.height());
        return rect;
    default:
        return rect;
    }
}

QRect TarvelStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                                  const QWidget *widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    // Insets the slider by one pixel on each side, so the groove shows around it.
    if (control == CC_ScrollBar && subControl == SC_ScrollBarSlider)
        return rect.adjusted(1, 1, -1, -1);
    if (control == CC_Slider && subControl == SC_SliderHandle) {
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!slider)
            return rect;
        const int length = proxy()->pixelMetric(PM_SliderLength, option, widget);
        const int thickness = proxy()->pixelMetric(PM_SliderControlThickness, option, widget);
        const bool horizontal = slider->orientation == Qt::Horizontal;
        // For a horizontal slider 200 pixels wide this is 199 - 24 - 1 = 174. At the far end the
        // handle starts at 174 + 1 and covers columns 175 to 198, leaving one pixel free, as at
        // the near end where it starts at 1.
        const int span = (horizontal ? slider->rect.width() - 1 : slider->rect.height() - 1) - length - 1;
        const int pos =
            sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition, span, slider->upsideDown);
        if (horizontal)
            rect = QRect(slider->rect.left() + pos + 1, slider->rect.top() + 1, length, thickness - 2);
        return visualRect(slider->direction, slider->rect, rect);
    }
    return rect;
}

QIcon TarvelStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    // The index is a position in the file list of buildMessageIcons(), so the two orders must
    // match. It cannot be -1 at the lookup, because the default case returns before it.
    int index = -1;
    switch (standardIcon) {
    case SP_MessageBoxInformation:
        index = 0;
        break;
    case SP_MessageBoxWarning:
        index = 1;
        break;
    case SP_MessageBoxCritical:
        index = 2;
        break;
    case SP_MessageBoxQuestion:
        index = 3;
        break;
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    // Loading waits until a message icon is first asked for; later calls return at once.
    buildMessageIcons();
    return m_messageIcons[size_t(index)];
}

void TarvelStyle::buildMessageIcons() const
{
    if (m_messageIconsBuilt)
        return;
    // Set before loading, so a picture that fails to load is not tried again on each request. The
    // method is const and fills its members as a cache.
    m_messageIconsBuilt = true;
    const char *const files[4] = {":/Resources/sinfo_32.png", ":/Resources/cancl_32.png", ":/Resources/stop_32.png",
                                  ":/Resources/help_32.png"};
    // The loop runs over m_messageIcons, whose size must not exceed the four names above.
    for (size_t i = 0; i < m_messageIcons.size(); ++i) {
        // A picture missing from the bundle leaves a null icon: message boxes then show none.
        const QImage picture(QString::fromLatin1(files[i]));
        if (!picture.isNull())
            m_messageIcons[i] = createToolIcon(picture);
    }
}

// ---- drawing ----------------------------------------------------------------------------------

TarvelStyle::ColorPair TarvelStyle::colorPair(const QStyleOption *option, bool highlighted) const
{
    ColorPair pair;
    // The group is Active or Disabled only, so widgets in an inactive window keep their active
    // colours.
    pair.upper = option->palette.brush(groupOf(option), highlighted ? QPalette::Highlight : QPalette::Button).color();
    // The lower colour is taken before any brightening, and both are then raised by the same
    // factors, which keeps the contrast of the gradient. For a grey of 79 the pair is about 79 and
    // 44, and about 118 and 66 when sunken.
    pair.lower = pair.upper.darker(m_gradientShade);
    if (option->state & State_Sunken) {
        pair.upper = pair.upper.lighter(150);
        pair.lower = pair.lower.lighter(150);
    }
    // Hover multiplies on top of the sunken factor, 1.5 * 1.2 = 1.8 in all. Disabled widgets do
    // not react to the mouse.
    if ((option->state & State_Enabled) && (option->state & State_MouseOver)) {
        pair.upper = pair.upper.lighter(120);
        pair.lower = pair.lower.lighter(120);
    }
    return pair;
}

QColor TarvelStyle::sunkenBase(const QStyleOption *option, int factor) const
{
    return option->palette.brush(groupOf(option), QPalette::Button).color().darker(factor);
}

QLinearGradient TarvelStyle::sunkenGradient(const QColor &base, const QPointF &from, const QPointF &to) const
{
    QLinearGradient gradient(from, to);
    // Runs from dark to light, the reverse of setRaised(), which makes the surface look pressed
    // in. With a base near 53 (79 darkened by 150) and a shade of 180, the stops are about 15, 29,
    // 53 and 79; the outer two take up a tenth of the length each and form the rim.
    const QColor deep = base.darker(m_gradientShade);
    gradient.setColorAt(0, deep.darker(200));
    gradient.setColorAt(double(kInnerStop), deep);
    gradient.setColorAt(double(kOuterStop), base);
    gradient.setColorAt(1, base.lighter(150));
    return gradient;
}

QPainterPath TarvelStyle::capsulePath(QRect rect, Qt::Orientation orientation)
{
    QPainterPath path;
    if (orientation == Qt::Horizontal) {
        // The first pixel row stays free; rect is a by-value copy, so the caller's rectangle is
        // unchanged. For rows 0 to 21 the path starts at row 1 and the radius is 21 * 0.5 = 10.5.
        rect.setTop(rect.top() + 1);
        const float r = float(rect.bottom() - rect.top() + 1) * 0.5f;
        const float left = float(rect.left()), right = float(rect.right());
        const float top = float(rect.top()), bottom = float(rect.bottom());
        const float cy = top + r;
        path.moveTo(double(left + r), double(top));
        path.lineTo(double(right - r), double(top));
        // Each end is half a decagon: from 90 degrees the helper adds points at 54, 18, -18 and
        // -54, and the next lineTo() supplies the last of the five 36-degree steps.
        addCapsuleEnd(path, right - r, cy, r, 90.0f);
        path.lineTo(double(right - r), double(bottom));
        path.lineTo(double(left + r), double(bottom));
        addCapsuleEnd(path, left + r, cy, r, 270.0f);
        path.lineTo(double(left + r), double(top));
    } else {
        rect.setLeft(rect.left() + 1);
        const float r = float(rect.right() - rect.left() + 1) * 0.5f;
        const float left = float(rect.left()), right = float(rect.right());
        const float top = float(rect.top()), bottom = float(rect.bottom());
        const float cx = left + r;
        // The same outline turned upright, still clockwise: down the right side, round the bottom
        // from 0 degrees, up the left side and round the top from 180 degrees. The starting angles
        // must match the point the path has reached, or the outline would cross itself.
        path.moveTo(double(right), double(top + r));
        path.lineTo(double(right), double(bottom - r));
        addCapsuleEnd(path, cx, bottom - r, r, 0.0f);
        path.lineTo(double(left), double(bottom - r));
        path.lineTo(double(left), double(top + r));
        addCapsuleEnd(path, cx, top + r, r, 180.0f);
        path.lineTo(double(right), double(top + r));
    }
    path.closeSubpath();
    return path;
}

void TarvelStyle::drawBevel(const QStyleOption *option, QPainter *painter, bool highlighted) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRect r = option->rect;
    // A rectangle with its corners cut by 2 pixels, listed clockwise from the top left. It starts
    // one pixel inside the left and top edges but reaches the right and bottom ones.
    const QPoint points[8] = {
        {r.left() + 3, r.top() + 1},    {r.right() - 2, r.top() + 1}, {r.right(), r.top() + 3},
        {r.right(), r.bottom() - 2},    {r.right() - 2, r.bottom()},  {r.left() + 3, r.bottom()},
        {r.left() + 1, r.bottom() - 2}, {r.left() + 1, r.top() + 3},
    };
    const ColorPair pair = colorPair(option, highlighted);
    // Gradient coordinates are the painter's, not relative to the shape, so the ends repeat the
    // polygon's top and bottom rows.
    QLinearGradient gradient(0, r.top() + 1, 0, r.bottom());
    setTwoStop(gradient, pair.upper, pair.lower);
    painter->setBrush(gradient);
    painter->setPen(currentColor(option, QPalette::Shadow));
    painter->drawPolygon(points, 8, Qt::OddEvenFill);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void TarvelStyle::drawTick(const QStyleOption *option, QPainter *painter) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // A pen of width 0 is cosmetic and stays one pixel wide under any scaling.
    painter->setPen(QPen(option->palette.color(groupOf(option), QPalette::ButtonText), 0));
    const int x = option->rect.left(), y = option->rect.top();
    // Each entry is a column and the first and last row of a vertical stroke, relative to the
    // option's corner. The strokes go down from column 5 to 7 and climb again to column 11, which
    // forms the tick without a thick pen.
    static const int segments[7][3] = {{5, 7, 9}, {6, 8, 10}, {7, 9, 11}, {8, 8, 10},
                                       {9, 7, 9}, {10, 6, 8}, {11, 5, 7}};
    for (const auto &s : segments)
        painter->drawLine(x + s[0], y + s[1], x + s[0], y + s[2]);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void TarvelStyle::drawArrow(PrimitiveElement element, const QStyleOption *option, QPainter *painter) const
{
    QPolygon points;
    // The extent of the point list, used below to centre it; it has to follow the points when a
    // shape changes. The tips have two points because the long side covers ten coordinates, 0 to
    // 9, and has no middle one.
    int a = 9, b = 4;
    switch (element) {
    case PE_IndicatorArrowDown:
        points << QPoint(0, 0) << QPoint(4, 3) << QPoint(5, 3) << QPoint(9, 0);
        break;
    case PE_IndicatorArrowUp:
        points << QPoint(0, 3) << QPoint(4, 0) << QPoint(5, 0) << QPoint(9, 3);
        break;
    case PE_IndicatorArrowLeft:
        points << QPoint(3, 0) << QPoint(0, 4) << QPoint(0, 5) << QPoint(3, 9);
        a = 4, b = 9;
        break;
    // Reached for the right arrow, the only other element that drawPrimitive() sends here.
    default:
        points << QPoint(0, 0) << QPoint(3, 4) << QPoint(3, 5) << QPoint(0, 9);
        a = 4, b = 9;
        break;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(option->palette.color(groupOf(option), QPalette::WindowText), 2));
    painter->setBrush(Qt::NoBrush);
    const QRect &r = option->rect;
    // In a 16 by 16 rectangle the down arrow moves by (16 - 9) / 2 + 1 = 4 and (16 - 4) / 2 + 1 =
    // 7, with integer division.
    painter->translate(r.left() + (r.width() - a) / 2 + 1, r.top() + (r.height() - b) / 2 + 1);
    painter->drawPolyline(points);
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void TarvelStyle::drawPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget, int factor) const
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    // Options that are not frames skip this branch and get the capsule.
    if (frame && frame->lineWidth == 0) {
        // A frameless edit shows the colour of what it sits on; inside a spin box the spin box
        // draws the panel itself.
        if (widget) {
            const QWidget *parent = widget->parentWidget();
            if (!parent)
                return;
            // The factor also tells which panel is being drawn: only edits leave the painting to a
            // spin box parent, not status bar items.
            if (factor == kEditPanelShade && qobject_cast<const QAbstractSpinBox *>(parent))
                return;
            painter->fillRect(option->rect, parent->palette().brush(QPalette::Current, QPalette::Window));
        } else {
            painter->fillRect(option->rect, option->palette.brush(QPalette::Current, QPalette::Window));
        }
        return;
    }
    const QRect &r = option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    // Vertical gradient over the height of the option, darkest at the top.
    painter->setBrush(sunkenGradient(sunkenBase(option, factor), QPointF(0, r.top()), QPointF(0, r.bottom())));
    painter->drawPath(capsulePath(r, Qt::Horizontal));
    painter->restore();
}

void TarvelStyle::fillGradient(const QStyleOption *option, QPainter *painter, Qt::Orientation orientation) const
{
    // By default a selected item takes the highlight colour; callers with another criterion use
    // the overload below.
    fillGradient(option, painter, orientation, option->state & State_Selected);
}

void TarvelStyle::fillGradient(const QStyleOption *option, QPainter *painter, Qt::Orientation orientation,
                               bool highlighted) const
{
    // The orientation is that of the bar, and the colours run across it: a horizontal bar shades
    // from top to bottom.
    const ColorPair pair = colorPair(option, highlighted);
    QLinearGradient gradient =
        linearGradient(option->rect, orientation == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal);
    setTwoStop(gradient, pair.upper, pair.lower);
    painter->fillRect(option->rect, gradient);
}

void TarvelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    switch (element) {
    case PE_PanelButtonCommand:
        drawBevel(option, painter, false);
        return;
    case PE_IndicatorCheckBox:
        // A checked box is both highlighted and ticked; the tick goes second so that the bevel
        // does not cover it.
        drawBevel(option, painter, option->state & State_On);
        if (option->state & State_On)
            drawTick(option, painter);
        return;
    case PE_PanelLineEdit:
        drawPanel(option, painter, widget, kEditPanelShade);
        return;
    case PE_FrameStatusBarItem:
        drawPanel(option, painter, widget, kStatusPanelShade);
        return;
    case PE_FrameTabWidget:
    case PE_PanelButtonTool:
        return; // tab widgets have no frame, tool buttons no panel
    case PE_FrameTabBarBase: {
        const auto *base = qstyleoption_cast<const QStyleOptionTabBarBase *>(option);
        if (!base || !widget)
            break;
        // The empty stretch beside the tabs carries the tabs' gradient.
        QStyleOption strip(*option);
        // Only the enabled bit survives, so hovering, pressing or selecting does not recolour the
        // strip. With tabs over columns 0 to 179 in a widget 300 wide, it covers columns 179 to
        // 298.
        strip.state &= State_Enabled;
        strip.rect = QRect(QPoint(base->tabBarRect.right(), option->rect.top()),
                           QPoint(base->tabBarRect.left() + widget->width() - 2, option->rect.bottom()));
        fillGradient(&strip, painter, Qt::Horizontal);
        return;
    }
    case PE_PanelToolBar: {
        QStyleOption copy(*option);
        // Leaves out the hover bit, so the whole bar does not brighten whenever the mouse is over
        // it.
        copy.state &= (State_Selected | State_Sunken | State_Enabled);
        fillGradient(&copy, painter, Qt::Horizontal);
        return;
    }
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight:
    case PE_IndicatorArrowUp:
        drawArrow(element, option, painter);
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TarvelStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    switch (element) {
    case CE_TabBarTabShape:
        if (qstyleoption_cast<const QStyleOptionTab *>(option)) {
            QStyleOption copy(*option);
            // The copy holds just the base option, which is enough because fillGradient() reads
            // only rectangle, state and palette. Without the sunken bit a pressed tab is not
            // brightened, while State_Selected still picks the highlight colour.
            copy.state &= ~State_Sunken;
            fillGradient(&copy, painter, Qt::Horizontal);
            return;
        }
        break;
    case CE_MenuItem:
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            drawMenuItem(item, painter, widget);
            return;
        }
        break;
    case CE_HeaderSection: {
        // Headers highlight while pressed rather than when selected, hence the explicit flag. The
        // line drawn below separates the section from its right neighbour.
        fillGradient(option, painter, Qt::Horizontal, option->state & State_Sunken);
        painter->save();
        painter->setPen(currentColor(option, QPalette::Shadow));
        painter->drawLine(option->rect.topRight(), option->rect.bottomRight());
        painter->restore();
        return;
    }
    case CE_DockWidgetTitle: {
        QStyleOption copy(*option);
        // Title bars neither react to the mouse nor show a highlight.
        copy.state &= ~State_MouseOver;
        fillGradient(&copy, painter, Qt::Horizontal, false);
        const auto *dock = qstyleoption_cast<const QStyleOptionDockWidget *>(option);
        if (dock && !dock->title.isEmpty()) {
            // The side margin follows the font: a descent of 4 insets the text by 5 pixels on the
            // left and right.
            const int inset = painter->fontMetrics().descent() + 1;
            proxy()->drawItemText(painter, option->rect.adjusted(inset, 1, -inset, -1),
                                  Qt::AlignLeft | Qt::AlignVCenter, option->palette, option->state & State_Enabled,
                                  dock->title, QPalette::WindowText);
        }
        return;
    }
    case CE_ToolBar:
        // Goes through proxy() so that a style wrapped around this one can still replace the
        // panel; otherwise it ends in the PE_PanelToolBar case of drawPrimitive().
        proxy()->drawPrimitive(PE_PanelToolBar, option, painter, widget);
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void TarvelStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                     const QWidget *widget) const
{
    switch (control) {
    case CC_SpinBox:
        // In each case the cast gives null when the option is not of the expected type, and the
        // base class then draws the control.
        if (const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option)) {
            drawSpinBox(spin, painter, widget);
            return;
        }
        break;
    case CC_ComboBox:
        if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
            drawComboBox(combo, painter, widget);
            return;
        }
        break;
    case CC_ScrollBar:
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            drawScrollBar(bar, painter, widget);
            return;
        }
        break;
    case CC_Slider:
        if (const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            drawSlider(slider, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}
