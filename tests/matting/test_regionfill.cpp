#include "fillreference.h"

#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "matting/mattefill.h"
#include "matting/trimap.h"
#include "matting/trimapfill.h"
#include "matting/undohandler.h"
#include "services/rastermgr.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <QFile>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fillref::Grid;

// The three fills that share the span core: the trimap alone, and the trimap with the result's
// alpha at 8 and 16 bits.
enum class Kind { Trimap, Matte8, Matte16 };
const Kind allKinds[] = {Kind::Trimap, Kind::Matte8, Kind::Matte16};
const char *kindName(Kind k) { return k == Kind::Trimap ? "TrimapFill" : k == Kind::Matte8 ? "fill8" : "fill16"; }

const uint8_t allCodes[] = {kTrimap_Missing, kTrimap_Background, kTrimap_Unknown, kTrimap_Foreground};

constexpr uint16_t kAlphaMark = 7777; // the alpha before a fill: any value no code gives

uint32_t colourSample(int x, int y, int c) { return uint32_t(x * 7 + y * 13 + c * 31); }

uint32_t sampleAt(const kv::Raster &r, int x, int y, int c)
{
    const uint8_t *p = r.pixel(x, y) + c * r.bytesPerChannel;
    if (r.bytesPerChannel == 1)
        return *p;
    uint16_t v = 0;
    std::memcpy(&v, p, 2);
    return v;
}

void setSample(kv::Raster &r, int x, int y, int c, uint32_t value)
{
    uint8_t *p = r.pixel(x, y) + c * r.bytesPerChannel;
    if (r.bytesPerChannel == 1) {
        *p = uint8_t(value);
    } else {
        const auto v = uint16_t(value % 32769u);
        std::memcpy(p, &v, 2);
    }
}

uint32_t mark(int bytesPerChannel) { return bytesPerChannel == 1 ? kAlphaMark % 256u : kAlphaMark; }

// A result of the trimap's size: colour channels in a pattern, alpha at the mark.
kv::RasterRef makeResult(int width, int height, int bytesPerChannel)
{
    kv::RasterRef r(new kv::Raster(width, height, 4, bytesPerChannel));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                setSample(*r, x, y, c, colourSample(x, y, c));
            setSample(*r, x, y, 3, mark(bytesPerChannel));
        }
    return r;
}

kv::RasterRef makeTrimap(const Grid &g)
{
    kv::RasterRef t(new kv::Raster(g.width, g.height, 1, 1));
    fillref::copyInto(g, *t);
    return t;
}

QRect runFill(Kind kind, kv::Raster &trimap, kv::Raster *result, UndoHandler *undo, QPoint seed, uint8_t code)
{
    if (kind == Kind::Trimap)
        return TrimapFill(trimap).fill(seed, code);
    MatteFill fill(trimap, *result, undo);
    return kind == Kind::Matte8 ? fill.fill8(seed, code) : fill.fill16(seed, code);
}

