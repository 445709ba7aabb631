// The compiled-in pictures as the editor reaches them. This program links corvane_editor and
// names no symbol of the resource bundle (no Q_INIT_RESOURCE): it sees the pictures only if the
// bundle registers itself from the static library, as it must in the module.
#include "editor/style/iconfactory.h"
#include "services/globals.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Picture {
    const char *name;
    int size;
};

// Every file of the bundle with its size, as the editor's users expect them.
const Picture kPictures[] = {
    {"vlt_16", 16},        {"vlt_32", 32},       {"vlt_48", 48},    {"gear16_1", 16},  {"gear16_2", 16},
    {"gear16_3", 16},      {"paintUMix", 24},    {"paintUFG", 24},  {"paintUBG", 24},  {"paintFG", 24},
    {"paintBG", 24},       {"paintUnknown", 24}, {"eraser", 24},    {"paintAuto", 24}, {"autoFill", 24},
    {"fill", 24},          {"brushSize", 24},    {"opacity", 24},   {"help_24", 24},   {"foreground", 32},
    {"background", 32},    {"mask", 32},         {"composite", 32}, {"trimap", 32},    {"showPaint", 24},
    {"undo_24", 24},       {"redo_24", 24},      {"reset", 24},     {"confg_24", 24},  {"paint_24", 24},
    {"spillSuppress", 24}, {"apps_24", 24},      {"1to1", 24},      {"zoomi_24", 24},  {"zoomo_24", 24},
    {"fitImage", 24},      {"srch_24", 24},      {"pan", 24},       {"sinfo_32", 32},  {"cancl_32", 32},
    {"stop_32", 32},       {"help_32", 32},
};

QString absolutePath(const Picture &picture)
{
    return QStringLiteral(":/Resources/%1.png").arg(QLatin1String(picture.name));
}

QString relativePath(const Picture &picture)
{
    return QStringLiteral(":Resources/%1.png").arg(QLatin1String(picture.name));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pixels of an icon look that are not fully transparent, and their mean of red, green and blue.
double meanOpaqueLevel(const QImage &look)
{
    const QImage image = look.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 255) {
                sum += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
                ++count;
            }
        }
    return count ? sum / count : 0;
}

TEST(Resources, EveryPictureIsAnRgbaPngOfItsSize)
{
    for (const Picture &picture : kPictures) {
        const QString path = absolutePath(picture);
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFile::exists(path));

        // 8-bit RGBA PNG: the header's bit depth and colour type (6), read from the stored bytes.
        const QByteArray bytes = fileBytes(path);
        ASSERT_GE(bytes.size(), 33);
        EXPECT_EQ(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bytes.mid(12, 4), QByteArray("IHDR"));
        EXPECT_EQ(int(uint8_t(bytes.at(24))), 8) << "bit depth";
        EXPECT_EQ(int(uint8_t(bytes.at(25))), 6) << "colour type";

        QImageReader reader(path);
        EXPECT_EQ(reader.size(), QSize(picture.size, picture.size));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image.size(), QSize(picture.size, picture.size));

        // The bundle keeps its files as they are.
        EXPECT_EQ(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    }
}

TEST(Resources, RelativeAndAbsolutePathsReachTheSameFile)
{
    for (const Picture &picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const QByteArray absolute = fileBytes(absolutePath(picture));
        ASSERT_FALSE(absolute.isEmpty());
        EXPECT_EQ(fileBytes(relativePath(picture)), absolute);
    }
}

TEST(Resources, TheFolderHoldsExactlyTheListedPictures)
{
    QSet<QString> expected;
    for (const Picture &picture : kPictures)
        expected.insert(QString::fromLatin1(picture.name) + QStringLiteral(".png"));
    const QStringList found = QDir(QStringLiteral(":/Resources")).entryList(QDir::Files);
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), expected);
}

TEST(Resources, BundleIsInTheFirstResourceFormat)
{
    // The first format stores no modification times (they came with the second).
    const QResource resource(absolutePath(kPictures[0]));
    ASSERT_TRUE(resource.isValid());
    EXPECT_FALSE(resource.lastModified().isValid()) << resource.lastModified().toString().toStdString();
}

TEST(Resources, ToolIconsOfThePicturesAreEnlargedAndShowEachLook)
{
    for (const Picture &picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const QIcon icon = loadToolIcon(absolutePath(picture));
        const QSize enlarged(picture.size + 4, picture.size + 4);
        ASSERT_EQ(icon.availableSizes(), QList<QSize>{enlarged});
        ASSERT_EQ(icon.availableSizes(QIcon::Disabled, QIcon::On), QList<QSize>{enlarged});

        // The disabled look is the picture itself, centred on its shadow.
        const QImage source = QImage(absolutePath(picture)).convertToFormat(QImage::Format_ARGB32);
        const QImage disabled = icon.pixmap(enlarged, QIcon::Disabled, QIcon::Off).toImage();
        const QImage expected = composeIconPixmap(source, makeIconShadow(source, Qt::black), 1.0f).toImage();
        EXPECT_EQ(disabled.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));

        // Every look shows something, and the pictures are dark enough for the factory to
        // brighten them: at rest brighter than disabled, under the mouse brighter still.
        const double off = meanOpaqueLevel(disabled);
        const double rest = meanOpaqueLevel(icon.pixmap(enlarged, QIcon::Normal, QIcon::Off).toImage());
        const double active = meanOpaqueLevel(icon.pixmap(enlarged, QIcon::Active, QIcon::Off).toImage());
        EXPECT_GT(off, 0.0);
        EXPECT_GT(rest, off + 10.0);
        EXPECT_GT(active, rest + 10.0);
        EXPECT_NE(icon.pixmap(enlarged, QIcon::Normal, QIcon::On).toImage(),
                  icon.pixmap(enlarged, QIcon::Normal, QIcon::Off).toImage());
    }
}

TEST(Resources, WindowIconHasItsThreeSizes)
{
    Globals globals;
    const QIcon icon = globals.windowIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
    for (const int size : {16, 32, 48})
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
}

} // namespace
