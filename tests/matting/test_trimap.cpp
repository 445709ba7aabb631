/*
 * Drives a Trimap through its brush masks, stamping, automatic brush choice, fill vote and raster
 * lifetime, and compares the one-byte pixel codes it leaves with expected ones. The usual path is
 * to pick a brush, stamp into the trimap's raster or a separate target, then read back single
 * pixels, count a code over the whole raster, or compare with the rendered mask. Most of the
 * numbers rest on a 200 x 150 image and a size 20 brush, whose mask is 21 pixels wide with its
 * centre at index 10. A source has to be set before the raster is read, so the main fixture does
 * that before each test body. Tables of named cases feed the parameterised suites.
 */
#include "editor/sources/imagesource.h"
#include "imaging/raster.h"
#include "matting/trimap.h"
#include "support/casename.h"
#include "support/memorytest.h"
#include "synthetic/sizesource.h"

#include <QDir>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void fill(kv::Raster &r, uint8_t code)
{
    // Works row by row and sets only the width bytes of each one, so it makes no assumption about
    // how rows follow each other in memory. One byte a pixel is assumed: a raster with more
    // channels would be filled only in part.
    for (int y = 0; y < r.height; ++y)
        std::memset(r.row(y), code, size_t(r.width));
}

// Codes from rows of characters: '.' missing, 'B' background, 'U' unknown, 'F' foreground.
void paint(kv::Raster &r, const std::vector<std::string> &rows)
{
    // The loops follow the text, not the raster: pixels beyond the given rows keep their old code,
    // and an empty list writes nothing. Nothing clips here, so the text must not be larger than
    // the raster.
    for (int y = 0; y < int(rows.size()); ++y)
        for (int x = 0; x < int(rows[size_t(y)].size()); ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            r.row(y)[x] = c == 'F' ? 255 : c == 'B' ? 50 : c == 'U' ? 128 : 0;
        }
}

int count(const kv::Raster &r, uint8_t code)
{
    int n = 0;
    // Each comparison adds 0 or 1, so the sum is the number of pixels that hold exactly this code.
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            n += r.row(y)[x] == code;
    return n;
}

// Owns a trimap that already has a zeroed 200 x 150 raster when a test body starts. The order of
// the members matters: the source is declared before the trimap that points to it, and the
// reference after the optional it is bound to.
class TrimapTest : public MemoryTest {
protected:
    void SetUp() override { trimap.setSource(&image); }
    // The trimap gives its rasters back before the leak check runs.
    void TearDown() override
    {
        holder.reset();
        MemoryTest::TearDown();
    }

    // Does no bounds check: x must stay within 0 to 199 and y within 0 to 149 unless a test has
    // set another source.
    uint8_t at(int x, int y) const { return trimap.raster()->row(y)[x]; }
    // Sets all three properties each time, so a call without an angle turns the brush back to 0
    // instead of keeping the angle of an earlier call.
    void setBrush(Trimap::BrushType type, int size, float angle = 0.0f)
    {
        trimap.setBrushType(type);
        trimap.setBrushSize(size);
        trimap.setBrushAngle(angle);
    }

    SizeSource image{QSize(200, 150)};
    // An optional lets TearDown destroy the trimap early, while the fixture itself still lives.
    // After that reset the reference below no longer refers to an object, so nothing may use it
    // later than TearDown.
    std::optional<Trimap> holder{std::in_place};
    Trimap &trimap = *holder;
};

// ---- Brush masks ----

struct MaskCase {
    std::string name;
    Trimap::BrushType type;
    // The size asked for; brushSize below is the effective one the trimap reports, which can be
    // larger, and d is the side of the square mask.
    int size;
    float brushSize;
    int d;
};

class TrimapMaskSize : public TrimapTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(TrimapMaskSize, FollowsTheEffectiveSize)
{
    const MaskCase &c = GetParam();
    setBrush(c.type, c.size);
    EXPECT_FLOAT_EQ(trimap.brushSize(), c.brushSize);
    const kv::RasterRef mask = trimap.brushMask();
    EXPECT_EQ(mask->width, c.d);
    EXPECT_EQ(mask->height, c.d);
    EXPECT_EQ(mask->channels, 1);
    EXPECT_EQ(mask->bytesPerChannel, 1);
}

