// The complex controls and menu items of the editor's style: spin boxes, combo boxes, scroll bars,
// sliders (with the colour ramps of the colour-picking slider) and menu items.
#include "tarvelstyle.h"

#include "tarvelpaint.h"

#include <QAbstractSpinBox>
#include <QPainter>
#include <QSlider>
#include <qdrawutil.h>

using namespace tarvel;

void TarvelStyle::drawComboBox(const QStyleOptionComboBox *option, QPainter *painter, const QWidget *widget) const
{
    painter->save();
    drawBevel(option, painter, false);
    const QRect arrow = proxy()->subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    painter->setPen(currentColor(option, QPalette::Shadow));
    painter->drawLine(arrow.left(), option->rect.top(), arrow.left(), option->rect.bottom());
    QStyleOption copy(*option);
    copy.rect = arrow;
    proxy()->drawPrimitive(PE_IndicatorArrowDown, &copy, painter, widget);
    painter->restore();
}

void TarvelStyle::drawSpinBox(const QStyleOptionSpinBox *option, QPainter *painter, const QWidget *widget) const
{
    if (option->frame && (option->subControls & SC_SpinBoxFrame))
        drawPanel(option, painter, widget, 150); // the line-edit panel

    struct Button {
        SubControl control;
        QAbstractSpinBox::StepEnabledFlag step;
        PrimitiveElement plusMinus;
        PrimitiveElement arrow;
    };
    const Button buttons[2] = {
        {SC_SpinBoxUp, QAbstractSpinBox::StepUpEnabled, PE_IndicatorSpinPlus, PE_IndicatorSpinUp},
        {SC_SpinBoxDown, QAbstractSpinBox::StepDownEnabled, PE_IndicatorSpinMinus, PE_IndicatorSpinDown},
    };
    for (const Button &button : buttons) {
        if (!(option->subControls & button.control))
            continue;
        QStyleOptionSpinBox copy(*option);
        copy.subControls = button.control;
        if (!(option->stepEnabled & button.step)) {
            copy.palette.setCurrentColorGroup(QPalette::Disabled);
            copy.state &= ~State_Enabled;
        }
        if (option->activeSubControls == button.control && (option->state & State_Sunken)) {
            copy.state |= State_On | State_Sunken;
        } else {
            copy.state &= ~State_Sunken;
            copy.state |= State_Raised;
        }
        copy.rect = proxy()->subControlRect(CC_SpinBox, option, button.control, widget);
        proxy()->drawPrimitive(PE_PanelButtonBevel, &copy, painter, widget);
        copy.rect.adjust(3, 0, -4, 0);
        proxy()->drawPrimitive(option->buttonSymbols == QAbstractSpinBox::PlusMinus ? button.plusMinus : button.arrow,
                               &copy, painter, widget);
    }
}