// The inclusive box of the pixels whose code differs between the grids; null when none does.
QRect changedBox(const Grid &a, const Grid &b)
{
    QRect box;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Fills a copy of `before` at the seed with each kind and compares with the flood fill: the
// codes, the alpha exactly under the changed pixels, the colour channels untouched, and the box
// reported is the box of the changed pixels.
::testing::AssertionResult agreesWithFloodFill(Kind kind, const Grid &before, QPoint seed, uint8_t code)
{
    Grid expected = before;
    fillref::floodFill(expected, seed, code);
    const QRect changed = changedBox(before, expected);
    kv::RasterRef trimap = makeTrimap(before);
    const int depth = kind == Kind::Matte16 ? 2 : 1;
    kv::RasterRef result = kind == Kind::Trimap ? kv::RasterRef() : makeResult(before.width, before.height, depth);
    const QRect filled = runFill(kind, *trimap, result.get(), nullptr, seed, code);
    auto failure = [&]() {
        return ::testing::AssertionFailure()
            << kindName(kind) << " at (" << seed.x() << ", " << seed.y() << ") with code " << int(code) << ": ";
    };
    auto text = [](const QRect &r) {
        return r.isNull()
            ? std::string("nothing")
            : QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    if (filled != changed)
        return failure() << "reported the box " << text(filled) << " for the changed pixels' box " << text(changed);
    const Grid got = fillref::gridOf(*trimap);
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            if (got.at(x, y) != expected.at(x, y))
                return failure() << "code " << int(got.at(x, y)) << " at (" << x << ", " << y << "), flood fill "
                                 << int(expected.at(x, y));
            if (!result)
                continue;
            for (int c = 0; c < 3; ++c)
                if (sampleAt(*result, x, y, c) != colourSample(x, y, c) % (depth == 1 ? 256u : 32769u))
                    return failure() << "colour channel " << c << " changed at (" << x << ", " << y << ")";
            const bool inRegion = expected.at(x, y) != before.at(x, y);
            const uint32_t alpha =
                inRegion ? (depth == 1 ? MatteFill::alpha8(code) : MatteFill::alpha16(code)) : mark(depth);
            if (sampleAt(*result, x, y, 3) != alpha)
                return failure() << "alpha " << sampleAt(*result, x, y, 3) << " at (" << x << ", " << y
                                 << "), expected " << alpha;
        }
    return ::testing::AssertionSuccess();
}

// ---- Shapes against the flood fill ----

struct ShapeCase {
    std::string name;
    std::vector<std::string> rows;
    int seedStep; // every seedStep-th pixel in raster order is tried as a seed
};

class RegionFillShape : public MemoryTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(RegionFillShape, EverySeedFillsTheFloodFillRegion)
{
    const Grid before = fillref::gridOf(GetParam().rows);
    const int pixels = before.width * before.height;
    for (int i = 0; i < pixels; i += GetParam().seedStep) {
        const QPoint seed(i % before.width, i / before.width);
        for (const uint8_t code : allCodes)
            for (const Kind kind : allKinds) {
                const ::testing::AssertionResult same = agreesWithFloodFill(kind, before, seed, code);
                ASSERT_TRUE(same);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RegionFillShape,
    ::testing::Values(
        ShapeCase{"OnePixel", {"."}, 1}, ShapeCase{"SingleRow", {"..F...FF..B"}, 1},
        ShapeCase{"SingleColumn", {".", ".", "F", ".", ".", "B", "."}, 1},
        // Teeth hanging down from a top spine and standing up from a bottom spine: every tooth is
        // reached by a leak past a span's end and filled back up against the direction of travel.
        ShapeCase{"Comb",
                  {"............", ".F.F.F.F.F.F", ".F.F.F.F.F.F", "FFFFFFFFFFF.", "F.F.F.F.F.F.", "F.F.F.F.F.F.",
                   "............"},
                  1},
        ShapeCase{"Spiral", fillref::spiral(13), 1},
        // A cup, an arch and a cup inside an arch.
        ShapeCase{"UShapes",
                  {"F...F.FFFFF.FFFFFFF", "F...F.F...F.F.....F", "F.F.F.F.F.F.F.F.F.F", "F.F.F.F.F.F.F.FFF.F",
                   "FFF.F.F...F.F.....F", "....F.F...F.F......", "FFFFF.F...F.FFFFFFF"},
                  1},
        // One region running round all four borders, a ring inside it, a hole inside the ring.
        ShapeCase{"RegionOnAllFourBorders",
                  {"........", ".FFFFFF.", ".F....F.", ".F.BB.F.", ".F....F.", ".FFFFFF.", "........"},
                  1},
        ShapeCase{"WholeImage", {".........", ".........", ".........", ".........", "........."}, 1},
        // Pixels that touch only at corners are separate regions.
        ShapeCase{"Checkerboard", {"F.F.F.F", ".F.F.F.", "F.F.F.F", ".F.F.F.", "F.F.F.F"}, 1},
        ShapeCase{"DiagonalLines", {"F....F..", ".F....F.", "..F....F", "...F....", "F...F...", ".F...F.."}, 1},
        ShapeCase{"NoiseOfThreeCodes", fillref::noise(41, 29, ".FB", 7), 5},
        ShapeCase{"UnpaintedWithScatteredWalls", fillref::noise(47, 31, ".......FFB", 11), 7}),
    CaseName());

// ---- Alpha per code ----

struct AlphaCase {
    std::string name;
    int bytesPerChannel;
    uint8_t code;
    uint32_t alpha;
};

class MatteFillAlpha : public MemoryTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(MatteFillAlpha, WritesTheAlphaOfTheCode)
{
    const AlphaCase &c = GetParam();
    // A region of the code furthest from the one filled in, with a pixel of another code inside.
    const uint8_t from = c.code == kTrimap_Foreground ? kTrimap_Missing : kTrimap_Foreground;
    Grid before = fillref::gridOf({"....", "....", "....."});
    for (uint8_t &v : before.codes)
        v = from;
    before.at(2, 1) = kTrimap_Unknown;
    kv::RasterRef trimap = makeTrimap(before);
    kv::RasterRef result = makeResult(before.width, before.height, c.bytesPerChannel);
    MatteFill fill(*trimap, *result, nullptr);
    const QRect filled = c.bytesPerChannel == 1 ? fill.fill8(QPoint(0, 0), c.code) : fill.fill16(QPoint(0, 0), c.code);
    EXPECT_EQ(filled, QRect(0, 0, 4, 3));
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const bool other = x == 2 && y == 1;
            EXPECT_EQ(trimap->row(y)[x], other ? uint8_t(kTrimap_Unknown) : c.code) << x << ", " << y;
            EXPECT_EQ(sampleAt(*result, x, y, 3), other ? mark(c.bytesPerChannel) : c.alpha) << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Codes, MatteFillAlpha,
                         ::testing::Values(AlphaCase{"Foreground8", 1, 255, 255}, AlphaCase{"Unknown8", 1, 128, 128},
                                           AlphaCase{"Unpainted8", 1, 0, 0}, AlphaCase{"Background8", 1, 50, 0},
                                           AlphaCase{"Foreground16", 2, 255, 32768},
                                           AlphaCase{"Unknown16", 2, 128, 16448}, AlphaCase{"Unpainted16", 2, 0, 0},
                                           AlphaCase{"Background16", 2, 50, 0}),
                         CaseName());

using MatteFillChecks = MemoryTest;

TEST_F(MatteFillChecks, RefusesRastersItWouldWriteOutside)
{
    kv::Raster trimap(10, 8, 1, 1);
    kv::Raster narrow(9, 8, 4, 1);
    kv::Raster oneChannel(10, 8, 1, 1);
    kv::Raster deep(10, 8, 4, 2);
    kv::Raster shallow(10, 8, 4, 1);
    std::memset(trimap.data, 0, trimap.byteCount());
    EXPECT_THROW(MatteFill(trimap, narrow, nullptr), std::invalid_argument);
    EXPECT_THROW(MatteFill(trimap, oneChannel, nullptr), std::invalid_argument);
    EXPECT_THROW(MatteFill(shallow, shallow, nullptr), std::invalid_argument) << "a four-channel trimap";
    MatteFill onDeep(trimap, deep, nullptr);
    EXPECT_THROW(onDeep.fill8(QPoint(0, 0), 255), std::invalid_argument);
    MatteFill onShallow(trimap, shallow, nullptr);
    EXPECT_THROW(onShallow.fill16(QPoint(0, 0), 255), std::invalid_argument);
    EXPECT_EQ(trimap.row(0)[0], 0) << "a refused fill writes nothing";
}

// ---- Fills with the undo journal ----

// A trimap and result of a size that spans several undo tiles, with the handler they are saved
// into and the release list its writer hands written tiles to.
class UndoImage : public MemoryTest {
protected:
    void make(const Grid &codes, int bytesPerChannel)
    {
        handler = std::make_unique<UndoHandler>();
        handler->setImageSize(QSize(codes.width, codes.height));
        trimap = makeTrimap(codes);
        result = makeResult(codes.width, codes.height, bytesPerChannel);
    }

    void TearDown() override
    {
        handler.reset();
        trimap = nullptr;
        result = nullptr;
        releases.purge();
        MemoryTest::TearDown();
    }

    QRect fill(QPoint seed, uint8_t code)
    {
        MatteFill f(*trimap, *result, handler.get());
        return result->bytesPerChannel == 1 ? f.fill8(seed, code) : f.fill16(seed, code);
    }

    std::vector<uint8_t> state() const
    {
        std::vector<uint8_t> bytes;
        for (const kv::Raster *r : {trimap.get(), result.get()})
            for (int y = 0; y < r->height; ++y)
                bytes.insert(bytes.end(), r->row(y), r->row(y) + r->packedRowBytes());
        return bytes;
    }

    // The tiles named by the journal's records, in order.
    std::vector<int32_t> journalTiles()
    {
        handler->waitForWriter();
        QFile file(handler->journalAccessPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QSize tile = handler->tileSize();
        const qint64 record = 8 + qint64(tile.width()) * tile.height() * (4 * result->bytesPerChannel + 1);
        std::vector<int32_t> tiles;
        for (qint64 at = 0; at + record <= bytes.size(); at += record) {
            int32_t t = 0;
            std::memcpy(&t, bytes.constData() + at + 4, 4);
            tiles.push_back(t);
        }
        EXPECT_EQ(bytes.size() % record, 0);
        return tiles;
    }

    // The tiles holding a pixel whose code differs between the two grids.
    std::set<int32_t> changedTiles(const Grid &a, const Grid &b) const
    {
        std::set<int32_t> tiles;
        const QSize tile = handler->tileSize();
        const int columns = (a.width + tile.width() - 1) / tile.width();
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (a.at(x, y) != b.at(x, y))
                    tiles.insert(x / tile.width() + columns * (y / tile.height()));
        return tiles;
    }

    RasterMgr releases;
    std::unique_ptr<UndoHandler> handler;
    kv::RasterRef trimap;
    kv::RasterRef result;
};

class MatteFillUndo : public UndoImage, public ::testing::WithParamInterface<int> {};

// 700 x 600 pixels (3 x 3 tiles of 256): unpainted, with walls that turn the region into a
// serpentine whose runs start in the middle of tiles and cross tile columns going left and right,
// and a foreground block over the whole middle tile, which keeps it out of the fill.
Grid serpentine()
{
    Grid g;
    g.width = 700;
    g.height = 600;
    g.codes.assign(size_t(g.width) * size_t(g.height), kTrimap_Missing);
    for (int y = 0; y < 560; ++y)
        g.at(180, y) = kTrimap_Foreground;
    for (int y = 40; y < g.height; ++y)
        g.at(430, y) = kTrimap_Background;
    for (int y = 0; y < 500; ++y)
        g.at(600, y) = kTrimap_Unknown;
    for (int y = 256; y < 512; ++y)
        for (int x = 256; x < 512; ++x)
            g.at(x, y) = kTrimap_Foreground;
    for (int i = 0; i < 400; ++i)
        g.at((i * 97) % 700, (i * 61) % 600) = kTrimap_Background;
    return g;
}

TEST_P(MatteFillUndo, SavesEveryChangedTileOnceAndUndoesTheFill)
{
    const Grid before = serpentine();
    make(before, GetParam());
    const std::vector<uint8_t> original = state();
    handler->beginStep();
    ASSERT_TRUE(fill(QPoint(699, 599), kTrimap_Foreground).isValid());
    const Grid after = fillref::gridOf(*trimap);
    Grid expected = before;
    fillref::floodFill(expected, QPoint(699, 599), kTrimap_Foreground);
    ASSERT_TRUE(after == expected);

    const std::vector<int32_t> tiles = journalTiles();
    const std::set<int32_t> distinct(tiles.begin(), tiles.end());
    EXPECT_EQ(distinct.size(), tiles.size()) << "a tile saved twice in one step";
    EXPECT_EQ(distinct, changedTiles(before, after));
    EXPECT_EQ(distinct.count(4), 0u) << "the middle tile holds no changed pixel";

    const std::vector<uint8_t> filled = state();
    handler->undo(*result, *trimap);
    EXPECT_TRUE(state() == original);
    handler->redo(*result, *trimap);
    EXPECT_TRUE(state() == filled);
}

// A tile that cannot be saved stops the fill before any of its pixels change: what was written
// before is in the journal, so undo still gives back the image as it was.
TEST_P(MatteFillUndo, AFailedTileSaveLeavesAnUndoableFill)
{
    for (const size_t failAt : {size_t(1), size_t(2), size_t(3), size_t(6)}) {
        SCOPED_TRACE(failAt);
        make(serpentine(), GetParam());
        const std::vector<uint8_t> original = state();
        handler->beginStep();
        memory.failOnAllocation(failAt);
        EXPECT_THROW(fill(QPoint(699, 599), kTrimap_Foreground), std::bad_alloc);
        memory.failOnAllocation(0);
        // Two blocks per saved tile (result and trimap): past the first tile, pixels were written.
        EXPECT_EQ(state() != original, failAt > 2);
        handler->undo(*result, *trimap);
        EXPECT_TRUE(state() == original);
        handler.reset();
        releases.purge();
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MatteFillUndo, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &depth) {
                             return depth.param == 1 ? std::string("EightBit") : std::string("SixteenBit");
                         });

// ---- Clicks that fill nothing ----

struct NoOpCase {
    std::string name;
    QPoint seed;
    uint8_t code;
};

class RegionFillNoOp : public UndoImage, public ::testing::WithParamInterface<NoOpCase> {};

// The trimap borrows a block of exactly its pixels, so that reading the code of a seed outside
// it is caught by the address checker.
TEST_P(RegionFillNoOp, ChangesNothingAndSavesNothing)
{
    const NoOpCase &c = GetParam();
    const Grid codes = fillref::gridOf({"FF..", "F...", "...B"});
    std::vector<uint8_t> exact(codes.codes);
    for (const Kind kind : allKinds) {
        SCOPED_TRACE(kindName(kind));
        make(codes, kind == Kind::Matte16 ? 2 : 1);
        trimap = new kv::Raster(codes.width, codes.height, 1, 1, codes.width, exact.data());
        const std::vector<uint8_t> before = state();
        handler->beginStep();
        EXPECT_TRUE(runFill(kind, *trimap, result.get(), handler.get(), c.seed, c.code).isNull());
        EXPECT_TRUE(state() == before);
        handler->waitForWriter();
        EXPECT_FALSE(handler->canUndo()) << "no journal record";
    }
}

INSTANTIATE_TEST_SUITE_P(Clicks, RegionFillNoOp,
                         ::testing::Values(NoOpCase{"LeftOfTheImage", QPoint(-1, 0), 255},
                                           NoOpCase{"AboveTheImage", QPoint(0, -1), 255},
                                           NoOpCase{"RightOfTheImage", QPoint(4, 2), 50},
                                           NoOpCase{"BelowTheImage", QPoint(3, 3), 50},
                                           NoOpCase{"FarOutside", QPoint(INT_MIN, INT_MAX), 128},
                                           NoOpCase{"ForegroundWithForeground", QPoint(0, 0), 255},
                                           NoOpCase{"UnpaintedWithUnpainted", QPoint(2, 1), 0},
                                           NoOpCase{"BackgroundWithBackground", QPoint(3, 2), 50}),
                         CaseName());

} // namespace