// The sides follow 2r + 1 with r half the effective size: 10 gives r = 5 and 11 pixels, 100 gives
// 101. Size 1 still gets r = 1 and 3 pixels. The split and rim brushes have a smallest effective
// size of 10, so requests of 1 and 4 both end at 11 pixels, while the plain unknown brush keeps
// its size 1.
INSTANTIATE_TEST_SUITE_P(Sizes, TrimapMaskSize,
                         ::testing::Values(MaskCase{"unknown_size_1", Trimap::kBrush_Unknown, 1, 1.0f, 3},
                                           MaskCase{"unknown_size_10", Trimap::kBrush_Unknown, 10, 10.0f, 11},
                                           MaskCase{"foreground_size_20", Trimap::kBrush_Foreground, 20, 20.0f, 21},
                                           MaskCase{"eraser_size_100", Trimap::kBrush_Eraser, 100, 100.0f, 101},
                                           MaskCase{"split_size_1_is_10", Trimap::kBrush_FgBgUnknown, 1, 10.0f, 11},
                                           MaskCase{"fg_rim_size_4_is_10", Trimap::kBrush_FgUnknown, 4, 10.0f, 11},
                                           MaskCase{"bg_rim_size_100", Trimap::kBrush_BgUnknown, 100, 100.0f, 101}),
                         CaseName());

TEST_F(TrimapTest, SwitchingToARimBrushGrowsTheMask)
{
    setBrush(Trimap::kBrush_Unknown, 4);
    EXPECT_FLOAT_EQ(trimap.brushSize(), 4.0f);
    EXPECT_EQ(trimap.brushMask()->width, 5);
    // Only the type changes here. The smallest size must therefore be applied when the type is set
    // too, and the 5-pixel mask already rendered for size 4 must be dropped.
    trimap.setBrushType(Trimap::kBrush_FgBgUnknown);
    EXPECT_FLOAT_EQ(trimap.brushSize(), 10.0f);
    EXPECT_EQ(trimap.brushMask()->width, 11);
}

TEST_F(TrimapTest, MaskIsKeptUntilTheBrushChanges)
{
    setBrush(Trimap::kBrush_Foreground, 20);
    // Holding this reference keeps the first mask alive, so a newly rendered one cannot land at
    // the same address and the pointer comparisons below mean what they say.
    const kv::RasterRef first = trimap.brushMask();
    EXPECT_EQ(trimap.brushMask().get(), first.get());
    trimap.setBrushSize(20); // the same size: nothing to render
    EXPECT_EQ(trimap.brushMask().get(), first.get());
    // A plain disc looks alike at any angle, yet a new angle still gives a new mask object: the
    // check is on the cache, not on the pixels.
    trimap.setBrushAngle(30.0f);
    EXPECT_NE(trimap.brushMask().get(), first.get());
}

struct DiscCase {
    std::string name;
    Trimap::BrushType type;
    uint8_t inside; // the code of the disc
    uint8_t rim; // the code on the rim, where it differs
};

class TrimapMaskContent : public TrimapTest, public ::testing::WithParamInterface<DiscCase> {};

// The disc lies inside the square without its last row and column; the rim brushes ring an
// unknown disc with their code.
TEST_P(TrimapMaskContent, DrawsTheDiscOfItsCode)
{
    const DiscCase &c = GetParam();
    setBrush(c.type, 20);
    const kv::RasterRef mask = trimap.brushMask();
    const int r = 10;
    EXPECT_EQ(mask->row(r)[r], c.inside);
    EXPECT_EQ(mask->row(0)[0], 0) << "corners lie outside the disc";
    EXPECT_EQ(mask->row(2 * r)[2 * r], 0);
    // A histogram indexed by code. It starts at 1 below because 0 marks the pixels outside the
    // disc, and it would expose blended values from a smoothed edge, which are no valid codes.
    std::vector<int> codes(256, 0);
    for (int y = 0; y < mask->height; ++y)
        for (int x = 0; x < mask->width; ++x)
            ++codes[mask->row(y)[x]];
    for (int v = 1; v < 256; ++v)
        if (v != c.inside && v != c.rim) {
            EXPECT_EQ(codes[size_t(v)], 0) << "code " << v;
        }
    EXPECT_GT(codes[c.rim], 0);
    // Equal codes mean a disc without a pen. For size 20 the mask's indices run from 0 to 20, and
    // row 20 and column 20 must then stay empty; a pen drawn along the edge is allowed to reach
    // them.
    if (c.rim == c.inside) {
        // Without a pen nothing reaches the last row or column.
        for (int i = 0; i < mask->width; ++i) {
            EXPECT_EQ(mask->row(2 * r)[i], 0);
            EXPECT_EQ(mask->row(i)[2 * r], 0);
        }
    } else {
        // The leftmost pixel of the middle row, (0, 10), is where the disc's edge touches the
        // square.
        EXPECT_EQ(mask->row(r)[0], c.rim) << "the rim runs along the disc's edge";
    }
}

