/*
 * Steps through three pictures on a timer whose active state is also the widget's running flag.
 * start() and stop() switch the timer and request a repaint, timeout() advances the index, and
 * paintEvent() draws the current picture or nothing.
 */
#include "gearwidget.h"

#include "editor/style/iconfactory.h"

#include <QPainter>
#include <QTimer>

GearWidget::GearWidget(QWidget *parent) : QWidget(parent)
{
    // A picture missing from the bundle gives a null icon, which paints nothing.
    icons[0] = loadToolIcon(QStringLiteral(":/Resources/gear16_1.png"));
    icons[1] = loadToolIcon(QStringLiteral(":/Resources/gear16_2.png"));
    icons[2] = loadToolIcon(QStringLiteral(":/Resources/gear16_3.png"));
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &GearWidget::timeout);
}

QSize GearWidget::sizeHint() const { return QSize(20, 20); }

bool GearWidget::isRunning() const { return timer->isActive(); }

void GearWidget::start()
{
    // On a timer already running this begins the 500 ms interval again; index is left alone.
    timer->start(500);
    update();
}

void GearWidget::stop()
{
    timer->stop();
    // This repaint clears the last picture, since paintEvent() now finds the timer inactive.
    update();
}

void GearWidget::timeout()
{
    index = index + 1;
    if (index == 3)
        index = 0;
    update();
}

void GearWidget::paintEvent(QPaintEvent *)
{
    if (!timer->isActive())
        return;
    QPainter painter(this);
    icons[size_t(index)].paint(&painter, QRect(0, 0, width(), height()), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}
