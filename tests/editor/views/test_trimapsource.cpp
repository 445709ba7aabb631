/*
 * Checks the view that lays the trimap's codes as translucent colours over an image layer. A
 * parameterised suite compares whole renderings with a per-pixel reference over depths, opacities
 * and request shapes; the single tests then pin the blend arithmetic, the cache of scaled codes,
 * reads past the image, mixed codes and the change signal. Tests write pixels and codes straight
 * into the rig's rasters, which notifies nobody, so a source that has already cached something
 * shows the new data only after an explicit invalidate().
 */
#include "viewreference.h"

#include "support/casename.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct TrimapParam {
    int bytesPerChannel;
    float opacity;
    QRect rect;
    QSize size;
    std::string name;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a byte dump of the struct.
void PrintTo(const TrimapParam &p, std::ostream *os) { *os << p.name; }

// Crosses 2 depths, 4 opacities and 4 requests into 32 cases. The three parts of the name keep
// every case distinct, as in "ShrunkFaint_16bit".
std::vector<TrimapParam> trimapParams()
{
    struct Request {
        const char *name;
        QRect rect;
        QSize size;
    };
    // Shrunk and Enlarged use fractional factors that differ by axis: 72 to 29 is about 2.48 and
    // 54 to 21 about 2.57.
    const Request requests[] = {
        {"Whole", QRect(0, 0, 72, 54), QSize(72, 54)},
        {"Part", QRect(9, 5, 40, 30), QSize(40, 30)},
        {"Shrunk", QRect(0, 0, 72, 54), QSize(29, 21)},
        {"Enlarged", QRect(10, 8, 20, 15), QSize(50, 37)},
    };
    const std::pair<float, const char *> opacities[] = {
        {0.5f, "Half"}, {1.0f, "Solid"}, {0.0f, "Clear"}, {0.3f, "Faint"}};
    std::vector<TrimapParam> params;
    for (int depth : {1, 2})
        for (const auto &opacity : opacities)
            for (const Request &q : requests)
                params.push_back({depth, opacity.first, q.rect, q.size,
                                  std::string(q.name) + opacity.second + (depth == 1 ? "_8bit" : "_16bit")});
    return params;
}

class TrimapViewTest : public EngineTest, public ::testing::WithParamInterface<TrimapParam> {
protected:
    void TearDown() override
    {
        // The rig has to go before the base class tears down; left to the member's destructor, it
        // would outlive that call.
        r.reset();
        EngineTest::TearDown();
    }
    // Stays empty until the test body, because the depth comes from the parameter.
    std::unique_ptr<ViewRig> r;
};

// The layer with the codes blended over it, against the per-pixel reference.
TEST_P(TrimapViewTest, MatchesThePerPixelReference)
{
    const TrimapParam &q = GetParam();
    r = std::make_unique<ViewRig>(q.bytesPerChannel);
    r->writeCodes();
    r->trimapSource->setOpacity(q.opacity);
    const ref::Picture expected =
        ref::trimapView(r->layerPicture(q.rect, q.size), r->trimapCodes(q.rect, q.size), q.opacity);
    // The zoom passed is 1.0 even for scaled requests, so the expected picture depends on the
    // rectangle and size alone.
    EXPECT_EQ(ref::compare(expected, r->trimapSource->render(q.rect, q.size, 1.0f)), "");
    // The layer's own rendering is left as it was.
    EXPECT_EQ(ref::compare(r->layerPicture(q.rect, q.size), r->engine->source.render(q.rect, q.size, 1.0f)), "");
}

INSTANTIATE_TEST_SUITE_P(Views, TrimapViewTest, ::testing::ValuesIn(trimapParams()), CaseName());

