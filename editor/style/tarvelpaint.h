#pragma once

// Drawing helpers shared by the parts of the editor's style: gradient stops, colour groups and
// the colour ramps of the colour-picking slider. GUI thread only.

#include <QColor>
#include <QGradient>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPalette>
#include <QRect>
#include <QStyle>
#include <QStyleOption>
#include <QtMath>

#include <cmath>

namespace tarvel {

// The slider colour ramps of the colour-picking slider, read from its "backgroundStyle" property
// (the widget's own flag values).
constexpr int kStyleNormal = 0;
constexpr int kStyleHue = 128;
constexpr int kStyleReverse = 4096;

constexpr float kInnerStop = 0.1f;
constexpr float kOuterStop = 0.9f;

inline QLinearGradient linearGradient(const QRect &rect, Qt::Orientation direction)
{
    if (direction == Qt::Vertical)
        return QLinearGradient(0, rect.top(), 0, rect.bottom());
    return QLinearGradient(rect.left(), 0, rect.right(), 0);
}

inline void setTwoStop(QGradient &gradient, const QColor &upper, const QColor &lower)
{
    gradient.setColorAt(0, upper);
    gradient.setColorAt(1, lower);
}

inline void setRaised(QGradient &gradient, const QColor &upper, const QColor &lower)
{
    gradient.setColorAt(0, upper.lighter(150));
    gradient.setColorAt(double(kInnerStop), upper);
    gradient.setColorAt(double(kOuterStop), lower);
    gradient.setColorAt(1, lower.darker(200));
}

inline QPalette::ColorGroup groupOf(const QStyleOption *option)
{
    return (option->state & QStyle::State_Enabled) ? QPalette::Active : QPalette::Disabled;
}

inline QColor currentColor(const QStyleOption *option, QPalette::ColorRole role)
{
    return option->palette.brush(QPalette::Current, role).color();
}

// The two ramp colours of a colour-picking slider's groove for a style value without the reverse
// bit; `groove` is the dark colour of the groove itself.
inline void overlayColors(int style, const QColor &groove, QColor &first, QColor &second)
{
    first = Qt::black;
    switch (style) {
    case 1:
        second = Qt::red;
        break;
    case 2:
        second = Qt::green;
        break;
    case 4:
        second = Qt::blue;
        break;
    case 7:
        second = Qt::white;
        break;
    case 5:
        first = Qt::red;
        second = Qt::blue;
        break;
    case 18:
        first = Qt::green;
        second = Qt::magenta;
        break;
    case 24:
        first = Qt::cyan;
        second = Qt::magenta;
        break;
    case 36:
        first = Qt::blue;
        second = Qt::yellow;
        break;
    case 68:
        first = QColor(255, 128, 0);
        second = Qt::blue;
        break;
    default:
        second = groove;
        break;
    }
}

inline QColor overlayColor(QColor color, bool enabled)
{
    color.setAlphaF(0.45f);
    return enabled ? color : color.darker(200);
}

// Appends the four points of a capsule end, from the angle start - 36 degrees on, turning clockwise.
inline void addCapsuleEnd(QPainterPath &path, float cx, float cy, float r, float startDegrees)
{
    for (int k = 1; k <= 4; ++k) {
        const float theta = qDegreesToRadians(startDegrees - float(k) * 36.0f);
        path.lineTo(double(cx + r * std::cos(theta)), double(cy - r * std::sin(theta)));
    }
}

} // namespace tarvel
