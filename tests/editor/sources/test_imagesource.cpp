#include "editor/sources/imagesource.h"
#include "imaging/raster.h"
#include "support/memorytest.h"

#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Renders a fixed pattern: byte c of pixel (x, y) is x + 10 y + 100 c, offset by the rectangle.
class PatternSource : public ImageSource {
public:
    QSize size() const override { return QSize(64, 64); }
    bool isValid() const override { return true; }
    QImage render(const QRect &rect, const QSize &size, float) override
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    image.scanLine(y)[4 * x + c] = uint8_t(rect.x() + x + 10 * (rect.y() + y) + 100 * c);
        return image;
    }
};

TEST(ImageSource, DefaultsOfTheInterface)
{
    PatternSource s;
    EXPECT_EQ(s.depth(), 32);
    EXPECT_TRUE(s.name().isEmpty());
    EXPECT_EQ(s.pixelScale(), QSizeF(1.0, 1.0));
}

class ImageSourceRead : public MemoryTest {};

// The default read renders the rectangle at the destination's size and copies it row by row;
// a destination with padded rows gets its pixels and nothing past them.
TEST_F(ImageSourceRead, CopiesTheRenderingIntoTheDestination)
{
    PatternSource s;
    for (const int32_t stride : {0, 7 * 4 + 12}) {
        kv::Raster dst(7, 5, 4, 1, stride);
        std::memset(dst.buffer, 0xAB, dst.byteCount());
        s.read(dst, QRect(3, 2, 7, 5), 1.0f);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(dst.pixel(x, y)[c], uint8_t(3 + x + 10 * (2 + y) + 100 * c)) << x << ", " << y;
            for (int pad = int(dst.packedRowBytes()); pad < dst.rowBytes; ++pad)
                ASSERT_EQ(dst.row(y)[pad], 0xAB) << "padding of row " << y;
        }
    }
}

// Propagation: an input's changed() reaches invalidate() of every source listening to it, once
// per time it was added; removing it removes every entry and connection.
TEST(ImageSourceGraph, ChangesTravelThroughAddedInputs)
{
    PatternSource input;
    PatternSource middle;
    PatternSource top;
    middle.addSource(&input);
    top.addSource(&middle);
    QSignalSpy middleSpy(&middle, &ImageSource::changed);
    QSignalSpy topSpy(&top, &ImageSource::changed);

    input.invalidate();
    EXPECT_EQ(middleSpy.count(), 1);
    EXPECT_EQ(topSpy.count(), 1) << "through the chain";

    middle.addSource(&input);
    EXPECT_EQ(middle.sources().size(), 2);
    input.invalidate();
    EXPECT_EQ(middleSpy.count(), 3) << "added twice, connected twice";
    EXPECT_EQ(topSpy.count(), 3);

    middle.removeSource(&input);
    EXPECT_TRUE(middle.sources().isEmpty());
    input.invalidate();
    EXPECT_EQ(middleSpy.count(), 3);
    EXPECT_EQ(topSpy.count(), 3);

    middle.addSource(nullptr);
    middle.removeSource(nullptr);
    EXPECT_TRUE(middle.sources().isEmpty());
    middle.invalidate();
    EXPECT_EQ(topSpy.count(), 4);
}

TEST(ImageSourceGraph, RemovingOneInputKeepsTheOthers)
{
    PatternSource a;
    PatternSource b;
    PatternSource listener;
    listener.addSource(&a);
    listener.addSource(&b);
    listener.addSource(&a);
    listener.removeSource(&a);
    ASSERT_EQ(listener.sources().size(), 1);
    EXPECT_EQ(listener.sources().first(), &b);
    QSignalSpy spy(&listener, &ImageSource::changed);
    a.invalidate();
    EXPECT_EQ(spy.count(), 0);
    b.invalidate();
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
