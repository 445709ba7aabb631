/*
 * Draws through the current style, passing it an option filled with the widget's rectangle, state
 * and palette.
 */
#include "toolpanel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

void ToolPanel::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    QStyleOption option(1, QStyleOption::SO_Default);
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelToolBar, &option, &painter, this);
}