// The eraser's mask holds 255 although its stamp writes 0, because a 0 in a mask already means
// outside the disc. The code of a mask pixel is thus not in every case the code that reaches the
// trimap.
INSTANTIATE_TEST_SUITE_P(Types, TrimapMaskContent,
                         ::testing::Values(DiscCase{"fg_rim", Trimap::kBrush_FgUnknown, 128, 255},
                                           DiscCase{"bg_rim", Trimap::kBrush_BgUnknown, 128, 50},
                                           DiscCase{"unknown", Trimap::kBrush_Unknown, 128, 128},
                                           DiscCase{"foreground", Trimap::kBrush_Foreground, 255, 255},
                                           DiscCase{"background", Trimap::kBrush_Background, 50, 50},
                                           DiscCase{"eraser", Trimap::kBrush_Eraser, 255, 255}),
                         CaseName());

struct AngleCase {
    std::string name;
    float angle;
};

class TrimapSplitBrush : public TrimapTest, public ::testing::WithParamInterface<AngleCase> {
protected:
    // The codes within a pixel of the disc's edge in a direction (degrees, counter-clockwise from
    // the right, y up as on screen).
    std::vector<uint8_t> rimCodes(const kv::Raster &mask, double degrees) const
    {
        const int r = mask.width / 2;
        const double a = degrees * 3.14159265358979 / 180.0;
        const int cx = r + int(std::lround(r * std::cos(a)));
        // Raster rows grow downwards, so the sine is subtracted. With r = 10, 90 degrees gives cx
        // = 10 and cy = 0, the middle of the top row.
        const int cy = r - int(std::lround(r * std::sin(a)));
        std::vector<uint8_t> codes;
        // Looking at the 3 x 3 neighbourhood allows for rounding in the drawn outline. Near the
        // border the square is cut: at 0 degrees the centre is (20, 10), column 21 falls away and
        // six pixels remain.
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                if (x >= 0 && y >= 0 && x < mask.width && y < mask.height)
                    codes.push_back(mask.row(y)[x]);
        return codes;
    }
    static bool has(const std::vector<uint8_t> &codes, uint8_t v)
    {
        return std::find(codes.begin(), codes.end(), v) != codes.end();
    }
};

// The foreground arc is centred on the brush angle, the background arc opposite, and the rim at
// right angles to it stays unknown.
TEST_P(TrimapSplitBrush, PutsForegroundOnTheAngle)
{
    const float angle = GetParam().angle;
    setBrush(Trimap::kBrush_FgBgUnknown, 20, angle);
    const kv::RasterRef mask = trimap.brushMask();
    const auto ahead = rimCodes(*mask, angle);
    const auto behind = rimCodes(*mask, angle + 180.0);
    // Presence alone would also pass if both arcs ran round the whole rim, so each side is also
    // checked for the absence of the other's code.
    EXPECT_TRUE(has(ahead, 255));
    EXPECT_FALSE(has(ahead, 50));
    EXPECT_TRUE(has(behind, 50));
    EXPECT_FALSE(has(behind, 255));
    for (const double side : {angle + 90.0, angle - 90.0}) {
        const auto across = rimCodes(*mask, side);
        EXPECT_FALSE(has(across, 255)) << "at " << side;
        EXPECT_FALSE(has(across, 50)) << "at " << side;
    }
    EXPECT_EQ(mask->row(10)[10], 128);
}

// The angles include a negative one and one above 180, so the arcs must follow the direction
// whichever way the angle is written.
INSTANTIATE_TEST_SUITE_P(Angles, TrimapSplitBrush,
                         ::testing::Values(AngleCase{"right", 0.0f}, AngleCase{"up", 90.0f}, AngleCase{"left", 180.0f},
                                           AngleCase{"down", -90.0f}, AngleCase{"up_right", 45.0f},
                                           AngleCase{"down_left", 225.0f}),
                         CaseName());

// ---- Stamping ----

TEST_F(TrimapTest, StampCoversTheSquareAroundTheCentre)
{
    setBrush(Trimap::kBrush_Unknown, 20);
    // The two-point QRect constructor takes inclusive corners: 90 to 110 is 21 pixels, the full
    // mask with 10 on each side of the centre.
    EXPECT_EQ(trimap.brushRect(QPoint(100, 100)), QRect(QPoint(90, 90), QPoint(110, 110)));
    const QRect written = trimap.stamp(*trimap.raster(), QPoint(100, 100));
    EXPECT_EQ(written, QRect(QPoint(90, 90), QPoint(110, 110)));
    EXPECT_EQ(at(100, 100), 128);
    EXPECT_EQ(at(90, 100), 128);
    EXPECT_EQ(at(100, 91), 128);
    // Row and column 110 belong to the returned rectangle but receive the mask's empty last row
    // and column. The rectangle bounds what may change; it does not say that each pixel in it was
    // written.
    for (int i = 90; i <= 110; ++i) {
        EXPECT_EQ(at(110, i), 0) << "column 110, row " << i;
        EXPECT_EQ(at(i, 110), 0) << "row 110, column " << i;
    }
    // The raster was all 0 before, so equal counts show that the stamp neither lost mask pixels
    // nor wrote extra ones.
    EXPECT_EQ(count(*trimap.raster(), 128), count(*trimap.brushMask(), 128));
}

