/*
 * Keeps the groove style as a plain integer and schedules a repaint when it changes.
 */
#include "customslider.h"

CustomSlider::CustomSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent) {}

void CustomSlider::setBackgroundStyle(StyleFlag style)
{
    if (int32_t(style) == backgroundStyleFlag)
        return;
    backgroundStyleFlag = int32_t(style);
    update();
}