void TarvelStyle::drawScrollBar(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const
{
    QStyleOptionSlider copy(*option);
    const bool horizontal = option->orientation == Qt::Horizontal;
    fillGradient(&copy, painter, option->orientation);
    painter->setPen(currentColor(option, QPalette::Shadow));

    const QRect subLine = proxy()->subControlRect(CC_ScrollBar, option, SC_ScrollBarSubLine, widget);
    if ((option->subControls & SC_ScrollBarSubLine) && !subLine.isEmpty()) {
        copy.rect = subLine;
        proxy()->drawPrimitive(horizontal ? PE_IndicatorArrowLeft : PE_IndicatorArrowUp, &copy, painter, widget);
    }
    const QRect addLine = proxy()->subControlRect(CC_ScrollBar, option, SC_ScrollBarAddLine, widget);
    if ((option->subControls & SC_ScrollBarAddLine) && !addLine.isEmpty()) {
        copy.rect = addLine;
        proxy()->drawPrimitive(horizontal ? PE_IndicatorArrowRight : PE_IndicatorArrowDown, &copy, painter, widget);
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    // Gradients run across the bar.
    const Qt::Orientation across = horizontal ? Qt::Vertical : Qt::Horizontal;
    const QRect groove = proxy()->subControlRect(CC_ScrollBar, option, SC_ScrollBarGroove, widget);
    if ((option->subControls & SC_ScrollBarGroove) && !groove.isEmpty()) {
        const QLinearGradient line = linearGradient(groove, across);
        painter->setBrush(sunkenGradient(sunkenBase(option, 150), line.start(), line.finalStop()));
        painter->drawPath(capsulePath(groove, option->orientation));
    }
    const QRect handle = proxy()->subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
    if ((option->subControls & SC_ScrollBarSlider) && !handle.isEmpty())
        drawHandle(option, painter, handle, option->activeSubControls & SC_ScrollBarSlider, across);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void TarvelStyle::drawSlider(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const
{
    const QRect groove = proxy()->subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    const QRect handle = proxy()->subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);

    if ((option->subControls & SC_SliderGroove) && !groove.isEmpty()) {
        const QColor base = sunkenBase(option, 150);
        const QPainterPath path = capsulePath(groove, option->orientation);
        painter->setBrush(sunkenGradient(base, QPointF(0, groove.top()), QPointF(0, groove.bottom())));
        painter->drawPath(path);

        // A colour-picking slider (it carries a backgroundStyle) lays its colour ramp over the groove.
        const QVariant styleValue =
            qobject_cast<const QSlider *>(widget) ? widget->property("backgroundStyle") : QVariant();
        const int value = styleValue.isValid() ? styleValue.toInt() : kStyleNormal;
        const int style = value & ~kStyleReverse;
        const bool reversed = value & kStyleReverse;
        if (style != kStyleNormal) {
            QLinearGradient overlay(groove.left(), 0, groove.right(), groove.bottom());
            if (style == kStyleHue) {
                for (int i = 0; i < 8; ++i) {
                    const float t = float(i) / 7.0f;
                    const float hue = i == 7 ? 0.0f : t;
                    overlay.setColorAt(double(reversed ? 1.0f - t : t),
                                       overlayColor(QColor::fromHsvF(hue, 1.0f, 1.0f), enabled));
                }
            } else {
                QColor first, second;
                overlayColors(style, base.darker(m_gradientShade), first, second);
                overlay.setColorAt(reversed ? 1 : 0, overlayColor(first, enabled));
                overlay.setColorAt(reversed ? 0 : 1, overlayColor(second, enabled));
            }
            painter->setBrush(overlay);
            painter->drawPath(path);
        }
    }
    if ((option->subControls & SC_SliderHandle) && !handle.isEmpty())
        drawHandle(option, painter, handle, option->activeSubControls & SC_SliderHandle, Qt::Vertical);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void TarvelStyle::drawHandle(const QStyleOptionSlider *option, QPainter *painter, const QRect &handle, bool highlighted,
                             Qt::Orientation direction) const
{
    const ColorPair pair = colorPair(option, highlighted);
    QLinearGradient gradient = linearGradient(handle, direction);
    setRaised(gradient, pair.upper, pair.lower);
    painter->setBrush(gradient);
    painter->drawPath(capsulePath(handle, option->orientation));
}

void TarvelStyle::drawMenuItem(const QStyleOptionMenuItem *item, QPainter *painter, const QWidget *widget) const
{
    int x = 0, y = 0, w = 0, h = 0;
    item->rect.getRect(&x, &y, &w, &h);
    const int tab = item->reservedShortcutWidth;
    const int checkcol = qMax(item->maxIconWidth, 20);
    const bool act = item->state & State_Selected;
    const bool dis = !(item->state & State_Enabled);
    const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
    const QPalette &pal = item->palette;

    painter->fillRect(item->rect, pal.brush(QPalette::Current, act ? QPalette::Highlight : QPalette::Button));

    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        const int yoff = y - 1 + h / 2;
        painter->save();
        painter->setPen(pal.dark().color());
        painter->drawLine(x, yoff, x + w, yoff);
        painter->setPen(pal.light().color());
        painter->drawLine(x, yoff + 1, x + w, yoff + 1);
        painter->restore();
        return;
    }

    const QRect checkRect = visualRect(item->direction, item->rect, QRect(x, y, checkcol, h));
    if (checked) {
        if (act && !dis) {
            qDrawShadePanel(painter, checkRect, pal, true, 1, &pal.brush(QPalette::Button));
        } else {
            const QBrush fill(pal.light().color(), Qt::Dense4Pattern);
            qDrawShadePanel(painter, checkRect, pal, true, 1, &fill);
        }
    } else if (!act) {
        painter->fillRect(checkRect, pal.brush(QPalette::Button));
    }

    if (!item->icon.isNull()) {
        const QIcon::Mode mode = dis ? QIcon::Disabled : (act ? QIcon::Active : QIcon::Normal);
        const int extent = proxy()->pixelMetric(PM_SmallIconSize, item, widget);
        const QPixmap pixmap = item->icon.pixmap(QSize(extent, extent), mode, checked ? QIcon::On : QIcon::Off);
        if (act && !dis && !checked)
            qDrawShadePanel(painter, checkRect, pal, false, 1, &pal.brush(QPalette::Button));
        QRect pixmapRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize());
        pixmapRect.moveCenter(checkRect.center());
        painter->save();
        painter->setPen(pal.text().color());
        painter->drawPixmap(pixmapRect.topLeft(), pixmap);
        painter->restore();
    } else if (checked) {
        QStyleOptionMenuItem mark(*item);
        mark.state = State_None;
        if (!dis)
            mark.state |= State_Enabled;
        if (act)
            mark.state |= State_On;
        mark.rect = visualRect(item->direction, item->rect, QRect(x + 2, y + 2, checkcol - 4, h - 4));
        proxy()->drawPrimitive(PE_IndicatorMenuCheckMark, &mark, painter, widget);
    }

    painter->save();
    QColor discol;
    painter->setPen(act ? pal.highlightedText().color() : pal.buttonText().color());
    if (dis) {
        discol = pal.text().color();
        painter->setPen(discol);
    }
    const QRect textRect =
        visualRect(item->direction, item->rect, QRect(x + checkcol + 5, y + 2, w - checkcol - 5 - 15 - tab + 1, h - 4));
    int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
    if (!proxy()->styleHint(SH_UnderlineShortcut, item, widget))
        flags |= Qt::TextHideMnemonic;
    // Disabled text away from the pointer stands on a light copy of itself, one pixel down and right.
    const bool shadowed = dis && !act;
    auto drawItemText = [&](const QRect &rect, const QString &itemText) {
        if (shadowed) {
            const QPen pen = painter->pen();
            painter->setPen(pal.light().color());
            painter->drawText(rect.adjusted(1, 1, 1, 1), flags, itemText);
            painter->setPen(pen);
        }
        painter->drawText(rect, flags, itemText);
    };
    QString text = item->text;
    if (!text.isEmpty()) {
        const int t = int(text.indexOf(QLatin1Char('\t')));
        if (t >= 0) {
            const QRect shortcutRect = visualRect(
                item->direction, item->rect, QRect(textRect.topRight(), QPoint(item->rect.right(), textRect.bottom())));
            drawItemText(shortcutRect, text.mid(t + 1));
            text = text.left(t);
        }
        QFont font = item->font;
        if (item->menuItemType == QStyleOptionMenuItem::DefaultItem)
            font.setBold(true);
        painter->setFont(font);
        drawItemText(textRect, text);
    }
    painter->restore();

    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        const int dim = (h - 4) / 2;
        QStyleOptionMenuItem arrow(*item);
        arrow.rect = visualRect(item->direction, item->rect, QRect(x + w - 4 - dim, y + h / 2 - dim / 2, dim, dim));
        arrow.state = dis ? State_None : State_Enabled;
        if (act)
            arrow.palette.setColor(QPalette::All, QPalette::ButtonText, arrow.palette.highlightedText().color());
        proxy()->drawPrimitive(item->direction == Qt::RightToLeft ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight,
                               &arrow, painter, widget);
    }
}