struct ClipCase {
    std::string name;
    QPoint centre;
    QRect expected; // inclusive; QRect() when the square misses the image
    int written; // pixels that change; -1: some (the outline is the painter's)
};

class TrimapStampClip : public TrimapTest, public ::testing::WithParamInterface<ClipCase> {};

// Size 20 (a 21-pixel square) on the 200 x 150 image.
TEST_P(TrimapStampClip, WritesOnlyInsideTheImage)
{
    const ClipCase &c = GetParam();
    setBrush(Trimap::kBrush_Foreground, 20);
    // brushRect and stamp must agree on the clipped area, zero-width results included, for a
    // caller to be able to ask for the area before painting.
    EXPECT_EQ(trimap.brushRect(c.centre), c.expected);
    EXPECT_EQ(trimap.stamp(*trimap.raster(), c.centre), c.expected);
    if (c.written >= 0) {
        EXPECT_EQ(count(*trimap.raster(), 255), c.written);
    } else {
        EXPECT_GT(count(*trimap.raster(), 255), 0);
    }
    // Everything written lies inside the rectangle.
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if (!c.expected.contains(QPoint(x, y))) {
                // Asserting stops at the first stray pixel instead of reporting up to 30000 of
                // them. An empty expected rectangle contains no point, so in those cases the whole
                // image is checked.
                ASSERT_EQ(at(x, y), 0) << x << ", " << y;
            }
}

// The two ends of an axis differ by one pixel. With centre x = -11 the square ends at -11 + 10 =
// -1, which gives the zero-width rectangle from 0 to -1; at -12 the result is QRect(). On the
// right, centre 210 puts the left edge at 200, just past the last column 199, and that already
// gives QRect(). The far case checks that large distances are handled the same way.
INSTANTIATE_TEST_SUITE_P(
    Border, TrimapStampClip,
    ::testing::Values(ClipCase{"inside", QPoint(100, 100), QRect(QPoint(90, 90), QPoint(110, 110)), -1},
                      ClipCase{"left_5_outside", QPoint(-5, 100), QRect(QPoint(0, 90), QPoint(5, 110)), -1},
                      ClipCase{"left_11_outside", QPoint(-11, 100), QRect(QPoint(0, 90), QPoint(-1, 110)), 0},
                      ClipCase{"left_12_outside", QPoint(-12, 100), QRect(), 0},
                      ClipCase{"top_5_outside", QPoint(100, -5), QRect(QPoint(90, 0), QPoint(110, 5)), -1},
                      ClipCase{"top_11_outside", QPoint(100, -11), QRect(QPoint(90, 0), QPoint(110, -1)), 0},
                      ClipCase{"top_12_outside", QPoint(100, -12), QRect(), 0},
                      ClipCase{"right_5_outside", QPoint(204, 100), QRect(QPoint(194, 90), QPoint(199, 110)), -1},
                      ClipCase{"right_11_outside", QPoint(210, 100), QRect(), 0},
                      ClipCase{"bottom_5_outside", QPoint(100, 154), QRect(QPoint(90, 144), QPoint(110, 149)), -1},
                      ClipCase{"bottom_11_outside", QPoint(100, 160), QRect(), 0},
                      ClipCase{"corner", QPoint(-3, -3), QRect(QPoint(0, 0), QPoint(7, 7)), -1},
                      ClipCase{"far_away", QPoint(-100000, 100000), QRect(), 0}),
    CaseName());

// What a partial stamp writes is exactly the part of the mask over the image.
TEST_F(TrimapTest, PartialStampWritesExactlyTheMaskColumnsInside)
{
    setBrush(Trimap::kBrush_Foreground, 20);
    trimap.stamp(*trimap.raster(), QPoint(-5, 100));
    const kv::RasterRef mask = trimap.brushMask();
    for (int my = 0; my < 21; ++my)
        for (int mx = 0; mx < 21; ++mx) {
            // The centre -5 puts mask column 0 at x = -5 - 10 = -15, so columns 15 to 20 land on x
            // 0 to 5. A stamp that clipped the target but not the mask would put column 0 at x = 0
            // and fail here.
            const int x = mx - 15;
            if (x >= 0) {
                EXPECT_EQ(at(x, 90 + my), mask->row(my)[mx]) << mx << ", " << my;
            }
        }
    EXPECT_EQ(at(6, 100), 0);
}

