#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

// The icon factory: turns one picture of the compiled-in bundle into a QIcon of six prepared
// pixmaps (a soft dark shadow behind the picture; plain when disabled, brightened at rest and
// under the mouse, tinted light blue when checked). Every pixmap is 4 pixels larger than the
// picture in each direction, with the picture centred on its shadow. No state: each call builds
// a new icon. GUI thread only (it paints on QImages and makes QPixmaps).

// Reads a picture (format from its contents) and returns createToolIcon of it; a file that does
// not load gives an empty icon.
QIcon loadToolIcon(const QString &fileName);
// The six-pixmap icon of a picture of any format (converted to 32-bit ARGB first).
QIcon createToolIcon(const QImage &picture);
// A copy of a 32-bit picture with each colour byte c replaced by
// min(255, trunc(component * (c * factor))); alpha is kept.
QImage tintImage(const QImage &picture, float factor, const QColor &color);
// An image 4 pixels wider and higher than the picture, filled with the colour, whose alpha is the
// picture's alpha blurred by a box of radius 4.
QImage makeIconShadow(const QImage &picture, const QColor &color);
// The shadow at the given opacity with the picture on top of it at (2, 2).
QPixmap composeIconPixmap(const QImage &picture, const QImage &shadow, float opacity);
// The light blue of the checked looks.
QColor iconTintColor();
