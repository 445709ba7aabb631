#include "editor/style/iconfactory.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QImage opaque(int size, QRgb color)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(IconFactory, TintScalesColourBytesAndKeepsAlpha)
{
    struct Case {
        const char *name;
        QRgb in;
        float factor;
        QColor color;
        QRgb out;
    };
    const QColor tint = iconTintColor();
    const Case cases[] = {
        {"white x1.5 clamps 200 and scales 100", qRgba(200, 100, 0, 255), 1.5f, Qt::white, qRgba(255, 150, 0, 255)},
        {"white x2.5 keeps a half alpha", qRgba(40, 80, 120, 128), 2.5f, Qt::white, qRgba(100, 200, 255, 128)},
        {"light blue x3.5 on grey 100", qRgba(100, 100, 100, 255), 3.5f, tint, qRgba(183, 255, 255, 255)},
    };
    for (const Case &c : cases) {
        QImage picture(1, 1, QImage::Format_ARGB32);
        picture.setPixel(0, 0, c.in);
        EXPECT_EQ(tintImage(picture, c.factor, c.color).pixel(0, 0), c.out) << c.name;
    }
}

TEST(IconFactory, TintColourIsTheSaturatedLightBlue)
{
    const QColor tint = iconTintColor();
    EXPECT_NEAR(tint.redF(), 0.5245, 0.001);
    EXPECT_NEAR(tint.greenF(), 0.7402, 0.001);
    EXPECT_NEAR(tint.blueF(), 0.8824, 0.001);
}

TEST(IconFactory, ShadowIsFourPixelsLargerAndFollowsTheAlpha)
{
    const QImage transparent = [] {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    }();
    const QImage none = makeIconShadow(transparent, Qt::black);
    ASSERT_EQ(none.size(), QSize(20, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(qAlpha(none.pixel(x, y)), 0) << x << "," << y;

    const QImage shadow = makeIconShadow(opaque(16, qRgb(90, 90, 90)), QColor(10, 20, 30));
    ASSERT_EQ(shadow.size(), QSize(20, 20));
    EXPECT_GT(qAlpha(shadow.pixel(0, 10)), 0) << "the blur spreads into the border";
    EXPECT_GT(qAlpha(shadow.pixel(10, 10)), qAlpha(shadow.pixel(0, 0)));
    const QRgb centre = shadow.pixel(10, 10);
    EXPECT_EQ(qRed(centre), 10);
    EXPECT_EQ(qGreen(centre), 20);
    EXPECT_EQ(qBlue(centre), 30);
}

TEST(IconFactory, IconHoldsSixLooksOfTheEnlargedSize)
{
    const QImage picture = opaque(24, qRgb(100, 110, 120));
    const QIcon icon = createToolIcon(picture);
    ASSERT_EQ(icon.availableSizes(), QList<QSize>{QSize(28, 28)});

    // The disabled look is the plain picture over its shadow.
    const QImage expected = composeIconPixmap(picture, makeIconShadow(picture, Qt::black), 1.0f).toImage();
    const QImage disabled = icon.pixmap(QSize(28, 28), QIcon::Disabled, QIcon::Off).toImage();
    EXPECT_EQ(disabled.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));

    const auto centre = [&](QIcon::Mode mode, QIcon::State state) {
        return icon.pixmap(QSize(28, 28), mode, state).toImage().pixel(14, 14);
    };
    EXPECT_EQ(centre(QIcon::Disabled, QIcon::Off), qRgb(100, 110, 120));
    EXPECT_EQ(centre(QIcon::Normal, QIcon::Off), qRgb(150, 165, 180));
    EXPECT_EQ(centre(QIcon::Active, QIcon::Off), qRgb(250, 255, 255));
    EXPECT_NE(centre(QIcon::Normal, QIcon::On), centre(QIcon::Normal, QIcon::Off));
    EXPECT_NE(centre(QIcon::Active, QIcon::On), centre(QIcon::Normal, QIcon::On));
}

TEST(IconFactory, PicturesOfOtherFormatsAndMissingFilesAreSafe)
{
    QImage gray(8, 8, QImage::Format_Grayscale8);
    gray.fill(100);
    EXPECT_EQ(createToolIcon(gray).availableSizes(), QList<QSize>{QSize(12, 12)});
    EXPECT_TRUE(loadToolIcon(QStringLiteral(":/Resources/no-such-picture.png")).isNull());
}

TEST(IconFactory, EveryLookIsEnlargedWithOnlyShadowInItsBorder)
{
    struct Look {
        QIcon::Mode mode;
        QIcon::State state;
    };
    const Look looks[] = {{QIcon::Disabled, QIcon::Off}, {QIcon::Disabled, QIcon::On}, {QIcon::Normal, QIcon::Off},
                          {QIcon::Normal, QIcon::On},    {QIcon::Active, QIcon::Off},  {QIcon::Active, QIcon::On}};
    QImage transparent(16, 16, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    const QIcon empty = createToolIcon(transparent);
    const QImage picture = opaque(16, qRgb(100, 100, 100));
    const QIcon icon = createToolIcon(picture);
    const QImage shadow = makeIconShadow(picture, Qt::black).convertToFormat(QImage::Format_ARGB32);
    for (const Look &look : looks) {
        SCOPED_TRACE(int(look.mode) * 2 + int(look.state));
        const QImage none = empty.pixmap(QSize(20, 20), look.mode, look.state).toImage();
        ASSERT_EQ(none.size(), QSize(20, 20));
        const QImage image =
            icon.pixmap(QSize(20, 20), look.mode, look.state).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(20, 20));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                ASSERT_EQ(qAlpha(none.pixel(x, y)), 0) << x << "," << y;
                const bool border = x < 2 || y < 2 || x >= 18 || y >= 18;
                if (border) {
                    ASSERT_EQ(image.pixel(x, y), shadow.pixel(x, y)) << x << "," << y;
                }
            }
    }
}