// A brush larger than the whole image: clipped on all four sides at once.
TEST_F(TrimapTest, StampLargerThanTheImageIsClippedOnEverySide)
{
    SizeSource tiny(QSize(5, 4));
    trimap.setSource(&tiny);
    setBrush(Trimap::kBrush_Background, 100);
    // With r = 50 the square runs from -48 to 52 on both axes. All 5 x 4 = 20 pixels lie well
    // inside the disc, hence the full count below.
    EXPECT_EQ(trimap.stamp(*trimap.raster(), QPoint(2, 2)), QRect(0, 0, 5, 4));
    EXPECT_EQ(count(*trimap.raster(), 50), 20);
}

TEST_F(TrimapTest, StampIntoASmallerTargetStaysInsideIt)
{
    setBrush(Trimap::kBrush_Foreground, 20);
    kv::Raster small(50, 50, 1, 1);
    fill(small, 0);
    // The returned rectangle is clipped to the source image, not to the target: it reaches 60
    // although the target ends at 49. Code that walks it over a smaller raster has to clip it
    // again.
    EXPECT_EQ(trimap.stamp(small, QPoint(50, 50)), QRect(QPoint(40, 40), QPoint(60, 60)));
    EXPECT_EQ(small.row(45)[45], 255);
    EXPECT_EQ(count(*trimap.raster(), 255), 0) << "the target is written, not the trimap";
}

TEST_F(TrimapTest, NothingToStampBeforeTheSource)
{
    // Without a source each operation must return an empty rectangle and leave the target alone,
    // even when a target is passed in that could be written.
    Trimap empty;
    kv::Raster target(10, 10, 1, 1);
    fill(target, 0);
    EXPECT_EQ(empty.brushRect(QPoint(5, 5)), QRect());
    EXPECT_EQ(empty.stamp(target, QPoint(5, 5)), QRect());
    EXPECT_EQ(empty.stampAt(QPointF(5, 5)), QRect());
    EXPECT_EQ(count(target, 0), 100);
}

struct WriteCase {
    std::string name;
    Trimap::BrushType type;
    uint8_t before;
    uint8_t centre; // the code at the disc's centre afterwards
};

class TrimapWriteRule : public TrimapTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TrimapWriteRule, WritesTheBrushCode)
{
    const WriteCase &c = GetParam();
    fill(*trimap.raster(), c.before);
    setBrush(c.type, 20);
    trimap.stamp(*trimap.raster(), QPoint(100, 100));
    EXPECT_EQ(at(100, 100), c.centre);
    EXPECT_EQ(at(90, 90), c.before) << "the square's corner lies outside the disc";
    // x = 111 is the first column to the right of the square, which ends at 110.
    EXPECT_EQ(at(111, 100), c.before);
}

// The centre depends on the brush alone: the split and rim brushes leave 128 whatever was there,
// and the eraser leaves 0, not the 255 of its mask.
INSTANTIATE_TEST_SUITE_P(Types, TrimapWriteRule,
                         ::testing::Values(WriteCase{"split_over_foreground", Trimap::kBrush_FgBgUnknown, 255, 128},
                                           WriteCase{"fg_rim_over_background", Trimap::kBrush_FgUnknown, 50, 128},
                                           WriteCase{"bg_rim_over_missing", Trimap::kBrush_BgUnknown, 0, 128},
                                           WriteCase{"unknown_over_foreground", Trimap::kBrush_Unknown, 255, 128},
                                           WriteCase{"foreground_over_unknown", Trimap::kBrush_Foreground, 128, 255},
                                           WriteCase{"background_over_unknown", Trimap::kBrush_Background, 128, 50},
                                           WriteCase{"background_over_foreground", Trimap::kBrush_Background, 255, 50},
                                           WriteCase{"eraser_over_unknown", Trimap::kBrush_Eraser, 128, 0},
                                           WriteCase{"eraser_over_background", Trimap::kBrush_Eraser, 50, 0}),
                         CaseName());

class TrimapRimBrush : public TrimapTest, public ::testing::WithParamInterface<Trimap::BrushType> {};

