#include "brushpreview.h"

#include <QPainter>

BrushPreview::BrushPreview(QWidget *parent) : QWidget(parent) {}

QSize BrushPreview::sizeHint() const { return QSize(51, 51); }

void BrushPreview::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Only the height bounds the disc, so every size from the widget's limit up looks the same.
    float r = float(size) * 0.5f;
    const int limit = h / 2 - 1;
    if (r > float(limit))
        r = float(limit);
    const int cx = (w - 1) / 2;
    const int cy = (h - 1) / 2;
    painter.drawEllipse(QRectF(double(cx) - double(r), double(cy) - double(r), 2.0 * double(r), 2.0 * double(r)));
}
