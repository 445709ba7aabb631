/*
 * Works out the brush for the next stroke from the trimap's setting and the held modifiers, and
 * draws a ring for a given type. The two functions share only the type codes, so the type from the
 * first can go straight into the second.
 */
#include "editor/brushoutline.h"

#include "matting/trimap.h"

#include <QPainter>
#include <QPen>
#include <QRectF>

int effectiveBrushType(Trimap &trimap, bool autoBrush, const QPoint &point, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    int type = trimap.brushType();
    if (autoBrush) {
        // The automatic choice replaces the trimap's own brush type, and is still subject to the
        // one-sided step below.
        type = trimap.autoBrushType(point);
        if (ctrl)
            type = Trimap::kBrush_FgBgUnknown;
        else if (type == Trimap::kBrush_FgBgUnknown && shift)
            type = Trimap::kBrush_Unknown;
    }
    // Runs for automatic choices too: an automatic type 1 with Shift ends as 4. Ctrl is tested
    // first, so it wins when both keys are held.
    if (type == Trimap::kBrush_FgUnknown || type == Trimap::kBrush_BgUnknown) {
        if (ctrl)
            type = Trimap::kBrush_FgBgUnknown;
        else if (shift)
            type = type == Trimap::kBrush_FgUnknown ? Trimap::kBrush_Foreground : Trimap::kBrush_Background;
    }
    return type;
}

void drawBrushOutline(QPainter &painter, const QPointF &centre, float diameter, int type, float angle)
{
    const std::array<QColor, 4> &colours = Trimap::colorTable();
    const QRectF rect(centre.x() - diameter * 0.5, centre.y() - diameter * 0.5, diameter, diameter);
    // The 2-pixel pen tells the solid brushes from the one-sided ones, which share their colours.
    auto widePen = [](const QColor &colour) {
        return QPen(QBrush(colour), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    };
    painter.save();
    painter.setBrush(Qt::NoBrush);
    switch (type) {
    case Trimap::kBrush_FgBgUnknown:
        // Two halves split along the brush angle: foreground on one side, background on the other.
        painter.setPen(colours[0]);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock, so 2880
        // is a half circle. At angle 0 this one runs from -90 to 90 degrees, the right half.
        painter.drawArc(rect, int((angle - 90.0f) * 16.0f), 2880);
        painter.setPen(colours[1]);
        painter.drawArc(rect, int((angle + 90.0f) * 16.0f), 2880);
        break;
    case Trimap::kBrush_FgUnknown:
        painter.setPen(colours[0]);
        painter.drawEllipse(rect);
        break;
    case Trimap::kBrush_BgUnknown:
        painter.setPen(colours[1]);
        painter.drawEllipse(rect);
        break;
    case Trimap::kBrush_Unknown:
        painter.setPen(widePen(colours[2]));
        painter.drawEllipse(rect);
        break;
    case Trimap::kBrush_Foreground:
        painter.setPen(widePen(colours[0]));
        painter.drawEllipse(rect);
        break;
    case Trimap::kBrush_Background:
        painter.setPen(widePen(colours[1]));
        painter.drawEllipse(rect);
        break;
    case Trimap::kBrush_Eraser:
        painter.setPen(QColor(Qt::blue));
        painter.drawEllipse(rect);
        break;
    default:
        break;
    }
    painter.restore();
}