// Over an unknown area the brushes with a rim change nothing, rims included; elsewhere their rims
// go down as they are.
TEST_P(TrimapRimBrush, NeverOverwritesUnknown)
{
    setBrush(GetParam(), 20, 30.0f);
    fill(*trimap.raster(), 128);
    trimap.stamp(*trimap.raster(), QPoint(100, 100));
    EXPECT_EQ(count(*trimap.raster(), 128), 200 * 150);

    // Starting again from unpainted shows the other half of the rule: with no unknown pixel below,
    // the result equals the mask pixel for pixel, 0 outside the disc included.
    fill(*trimap.raster(), 0);
    // The same centre is stamped a second time and still writes; skipping a repeated point belongs
    // to stampAt, not to stamp.
    trimap.stamp(*trimap.raster(), QPoint(100, 100));
    const kv::RasterRef mask = trimap.brushMask();
    for (int my = 0; my < 21; ++my)
        for (int mx = 0; mx < 21; ++mx)
            ASSERT_EQ(at(90 + mx, 90 + my), mask->row(my)[mx]) << mx << ", " << my;
}

INSTANTIATE_TEST_SUITE_P(Types, TrimapRimBrush,
                         ::testing::Values(Trimap::kBrush_FgBgUnknown, Trimap::kBrush_FgUnknown,
                                           Trimap::kBrush_BgUnknown));

TEST_F(TrimapTest, EraserClearsTheWholeDisc)
{
    fill(*trimap.raster(), 128);
    setBrush(Trimap::kBrush_Eraser, 20);
    trimap.stamp(*trimap.raster(), QPoint(100, 100));
    // The raster held only 128, so each 0 is an erased pixel, and the mask's 255 pixels are the
    // disc it should have cleared.
    EXPECT_EQ(count(*trimap.raster(), 0), count(*trimap.brushMask(), 255));
}

TEST_F(TrimapTest, StampAtRoundsAndSkipsARepeatedPoint)
{
    setBrush(Trimap::kBrush_Foreground, 1);
    // 10.5 rounds up to 11 and 20.4 down to 20. Size 1 has r = 1, which gives 10 to 12 by 19 to
    // 21.
    EXPECT_EQ(trimap.stampAt(QPointF(10.5, 20.4)), QRect(QPoint(10, 19), QPoint(12, 21)));
    EXPECT_EQ(at(11, 20), 255);
    EXPECT_EQ(trimap.stampAt(QPointF(10.5, 20.4)), QRect()) << "the same point stamps once";
    // 20.6 rounds to 21, one row further down, so this counts as a new point and paints.
    EXPECT_EQ(trimap.stampAt(QPointF(10.5, 20.6)), QRect(QPoint(10, 20), QPoint(12, 22)));
}

// A new stroke that starts where the last one ended must paint: the paint controller forgets the
// last stamp when a stroke begins, and so does any change of the brush.
TEST_F(TrimapTest, LastStampIsForgottenOnANewStrokeAndABrushChange)
{
    setBrush(Trimap::kBrush_Foreground, 10);
    const QPointF end(50.0, 50.0);
    ASSERT_FALSE(trimap.stampAt(end).isNull());
    trimap.forgetLastStamp();
    EXPECT_FALSE(trimap.stampAt(end).isNull());

    trimap.setBrushType(Trimap::kBrush_Background);
    EXPECT_FALSE(trimap.stampAt(end).isNull());
    // The first two numbers are the position; the last is the background code, which shows that
    // the new brush really painted.
    EXPECT_EQ(at(50, 50), 50);
    trimap.setBrushSize(12);
    EXPECT_FALSE(trimap.stampAt(end).isNull());
    trimap.setBrushAngle(45.0f);
    EXPECT_FALSE(trimap.stampAt(end).isNull());

    // Setting the value the brush already has must not forget the last stamp, otherwise a repeated
    // setting during a stroke would paint the same point again.
    trimap.setBrushSize(12); // no change
    EXPECT_TRUE(trimap.stampAt(end).isNull());

    // A new image, even one of the same size, starts with nothing stamped: the first dab at the
    // point the last image ended on paints.
    SizeSource same(QSize(200, 150));
    trimap.setSource(&same);
    EXPECT_FALSE(trimap.stampAt(end).isNull());
    EXPECT_EQ(at(50, 50), 50);
}

// ---- Automatic brush ----

struct AutoCase {
    std::string name;
    Trimap::BrushType current;
    std::vector<std::string> rows; // painted from the top left; the rest stays missing
    QPoint centre;
    // The brush type as a plain number. The cases that keep their current type show 3 for
    // kBrush_Unknown and 6 for kBrush_Eraser, and 0 is the split brush.
    int expected;
};

class TrimapAutoBrush : public TrimapTest, public ::testing::WithParamInterface<AutoCase> {};

