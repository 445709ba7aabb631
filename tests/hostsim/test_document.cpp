// The stand-in's document: image files in and out at 8 and 16 bits (PNG, and TIFF through the
// toolkit's image plugins), the 16-bit full scale of 32768, and layers placed inside the document.
#include "hostsim/core/document.h"

#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The conversions that must not lose anything: every host 16-bit value survives a 16-bit file, and
// every 8-bit value survives a trip through the host's 16 bits.
TEST(DocumentConversions, RoundTripsThatMustBeExact)
{
    for (uint32_t h = 0; h <= 32768; ++h)
        ASSERT_EQ(Document::fileToHost16(Document::host16ToFile(uint16_t(h))), h);
    for (uint32_t v = 0; v <= 255; ++v)
        ASSERT_EQ(Document::host16To8(Document::host8To16(v)), v);
    EXPECT_EQ(Document::host16ToFile(32768), 65535);
    EXPECT_EQ(Document::fileToHost16(65535), 32768);
    EXPECT_EQ(Document::host16To8(16384), 128); // 127.5 rounds up
    EXPECT_EQ(Document::host8To16(255), 32768);
}

QImage rampImage(int width, int height, bool deep, bool opaque = false)
{
    QImage image(width, height, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (deep)
                reinterpret_cast<QRgba64 *>(image.scanLine(y))[x] =
                    QRgba64::fromRgba64(uint16_t(x * 9001 + y), uint16_t(y * 3001 + x * 7), uint16_t(65535 - x * 4000),
                                        uint16_t(30000 + y * 5000));
            else
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] =
                    qRgba(x * 30, y * 40, 255 - x * 20, opaque ? 255 : 100 + y * 20);
        }
    return image;
}

struct FileCase {
    const char *name;
    const char *suffix;
    int32_t depth;
};

// A file becomes a layer with the host's values, and the layer written back to a file and read
// again is the same layer, for each format and depth.
TEST(DocumentFiles, ImportAndExportKeepTheLayer)
{
    if (!QImageWriter::supportedImageFormats().contains("tiff"))
        GTEST_SKIP() << "the toolkit's TIFF plugin (qt6-image-formats-plugins) is not installed";
    const FileCase cases[] = {{"png8", "png", 8}, {"png16", "png", 16}, {"tiff8", "tiff", 8}, {"tiff16", "tiff", 16}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool deep = c.depth == 16;
        // The TIFF plugin stores 8-bit alpha premultiplied, which rounds the colours of translucent
        // pixels: the 8-bit TIFF case is opaque, as photographs are.
        const QImage source = rampImage(7, 5, deep, !deep && QLatin1String(c.suffix) == QLatin1String("tiff"));
        const QString input = dir.filePath(QStringLiteral("in_%1.%2").arg(c.name, c.suffix));
        ASSERT_TRUE(source.save(input));
        const QImage loaded = Document::loadImage(input);
        ASSERT_FALSE(loaded.isNull());

        Document document(7, 5, c.depth);
        DocumentLayerSpec spec;
        spec.order = "rgbt";
        document.addLayer("photo", loaded, spec);
        const DocumentChannel *red = document.channel(0, kHostChannelRed);
        const DocumentChannel *alpha = document.layer(0).transparency;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                if (deep) {
                    const QRgba64 p = reinterpret_cast<const QRgba64 *>(source.constScanLine(y))[x];
                    EXPECT_EQ(red->at(y, x), Document::fileToHost16(p.red()));
                    EXPECT_EQ(alpha->at(y, x), Document::fileToHost16(p.alpha()));
                } else {
                    const QRgb p = reinterpret_cast<const QRgb *>(source.constScanLine(y))[x];
                    EXPECT_EQ(red->at(y, x), qRed(p));
                    EXPECT_EQ(alpha->at(y, x), qAlpha(p));
                }
            }

        const QString output = dir.filePath(QStringLiteral("out_%1.%2").arg(c.name, c.suffix));
        ASSERT_TRUE(document.saveLayer(0, output));
        Document again(7, 5, c.depth);
        again.addLayer("photo", Document::loadImage(output), spec);
        EXPECT_TRUE(again.snapshot() == document.snapshot());
    }
}

// A 16-bit gray mask file and a mask exported from a 16-bit document hold the host's values.
TEST(DocumentFiles, MasksAtSixteenBits)
{
    QImage mask(4, 3, QImage::Format_Grayscale16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint16_t *>(mask.scanLine(y))[x] = uint16_t(x * 20000 + y * 1000);
    Document document(4, 3, 16);
    DocumentLayerSpec spec;
    spec.mask = true;
    spec.maskImage = mask;
    document.addLayer("photo", rampImage(4, 3, true), spec);
    const DocumentChannel *channel = document.layer(0).mask;
    EXPECT_EQ(channel->at(2, 3), Document::fileToHost16(62000));
    const QImage exported = document.maskImage(0);
    ASSERT_EQ(exported.format(), QImage::Format_Grayscale16);
    EXPECT_EQ(Document::fileToHost16(reinterpret_cast<const uint16_t *>(exported.constScanLine(2))[3]),
              channel->at(2, 3));
}

// A layer placed inside the document holds pixels only where the image lies, clipped to the
// document; its descriptors say so, and the layer list links every layer in order.
TEST(Document, PlacedLayersAndDescriptors)
{
    Document document(10, 8, 8);
    document.addLayer("background", rampImage(10, 8, false));
    DocumentLayerSpec spec;
    spec.order = "rxgb";
    spec.top = 6;
    spec.left = 7;
    spec.mask = true;
    spec.selectable = false;
    document.addLayer("corner", rampImage(5, 5, false), spec);
    document.setTarget(1, Document::Target::RGB);

    const DocumentChannel *red = document.channel(1, kHostChannelRed);
    EXPECT_EQ(red->bounds.top, 6);
    EXPECT_EQ(red->bounds.left, 7);
    EXPECT_EQ(red->bounds.bottom, 8);
    EXPECT_EQ(red->bounds.right, 10);
    EXPECT_EQ(red->at(7, 9), qRed(rampImage(5, 5, false).pixel(2, 1)));

    const HostDocumentDesc *desc = document.descriptor();
    ASSERT_NE(desc->layers, nullptr);
    EXPECT_STREQ(desc->layers->name, "background");
    ASSERT_NE(desc->layers->next, nullptr);
    EXPECT_EQ(desc->layers->next->selectable, 0);
    EXPECT_EQ(desc->targetCompositeChannels, desc->layers->next->compositeChannels);
    EXPECT_EQ(desc->targetLayerMask, &document.layer(1).mask->desc);
    std::vector<int16_t> types;
    std::vector<int> targeted;
    for (const HostChannelDesc *c = desc->targetCompositeChannels; c; c = c->next) {
        types.push_back(c->channelType);
        targeted.push_back(c->target);
    }
    EXPECT_EQ(types, (std::vector<int16_t>{kHostChannelRed, kHostChannelOther, kHostChannelGreen, kHostChannelBlue}));
    EXPECT_EQ(targeted, (std::vector<int>{1, 0, 1, 1}));
    document.setLayerListGiven(false);
    EXPECT_EQ(desc->layers, nullptr);
}

} // namespace
