/*
 * Builds tool icons from a single picture: createToolIcon() makes one blurred shadow, brightens or
 * tints copies of the picture and composes each over that shadow. One shadow fits all the copies
 * because tintImage() leaves alpha alone. The offset of 2 pixels in makeIconShadow() and
 * composeIconPixmap() must stay equal, or picture and shadow drift apart.
 */
#include "iconfactory.h"

#include "imaging/blur.h"
#include "imaging/raster.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// A premultiplied canvas of the given size, cleared to transparent.
QImage clearedCanvas(const QSize &size)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

} // namespace

QColor iconTintColor()
{
    QColor base(152, 196, 225);
    float h = 0, s = 0, v = 0, a = 0;
    base.getHsvF(&h, &s, &v, &a);
    // Saturation grows by a quarter, capped at 1, while hue and value stay: 73 / 225 = 0.324
    // becomes 0.406, giving about (134, 189, 225).
    return QColor::fromHsvF(h, std::min(1.0f, s * 1.25f), v, 1.0f);
}

QImage tintImage(const QImage &picture, float factor, const QColor &color)
{
    QImage result = picture.convertToFormat(QImage::Format_ARGB32);
    // Bytes in memory are blue, green, red, alpha on a little-endian machine.
    const double component[3] = {color.blueF(), color.greenF(), color.redF()};
    for (int y = 0; y < result.height(); ++y) {
        // scanLine() detaches the pixels, so the caller's picture is untouched even when the
        // conversion above had nothing to do and shared its data.
        uint8_t *p = result.scanLine(y);
        for (int x = 0; x < result.width(); ++x, p += 4) {
            for (int c = 0; c < 3; ++c) {
                const float scaled = float(p[c]) * factor;
                const double value = component[c] * double(scaled);
                // With white and factor 1.5 a byte of 200 reaches 300 and is stored as 255.
                p[c] = uint8_t(std::min(255.0, std::trunc(value)));
            }
        }
    }
    return result;
}

QImage makeIconShadow(const QImage &picture, const QColor &color)
{
    QImage canvas = clearedCanvas(picture.size() + QSize(4, 4));
    {
        // The painter must be gone before bits() is taken below; the inner scope ends it. The
        // 2-pixel transparent margin gives the blur room to spread.
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(2, 2, picture);
    }
    // The blur works in place on the canvas's own pixels through a borrowed raster.
    kv::Raster raster(canvas.width(), canvas.height(), 4, 1, int32_t(canvas.bytesPerLine()), canvas.bits());
    kv::Blur blur;
    blur.setRadius(4, 4);
    blur.apply(raster, raster.bounds);

    QImage result(canvas.size(), QImage::Format_ARGB32);
    {
        QPainter painter(&result);
        painter.fillRect(result.rect(), QBrush(color));
    }
    // setAlphaChannel() needs an image that no painter is active on, and a mask of the same size.
    result.setAlphaChannel(canvas.convertToFormat(QImage::Format_Alpha8));
    return result;
}

QPixmap composeIconPixmap(const QImage &picture, const QImage &shadow, float opacity)
{
    QImage canvas = clearedCanvas(shadow.size());
    {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(double(opacity));
        painter.drawImage(0, 0, shadow);
        // Only the shadow takes the opacity; the picture is drawn at full strength.
        painter.setOpacity(1.0);
        painter.drawImage(2, 2, picture);
    }
    return QPixmap::fromImage(canvas);
}

QIcon createToolIcon(const QImage &source)
{
    if (source.isNull())
        return QIcon();
    // The tint walks four bytes a pixel: every picture is made 32-bit first.
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    const QImage shadow = makeIconShadow(picture, Qt::black);
    const QColor tint = iconTintColor();
    // White has components of 1, so the factor acts alone: a byte of 100 becomes 150 at rest and
    // 250 under the mouse.
    const QImage w1 = tintImage(picture, 1.5f, Qt::white);
    const QImage b1 = tintImage(picture, 3.5f, tint);
    const QImage w2 = tintImage(picture, 2.5f, Qt::white);
    const QImage b2 = tintImage(picture, 4.0f, tint);

    QIcon icon;
    icon.addPixmap(composeIconPixmap(picture, shadow, 1.0f), QIcon::Disabled, QIcon::Off);
    icon.addPixmap(composeIconPixmap(picture, shadow, 1.0f), QIcon::Disabled, QIcon::On);
    icon.addPixmap(composeIconPixmap(w1, shadow, 1.0f), QIcon::Normal, QIcon::Off);
    icon.addPixmap(composeIconPixmap(b1, shadow, 1.0f), QIcon::Normal, QIcon::On);
    icon.addPixmap(composeIconPixmap(w2, shadow, 1.0f), QIcon::Active, QIcon::Off);
    icon.addPixmap(composeIconPixmap(b2, shadow, 1.0f), QIcon::Active, QIcon::On);
    return icon;
}

QIcon loadToolIcon(const QString &fileName)
{
    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    return createToolIcon(reader.read());
}
