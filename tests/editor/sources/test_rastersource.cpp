#include "editor/sources/alphasource.h"
#include "editor/sources/rastersource.h"
#include "editor/sources/read16to8interface.h"
#include "imaging/raster.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Shows the raster it holds and counts the reads, so that cache hits can be told from misses.
class HeldSource : public RasterSource {
public:
    kv::RasterRef raster() const override { return held; }
    void read(kv::Raster &destination, const QRect &rectangle, float scale) override
    {
        ++reads;
        RasterSource::read(destination, rectangle, scale);
    }

    kv::RasterRef held;
    int reads = 0;
};

uint8_t pattern8(int x, int y, int c) { return uint8_t(x * 7 + y * 13 + c * 61 + 1); }

kv::RasterRef raster8(int w, int h)
{
    kv::RasterRef r(new kv::Raster(w, h, 4, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                r->pixel(x, y)[c] = pattern8(x, y, c);
    return r;
}

uint16_t *samples(kv::Raster &r, int x, int y) { return reinterpret_cast<uint16_t *>(r.pixel(x, y)); }

const uint8_t *pixelOf(const QImage &image, int x, int y) { return image.constScanLine(y) + 4 * x; }

// The fixture's source gives its raster back before the leak check runs.
class RasterSourceTest : public MemoryTest {
protected:
    void TearDown() override
    {
        source.held = kv::RasterRef();
        MemoryTest::TearDown();
    }
    HeldSource source;
};

TEST_F(RasterSourceTest, ReportsTheRastersGeometry)
{
    EXPECT_FALSE(source.isValid());
    EXPECT_EQ(source.depth(), 32);
    source.held = raster8(30, 20);
    EXPECT_TRUE(source.isValid());
    EXPECT_EQ(source.size(), QSize(30, 20));
    EXPECT_EQ(source.depth(), 32);
    source.held = new kv::Raster(5, 6, 4, 2);
    EXPECT_EQ(source.depth(), 64);
}

// At its own size a rectangle is a plain copy: the raster's bytes, alpha included.
TEST_F(RasterSourceTest, OwnSizeGivesTheRastersBytes)
{
    source.held = raster8(30, 20);
    for (const QRect &rect : {QRect(0, 0, 30, 20), QRect(5, 3, 11, 9)}) {
        const QImage image = source.render(rect, rect.size(), 1.0f);
        ASSERT_EQ(image.size(), rect.size());
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(pixelOf(image, x, y)[c], pattern8(rect.x() + x, rect.y() + y, c)) << x << ", " << y;
    }
}

struct ConversionCase {
    std::string name;
    uint16_t value;
    uint8_t byte;
};

class RasterSource16 : public RasterSourceTest, public ::testing::WithParamInterface<ConversionCase> {};

// A 16-bit raster (full scale 32768) shows as trunc((v + 64) / 128.5): on the same-size copy and
// through the resampler alike. Values above full scale saturate rather than wrap around.
TEST_P(RasterSource16, ConvertsEachChannel)
{
    const ConversionCase &c = GetParam();
    source.held = new kv::Raster(4, 2, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int ch = 0; ch < 4; ++ch)
                samples(*source.held, x, y)[ch] = ch == 1 ? 0 : c.value; // green stays 0: the order holds

    for (const QSize size : {QSize(4, 2), QSize(8, 4), QSize(2, 1)}) {
        const QImage image = source.render(QRect(0, 0, 4, 2), size, 1.0f);
        ASSERT_EQ(image.size(), size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const uint8_t *p = pixelOf(image, x, y);
                ASSERT_EQ(p[0], c.byte) << "size " << size.width() << " at " << x << ", " << y;
                ASSERT_EQ(p[1], 0);
                ASSERT_EQ(p[2], c.byte);
                ASSERT_EQ(p[3], c.byte);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RasterSource16,
                         ::testing::Values(ConversionCase{"zero", 0, 0}, ConversionCase{"v64", 64, 0},
                                           ConversionCase{"v65", 65, 1}, ConversionCase{"half", 16384, 128},
                                           ConversionCase{"v32767", 32767, 255}, ConversionCase{"full", 32768, 255},
                                           ConversionCase{"above_full", 40000, 255},
                                           ConversionCase{"largest", 65535, 255}),
                         CaseName());

TEST_F(RasterSourceTest, SixteenBitOwnSizeKeepsEveryPixelInPlace)
{
    source.held = new kv::Raster(9, 7, 4, 2);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 4; ++c)
                samples(*source.held, x, y)[c] = uint16_t(128.5 * pattern8(x, y, c));
    const QRect rect(2, 1, 6, 5);
    const QImage image = source.render(rect, rect.size(), 1.0f);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(pixelOf(image, x, y)[c], pattern8(x + 2, y + 1, c)) << x << ", " << y << ", " << c;
}

// Other sizes use point sampling: shrinking an 8-pixel row to 4 picks columns 1, 3, 5 and 7,
// growing a 4-pixel row to 8 repeats each pixel twice.
TEST_F(RasterSourceTest, OtherSizesArePointSampled)
{
    source.held = raster8(8, 1);
    const QImage shrunk = source.render(QRect(0, 0, 8, 1), QSize(4, 1), 0.5f);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(std::memcmp(pixelOf(shrunk, x, 0), source.held->pixel(2 * x + 1, 0), 4), 0) << x;
    const QImage grown = source.render(QRect(0, 0, 4, 1), QSize(8, 1), 2.0f);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(std::memcmp(pixelOf(grown, x, 0), source.held->pixel(x / 2, 0), 4), 0) << x;
}

// The conversion's own definition, sample by sample.
uint8_t to8(uint16_t v) { return uint8_t(std::min(int((double(v) + 64.0) / 128.5), 255)); }

// Random samples over the whole 16-bit range, one in four an edge of the conversion, and the same
// raster converted sample by sample.
struct SixteenBitPair {
    kv::RasterRef wide;
    kv::RasterRef narrow;
};
SixteenBitPair randomSixteenBit(int w, int h, int channels)
{
    SixteenBitPair pair{new kv::Raster(w, h, channels, 2), new kv::Raster(w, h, channels, 1)};
    const uint16_t edges[] = {0, 64, 65, 16384, 32767, 32768, 32769, 65535};
    std::mt19937 gen(17);
    std::uniform_int_distribution<int> any(0, 65535), edge(0, 7), coin(0, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint16_t v = coin(gen) == 0 ? edges[edge(gen)] : uint16_t(any(gen));
                samples(*pair.wide, x, y)[c] = v;
                pair.narrow->pixel(x, y)[c] = to8(v);
            }
    return pair;
}

struct ScaledCase {
    std::string name;
    QRect rect;
    QSize size;
};

class ScaledSixteenBit : public RasterSourceTest, public ::testing::WithParamInterface<ScaledCase> {};

// Shown at another size, a 16-bit raster converts only the pixels it picks: the rendering is the
// 8-bit rendering of the raster converted sample by sample first. Rows are long enough that the
// reads run ahead of the picked pixel past the row's end.
TEST_P(ScaledSixteenBit, EqualsConvertingEverySampleFirst)
{
    const ScaledCase &c = GetParam();
    const SixteenBitPair pair = randomSixteenBit(700, 40, 4);
    source.held = pair.wide;
    HeldSource reference;
    reference.held = pair.narrow;
    const QImage shown = source.render(c.rect, c.size, 1.0f);
    const QImage expected = reference.render(c.rect, c.size, 1.0f);
    reference.held = kv::RasterRef();
    ASSERT_EQ(shown.size(), c.size);
    ASSERT_EQ(expected.size(), c.size);
    for (int y = 0; y < c.size.height(); ++y)
        ASSERT_EQ(std::memcmp(shown.constScanLine(y), expected.constScanLine(y), size_t(4 * c.size.width())), 0)
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScaledSixteenBit,
                         ::testing::Values(ScaledCase{"fit", QRect(0, 0, 700, 40), QSize(247, 14)},
                                           ScaledCase{"half", QRect(0, 0, 700, 40), QSize(350, 20)},
                                           ScaledCase{"double", QRect(100, 5, 200, 10), QSize(400, 20)},
                                           ScaledCase{"uneven", QRect(3, 2, 690, 37), QSize(523, 29)},
                                           ScaledCase{"one_column", QRect(0, 0, 700, 40), QSize(1, 40)},
                                           ScaledCase{"reaching_past_the_raster", QRect(-10, -3, 720, 46),
                                                      QSize(360, 23)}),
                         CaseName());

// The reader converts the picked samples of one-channel rasters as well.
TEST_F(RasterSourceTest, OneChannelReaderConvertsThePickedSamples)
{
    const SixteenBitPair pair = randomSixteenBit(300, 6, 1);
    kv::Raster shown(130, 3, 1, 1), expected(130, 3, 1, 1);
    Read16to8Interface in(*pair.wide);
    kv::ImageScaler::ImageWriteInterface out(shown);
    kv::ImageScaler::scaleBuffer(in, pair.wide->bounds, out, shown.bounds, 4);
    kv::ImageScaler::scale(*pair.narrow, pair.narrow->bounds, expected, expected.bounds, 4);
    for (int y = 0; y < 3; ++y)
        ASSERT_EQ(std::memcmp(shown.row(y), expected.row(y), 130), 0) << "row " << y;
}

TEST_F(RasterSourceTest, RepeatedRenderComesFromTheCache)
{
    source.held = raster8(30, 20);
    const QRect rect(2, 2, 10, 10);
    const QImage first = source.render(rect, QSize(10, 10), 1.0f);
    EXPECT_EQ(source.reads, 1);
    const QImage again = source.render(rect, QSize(10, 10), 1.0f);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(again.cacheKey(), first.cacheKey());
    source.render(rect, QSize(10, 10), 3.0f);
    EXPECT_EQ(source.reads, 1) << "the zoom is no part of the key";

    source.render(rect, QSize(20, 20), 2.0f);
    EXPECT_EQ(source.reads, 2) << "another size";
    source.render(QRect(3, 2, 10, 10), QSize(20, 20), 2.0f);
    EXPECT_EQ(source.reads, 3) << "another rectangle";
    source.render(QRect(3, 2, 10, 10), QSize(20, 20), 2.0f);
    EXPECT_EQ(source.reads, 3);
}

TEST_F(RasterSourceTest, InvalidateDropsTheCacheAndSignals)
{
    source.held = raster8(30, 20);
    const QRect rect(0, 0, 30, 20);
    source.render(rect, rect.size(), 1.0f);
    QSignalSpy spy(&source, &ImageSource::changed);
    source.held->pixel(4, 5)[2] = 0;
    EXPECT_NE(pixelOf(source.render(rect, rect.size(), 1.0f), 4, 5)[2], 0) << "still the cached picture";
    source.invalidate();
    EXPECT_EQ(spy.count(), 1);
    const QImage fresh = source.render(rect, rect.size(), 1.0f);
    EXPECT_EQ(source.reads, 2);
    EXPECT_EQ(pixelOf(fresh, 4, 5)[2], 0);
}

// A caller that changes a returned picture deep-copies it first; the cache stays as it was.
TEST_F(RasterSourceTest, CachedPictureIsSharedNotWrittenThrough)
{
    source.held = raster8(8, 8);
    QImage mine = source.render(QRect(0, 0, 8, 8), QSize(8, 8), 1.0f);
    mine.scanLine(0)[0] = uint8_t(~pattern8(0, 0, 0));
    const QImage cached = source.render(QRect(0, 0, 8, 8), QSize(8, 8), 1.0f);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(pixelOf(cached, 0, 0)[0], pattern8(0, 0, 0));
}

TEST_F(RasterSourceTest, EmptySizeRendersNothing)
{
    source.held = raster8(8, 8);
    EXPECT_TRUE(source.render(QRect(0, 0, 8, 8), QSize(0, 8), 1.0f).isNull());
    EXPECT_TRUE(source.render(QRect(0, 0, 8, 8), QSize(), 1.0f).isNull());
    EXPECT_EQ(source.reads, 0);
}

// Pixels no raster pixel covers come out zero, never as what the picture's memory held; the parts
// that do lie on the raster are its own bytes.
TEST_F(RasterSourceTest, RectangleReachingPastTheRasterIsClipped)
{
    source.held = raster8(10, 10);
    for (const QRect &rect : {QRect(-3, 6, 8, 8), QRect(4, -2, 12, 5), QRect(20, 20, 4, 4)}) {
        const QImage image = source.render(rect, rect.size(), 1.0f);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x) {
                const int sx = rect.x() + x;
                const int sy = rect.y() + y;
                const bool inside = sx >= 0 && sy >= 0 && sx < 10 && sy < 10;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(pixelOf(image, x, y)[c], inside ? pattern8(sx, sy, c) : 0) << sx << ", " << sy;
            }
    }
}

TEST_F(RasterSourceTest, WithoutARasterTheRenderingIsBlank)
{
    const QImage image = source.render(QRect(0, 0, 5, 5), QSize(5, 5), 1.0f);
    ASSERT_EQ(image.size(), QSize(5, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(std::memcmp(pixelOf(image, x, y), "\0\0\0\0", 4), 0);
    EXPECT_EQ(source.size(), QSize());
}

// ---- Alpha source ----

TEST_F(RasterSourceTest, AlphaShowsAsOpaqueGrey)
{
    source.held = raster8(6, 4);
    source.held->pixel(2, 1)[3] = 200;
    AlphaSource alpha(&source);
    EXPECT_EQ(alpha.size(), QSize(6, 4));
    EXPECT_TRUE(alpha.isValid());
    for (const QSize size : {QSize(6, 4), QSize(12, 8)}) {
        const QImage image = alpha.render(QRect(0, 0, 6, 4), size, 1.0f);
        ASSERT_EQ(image.size(), size);
        const int k = size.width() / 6;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const uint8_t a = source.held->pixel(x / k, y / k)[3];
                const uint8_t expected[4] = {a, a, a, 255};
                ASSERT_EQ(std::memcmp(pixelOf(image, x, y), expected, 4), 0) << x << ", " << y;
            }
        EXPECT_EQ(pixelOf(image, 2 * k, k)[0], 200);
    }
}

TEST_F(RasterSourceTest, AlphaFollowsItsInput)
{
    source.held = raster8(6, 4);
    HeldSource other;
    other.held = raster8(3, 3);
    other.held->pixel(0, 0)[3] = 77;
    {
        AlphaSource alpha(&source);
        QSignalSpy spy(&alpha, &ImageSource::changed);
        source.invalidate();
        EXPECT_EQ(spy.count(), 1);

        alpha.setSource(&source);
        EXPECT_EQ(spy.count(), 1) << "the same input changes nothing";

        alpha.setSource(&other);
        EXPECT_EQ(spy.count(), 2);
        EXPECT_EQ(alpha.size(), QSize(3, 3));
        EXPECT_EQ(pixelOf(alpha.render(QRect(0, 0, 3, 3), QSize(3, 3), 1.0f), 0, 0)[0], 77);
        source.invalidate();
        EXPECT_EQ(spy.count(), 2) << "the old input is no longer listened to";
        other.invalidate();
        EXPECT_EQ(spy.count(), 3);

        alpha.setSource(nullptr);
        EXPECT_FALSE(alpha.isValid());
        const QImage blank = alpha.render(QRect(0, 0, 2, 2), QSize(2, 2), 1.0f);
        const uint8_t black[4] = {0, 0, 0, 255};
        EXPECT_EQ(std::memcmp(pixelOf(blank, 1, 1), black, 4), 0);
    }
    other.held = kv::RasterRef();
}

} // namespace
