/*
 * Hands each event to the base class first, because its cursor placement would undo an earlier
 * selection.
 */
#include "sliderlineedit.h"

SliderLineEdit::SliderLineEdit(QWidget *parent) : QLineEdit(parent) {}

void SliderLineEdit::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    selectAll();
}

void SliderLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    selectAll();
}