class TrimapSourceTest : public EngineTest {
protected:
    void TearDown() override
    {
        r.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<ViewRig> r = std::make_unique<ViewRig>(1);
};

// Relies on the rig's source starting at opacity 0.5. 0.5 * 255 = 127.5 is cut to 127, leaving 128
// for the layer: a colour channel of 255 over grey 100 gives (255 * 127 + 100 * 128) / 255 = 177.
TEST_F(TrimapSourceTest, HalfOpacityIsStrength127)
{
    kv::Raster &image = *r->composite.image;
    const uint8_t grey[4] = {100, 100, 100, 255};
    std::memcpy(image.pixel(0, 0), grey, 4);
    r->engine->codes().pixel(0, 0)[0] = kTrimap_Foreground;
    r->engine->source.invalidate();
    const QColor fg = Trimap::colorTable()[0];
    const ref::Bgra got = ref::pixelOf(r->trimapSource->render(QRect(0, 0, 1, 1), QSize(1, 1), 1.0f), 0, 0);
    EXPECT_EQ(got.b, (fg.blue() * 127 + 100 * 128) / 255);
    EXPECT_EQ(got.g, (fg.green() * 127 + 100 * 128) / 255);
    EXPECT_EQ(got.r, (fg.red() * 127 + 100 * 128) / 255);
    // The mark counts as opaque: 127 + 128 keeps the alpha at 255.
    EXPECT_EQ(got.a, 127 + 255 * 128 / 255);
}

// The whole image at its size is the live trimap raster; other requests are cached until the
// trimap changes.
TEST_F(TrimapSourceTest, ScaledCodesAreCachedUntilTheTrimapChanges)
{
    r->writeCodes();
    const QRect whole(0, 0, 72, 54);
    EXPECT_EQ(r->trimapSource->scaledTrimap(whole, whole.size()).get(), r->engine->trimap.raster().get());

    const QRect part(30, 20, 20, 10);
    // Holding the reference keeps this raster alive, so a later raster cannot reuse its address
    // and the pointer comparisons stay meaningful.
    const kv::RasterRef first = r->trimapSource->scaledTrimap(part, QSize(10, 5));
    EXPECT_EQ(r->trimapSource->scaledTrimap(part, QSize(10, 5)).get(), first.get());
    EXPECT_NE(r->trimapSource->scaledTrimap(part, QSize(20, 10)).get(), first.get());

    const kv::RasterRef own = r->trimapSource->scaledTrimap(part, part.size());
    rig::fillRect(r->engine->codes(), part, kTrimap_Background);
    EXPECT_EQ(r->trimapSource->scaledTrimap(part, part.size()).get(), own.get()); // not told yet
    r->engine->trimap.invalidate();
    const kv::RasterRef fresh = r->trimapSource->scaledTrimap(part, part.size());
    EXPECT_NE(fresh.get(), own.get());
    for (int y = 0; y < fresh->height; ++y)
        for (int x = 0; x < fresh->width; ++x)
            ASSERT_EQ(fresh->pixel(x, y)[0], kTrimap_Background);
}

// A rectangle reaching past the image reads 0 there instead of memory beyond the raster.
TEST_F(TrimapSourceTest, CodesOffTheImageAreZero)
{
    rig::fillRect(r->engine->codes(), QRect(0, 0, 72, 54), kTrimap_Foreground);
    // Columns 60 to 79 and rows 50 to 59 overlap the 72 x 54 image only in the first 12 columns
    // and 4 rows.
    const QRect past(60, 50, 20, 10);
    const kv::RasterRef codes = r->trimapSource->scaledTrimap(past, past.size());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(codes->pixel(x, y)[0], x < 12 && y < 4 ? kTrimap_Foreground : 0) << x << "," << y;
}

// Codes other than the four (a mixture) take the colour of the last whole code before them in the
// pass, and the unknown colour when none came before.
TEST_F(TrimapSourceTest, MixedCodesFollowTheLastWholeCode)
{
    kv::Raster codes(6, 1, 1, 1);
    const uint8_t row[6] = {90, 255, 90, 0, 50, 200};
    std::memcpy(codes.row(0), row, 6);
    QImage image(6, 1, QImage::Format_RGB32);
    // Clears the alpha byte too, so a pixel the blend skips reads back as four zeros.
    std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    TrimapSource::blendOverlay(image, codes, 1.0f);
    const auto &table = Trimap::colorTable();
    // Indices into the colour table, with -1 for a pixel left untouched. The first 90 has no whole
    // code before it and takes entry 2, the second follows 255 and takes entry 0; 50 is itself a
    // whole code with entry 1, which 200 then repeats.
    const int expected[6] = {2, 0, 0, -1, 1, 1};
    for (int x = 0; x < 6; ++x) {
        const ref::Bgra want = expected[x] < 0 ? ref::Bgra{0, 0, 0, 0} : ref::colourOf(table[size_t(expected[x])]);
        EXPECT_EQ(ref::pixelOf(image, x, 0), want) << x;
    }
}

// An opacity past 0..1 paints as the nearest end instead of wrapping the bytes.
TEST_F(TrimapSourceTest, OpacityOutsideTheRangeIsHeldAtItsEnds)
{
    kv::Raster codes(2, 1, 1, 1);
    codes.row(0)[0] = kTrimap_Foreground;
    codes.row(0)[1] = kTrimap_Background;
    // Each call starts from a freshly filled image, so two results differ only through the
    // opacity.
    const auto paint = [&](float opacity) {
        QImage image(2, 1, QImage::Format_RGB32);
        image.fill(QColor(100, 110, 120));
        TrimapSource::blendOverlay(image, codes, opacity);
        return image;
    };
    EXPECT_EQ(paint(1.7f), paint(1.0f));
    EXPECT_EQ(paint(-0.4f), paint(0.0f));
}

// The first call must repeat the starting opacity of 0.5 to count as no change.
TEST_F(TrimapSourceTest, OpacityEmitsOnlyOnChange)
{
    QSignalSpy spy(r->trimapSource.get(), &TrimapSource::changed);
    r->trimapSource->setOpacity(0.5f);
    EXPECT_EQ(spy.count(), 0);
    r->trimapSource->setOpacity(0.75f);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(r->trimapSource->opacity(), 0.75f);
}

TEST_F(TrimapSourceTest, SizeAndValidityAreTheLayers)
{
    EXPECT_EQ(r->trimapSource->size(), QSize(72, 54));
    EXPECT_TRUE(r->trimapSource->isValid());
    Trimap bare;
    // Built from a trimap alone, without a layer, the source is invalid, has no size and renders a
    // null image.
    TrimapSource none(&bare);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.size(), QSize());
    EXPECT_TRUE(none.render(QRect(0, 0, 4, 4), QSize(4, 4), 1.0f).isNull());
}

} // namespace