// Builds rows of the image's full width of 200: columns 0 to split - 1 hold the left code, the
// rest the right one. The split must lie between 0 and 200, as the second length would wrap round
// above that.
std::vector<std::string> halves(char left, char right, int split, int rows = 150)
{
    return std::vector<std::string>(size_t(rows),
                                    std::string(size_t(split), left) + std::string(size_t(200 - split), right));
}

// Size 10 (effective for the split brush: r = 5, 11-pixel mask) centred at (100, 50).
TEST_P(TrimapAutoBrush, FitsThePaintedPixels)
{
    const AutoCase &c = GetParam();
    paint(*trimap.raster(), c.rows);
    setBrush(c.current, 10);
    EXPECT_EQ(trimap.autoBrushType(c.centre), c.expected);
}

// The brush at x = 100 covers columns 95 to 105. A split at 100 leaves five foreground columns
// under it, enough for a rim brush along unknown; a split at 96 leaves only column 95, and the
// split brush stays. Missing pixels next to foreground keep it as well. The choice is made only
// while the split brush is current; the unknown brush and the eraser are returned unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimapAutoBrush,
    ::testing::Values(
        AutoCase{"all_foreground", Trimap::kBrush_FgBgUnknown, halves('F', 'F', 100), QPoint(100, 50), 4},
        AutoCase{"all_background", Trimap::kBrush_FgBgUnknown, halves('B', 'B', 100), QPoint(100, 50), 5},
        AutoCase{"edge_fg_bg", Trimap::kBrush_FgBgUnknown, halves('F', 'B', 100), QPoint(100, 50), 0},
        AutoCase{"unpainted", Trimap::kBrush_FgBgUnknown, {}, QPoint(100, 50), 0},
        AutoCase{"fg_along_unknown", Trimap::kBrush_FgBgUnknown, halves('F', 'U', 100), QPoint(100, 50), 1},
        AutoCase{"bg_along_unknown", Trimap::kBrush_FgBgUnknown, halves('U', 'B', 100), QPoint(100, 50), 2},
        AutoCase{"fg_sliver_in_unknown", Trimap::kBrush_FgBgUnknown, halves('F', 'U', 96), QPoint(100, 50), 0},
        AutoCase{"fg_and_missing", Trimap::kBrush_FgBgUnknown, halves('F', '.', 100), QPoint(100, 50), 0},
        AutoCase{"foreground_at_corner", Trimap::kBrush_FgBgUnknown, halves('F', 'F', 100), QPoint(0, 0), 4},
        AutoCase{"outside", Trimap::kBrush_FgBgUnknown, halves('F', 'F', 100), QPoint(-20, 50), 0},
        AutoCase{"other_type_kept", Trimap::kBrush_Unknown, halves('F', 'F', 100), QPoint(100, 50), 3},
        AutoCase{"eraser_kept", Trimap::kBrush_Eraser, halves('F', 'B', 100), QPoint(100, 50), 6}),
    CaseName());

TEST_F(TrimapTest, AutoBrushWithoutRasterIsTheCurrentType)
{
    Trimap empty;
    // With no raster there is nothing to look at, so the answer is the current type; for a new
    // trimap that is the split brush.
    EXPECT_EQ(empty.autoBrushType(QPoint(0, 0)), Trimap::kBrush_FgBgUnknown);
    empty.setBrushType(Trimap::kBrush_Background);
    EXPECT_EQ(empty.autoBrushType(QPoint(0, 0)), Trimap::kBrush_Background);
}

// ---- Fill vote ----

struct VoteCase {
    std::string name;
    std::vector<std::string> rows;
    QPoint seed;
    int expected;
};

// Derives from MemoryTest directly because the vote is a static function on a raster passed in and
// needs no trimap or source.
class TrimapGuessFill : public MemoryTest, public ::testing::WithParamInterface<VoteCase> {};

TEST_P(TrimapGuessFill, VotesWithTheNearestPaintedPixels)
{
    const VoteCase &c = GetParam();
    // The width comes from the first row, so each case needs at least one row and none longer than
    // the first.
    kv::Raster t(int(c.rows[0].size()), int(c.rows.size()), 1, 1);
    paint(t, c.rows);
    EXPECT_EQ(Trimap::guessFillValue(t, c.seed.x(), c.seed.y()), c.expected);
}

// A result of 0 means no decision: a painted seed, a seed outside the raster, or a tie. Votes do
// not follow the number of painted pixels: in every_row_votes two rows with one B each beat a row
// of five F and give 50. In walk_stops_at_the_first_painted the F right above the seed hides the
// ten B behind it and gives 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimapGuessFill,
    ::testing::Values(
        VoteCase{"hole_in_foreground", {"FFFFF", "F...F", "F...F", "FFFFF"}, QPoint(2, 1), 255},
        VoteCase{"painted_seed", {"FFFFF", "F...F", "FFFFF"}, QPoint(0, 1), 0},
        VoteCase{"outside_left", {"FFFFF", "F...F", "FFFFF"}, QPoint(-1, 1), 0},
        VoteCase{"outside_right", {"FFFFF", "F...F", "FFFFF"}, QPoint(5, 1), 0},
        VoteCase{"outside_below", {"FFFFF", "F...F", "FFFFF"}, QPoint(2, 3), 0},
        VoteCase{"tie", {"F...B", "F...B", "F...B"}, QPoint(2, 1), 0},
        VoteCase{"background_above_and_below", {"BBBBB", "F...F", "BBBBB"}, QPoint(2, 1), 50},
        // The seed's own row does not vote, and unknown stops the walk without a vote.
        VoteCase{"unknown_votes_for_neither", {"UUUUU", "F...F", "UUUUU"}, QPoint(2, 1), 0},
        VoteCase{"walk_crosses_unpainted_rows", {"..F..", "F....", ".....", ".....", "....."}, QPoint(2, 2), 255},
        VoteCase{"walk_stops_at_the_first_painted", {"BBBBB", "BBBBB", "..F..", "....."}, QPoint(2, 3), 255},
        VoteCase{"every_row_votes", {"FFFFF", "B....", "B....", "....."}, QPoint(2, 3), 50},
        VoteCase{"votes_from_below", {".....", "F...B", "..B..", "BBBBB"}, QPoint(2, 0), 50}),
    CaseName());

// ---- Whole raster ----

TEST_F(TrimapTest, SourceGivesAZeroedRasterOfItsSize)
{
    const kv::RasterRef &r = trimap.raster();
    // Asserted, since the checks below dereference the raster.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 200);
    EXPECT_EQ(r->height, 150);
    EXPECT_EQ(r->channels, 1);
    EXPECT_EQ(r->bytesPerChannel, 1);
    EXPECT_EQ(count(*r, 0), 200 * 150);
    EXPECT_EQ(trimap.source(), &image);
}

TEST_F(TrimapTest, NewSourceReplacesTheTrimapAndKeepsTheBrush)
{
    // Values that differ from the defaults, so that a brush reset by the new source would show.
    setBrush(Trimap::kBrush_Background, 30, 12.0f);
    fill(*trimap.raster(), 255);
    SizeSource other(QSize(40, 30));
    trimap.setSource(&other);
    EXPECT_EQ(trimap.raster()->width, 40);
    EXPECT_EQ(count(*trimap.raster(), 0), 40 * 30);
    EXPECT_EQ(trimap.brushType(), Trimap::kBrush_Background);
    EXPECT_FLOAT_EQ(trimap.brushSize(), 30.0f);
    EXPECT_FLOAT_EQ(trimap.brushAngle(), 12.0f);
}

TEST_F(TrimapTest, FailedAllocationKeepsTheOldTrimap)
{
    fill(*trimap.raster(), 255);
    kv::Raster *old = trimap.raster().get();
    SizeSource other(QSize(40, 30));
    // Armed only after the second source exists, so that building it cannot use up the failure. To
    // pass, setSource must allocate the new raster before it releases the old one or changes the
    // source pointer.
    memory.failOnAllocation(1);
    EXPECT_THROW(trimap.setSource(&other), std::bad_alloc);
    EXPECT_EQ(trimap.raster().get(), old);
    EXPECT_EQ(trimap.source(), &image);
    EXPECT_EQ(count(*trimap.raster(), 255), 200 * 150);
}

TEST_F(TrimapTest, CompletenessCountsMissingPixels)
{
    EXPECT_TRUE(trimap.isEmpty());
    EXPECT_FALSE(trimap.isComplete());
    // The very last pixel is painted here and the very first one is cleared further down, so a
    // scan that skips either end is caught. A partly painted trimap is neither empty nor complete.
    trimap.raster()->row(149)[199] = 50;
    EXPECT_FALSE(trimap.isEmpty());
    fill(*trimap.raster(), 128);
    EXPECT_TRUE(trimap.isComplete());
    trimap.raster()->row(0)[0] = 0;
    EXPECT_FALSE(trimap.isComplete());
    EXPECT_FALSE(trimap.isEmpty());
}

TEST_F(TrimapTest, ClearZeroesAndSignals)
{
    fill(*trimap.raster(), 255);
    // The spy counts from its construction on, and each call below must add exactly one signal:
    // one for clear, one for invalidate.
    QSignalSpy spy(&trimap, &Trimap::changed);
    trimap.clear();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(trimap.isEmpty());
    trimap.invalidate();
    EXPECT_EQ(spy.count(), 2);
}

} // namespace
