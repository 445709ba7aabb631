#include "fillreference.h"
#include "support/casename.h"
#include "support/enginerig.h"

#include <QRegion>
#include <QSignalSpy>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using fillref::Grid;
using rig::Engine;

kv::RasterRef image16(int32_t width, int32_t height)
{
    kv::RasterRef image = new kv::Raster(width, height, 4, 2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            auto *p = reinterpret_cast<uint16_t *>(image->pixel(x, y));
            p[0] = uint16_t(x * 100);
            p[1] = uint16_t(y * 90);
            p[2] = uint16_t((x + y) * 50);
            p[3] = 32768;
        }
    return image;
}

kv::RasterRef imageOf(int width, int height, int bytesPerChannel)
{
    return bytesPerChannel == 2 ? image16(width, height) : rig::patternImage(width, height);
}

uint32_t alphaAt(const kv::Raster &result, int x, int y)
{
    const uint8_t *p = result.pixel(x, y);
    if (result.bytesPerChannel == 1)
        return p[3];
    uint16_t a = 0;
    std::memcpy(&a, p + 6, 2);
    return a;
}

void setAlpha(kv::Raster &result, uint32_t value)
{
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) {
            uint8_t *p = result.pixel(x, y);
            if (result.bytesPerChannel == 1) {
                p[3] = uint8_t(value);
            } else {
                const auto a = uint16_t(value);
                std::memcpy(p + 6, &a, 2);
            }
        }
}

// Gives every pixel of a known code the alpha it stands for (none for unpainted ones), as the
// editor's result has it once solved; unknown pixels keep theirs.
void setAlphaOfCodes(kv::Raster &result, const kv::Raster &codes)
{
    const uint16_t full = result.bytesPerChannel == 1 ? 255 : 32768;
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) {
            const uint8_t code = *codes.pixel(x, y);
            if (code == kTrimap_Unknown)
                continue;
            const uint16_t a = code == kTrimap_Foreground ? full : 0;
            uint8_t *p = result.pixel(x, y);
            if (result.bytesPerChannel == 1)
                p[3] = uint8_t(a);
            else
                std::memcpy(p + 6, &a, 2);
        }
}

using rig::State;
using rig::stateOf;

// An engine over an image of the grid's size holding the grid's codes, with the alpha at a mark
// no fill writes and an empty journal. Its worker records every request it takes and holds it
// until solve(), so that what a fill writes can be looked at before any solve rewrites it.
struct FillEngine {
    FillEngine(const Grid &codes, int bytesPerChannel) : engine(imageOf(codes.width, codes.height, bytesPerChannel))
    {
        fillref::copyInto(codes, engine.codes());
        setAlpha(engine.result(), bytesPerChannel == 1 ? 77 : 7777);
        ProcessThread::Hooks hooks;
        hooks.beforeProcess = [this](const ProcessRequest &request) {
            taken.add(request);
            gate.wait();
        };
        engine.worker().setHooks(hooks);
    }
    ~FillEngine() { gate.open(); }
    FillEngine(const FillEngine &) = delete;
    FillEngine &operator=(const FillEngine &) = delete;

    QRect whole() { return QRect(0, 0, engine.codes().width, engine.codes().height); }
    bool journalEmpty()
    {
        engine.undo->waitForWriter();
        return !engine.undo->canUndo();
    }
    // Lets the worker go, for good, and waits until it has solved what was queued.
    void solve()
    {
        gate.open();
        engine.settle();
    }

    rig::Latch gate;
    rig::Requests taken;
    Engine engine;
};

class MatteProcessorFill : public EngineTest {};

// ---- Fill ----

struct FillCase {
    std::string name;
    int bytesPerChannel;
    uint8_t code;
    uint32_t alpha;
};

class MatteProcessorFillCode : public EngineTest, public ::testing::WithParamInterface<FillCase> {};

// A foreground region running round all four borders, with a tooth that a foreground pixel
// touches only at a corner and islands inside: the fill changes the 4-connected region in both
// rasters and queues the solve of its bounding box; one undo takes back the fill and that solve.
TEST_P(MatteProcessorFillCode, FillsTheRegionAndItsAlphaInOneStep)
{
    const FillCase &c = GetParam();
    Grid codes = fillref::gridOf({
        "FFFFFFFFFFFF",
        "F...F.....BF",
        "F....F....BF",
        "F.FF....FFUF",
        "F.......F..F",
        "F.........UF",
        "FFFFFFFFFFFF",
    });
    if (c.code == kTrimap_Foreground) // the region's own code would fill nothing
        for (uint8_t &v : codes.codes)
            v = v == kTrimap_Foreground ? uint8_t(kTrimap_Unknown) : v;
    FillEngine f(codes, c.bytesPerChannel);
    Engine &e = f.engine;
    const State before = stateOf(e);
    QSignalSpy trimapChanged(&e.trimap, &Trimap::changed);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);

    e.processor->fill(QPoint(3, 0), c.code);

    Grid expected = codes;
    ASSERT_GT(fillref::floodFill(expected, QPoint(3, 0), c.code), 30u);
    EXPECT_NE(expected.at(5, 2), c.code) << "the corner pixel is not part of the region";
    EXPECT_TRUE(fillref::gridOf(e.codes()) == expected);
    const uint32_t mark = c.bytesPerChannel == 1 ? 77 : 7777;
    for (int y = 0; y < codes.height; ++y)
        for (int x = 0; x < codes.width; ++x)
            EXPECT_EQ(alphaAt(e.result(), x, y), expected.at(x, y) != codes.at(x, y) ? c.alpha : mark)
                << x << ", " << y;
    EXPECT_EQ(trimapChanged.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toRect(), f.whole());

    f.solve();
    QRect box;
    for (int y = 0; y < codes.height; ++y)
        for (int x = 0; x < codes.width; ++x)
            if (expected.at(x, y) != codes.at(x, y))
                box |= QRect(x, y, 1, 1);
    EXPECT_EQ(f.taken.rects(), std::vector<QRect>{box});

    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == before);
    EXPECT_FALSE(e.undo->canUndo()) << "the fill was one step";
}

INSTANTIATE_TEST_SUITE_P(Codes, MatteProcessorFillCode,
                         ::testing::Values(FillCase{"BackgroundOverForeground8", 1, 50, 0},
                                           FillCase{"UnpaintedOverForeground8", 1, 0, 0},
                                           FillCase{"ForegroundOverUnknown8", 1, 255, 255},
                                           FillCase{"ForegroundOverUnknown16", 2, 255, 32768},
                                           FillCase{"UnknownOverForeground16", 2, 128, 16448},
                                           FillCase{"UnpaintedOverForeground16", 2, 0, 0}),
                         CaseName());

struct ClickCase {
    std::string name;
    QPoint seed;
    int code;
};

class MatteProcessorFillNoOp : public EngineTest, public ::testing::WithParamInterface<ClickCase> {};

// Nothing changes, is journalled or is queued, yet the views are told about the whole image.
TEST_P(MatteProcessorFillNoOp, ChangesNothingButStillSignals)
{
    FillEngine f(fillref::gridOf({"FF..", "F...", "...B"}), 1);
    Engine &e = f.engine;
    const State before = stateOf(e);
    QSignalSpy trimapChanged(&e.trimap, &Trimap::changed);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    e.processor->fill(GetParam().seed, GetParam().code);
    f.solve();
    EXPECT_TRUE(stateOf(e) == before);
    EXPECT_TRUE(f.journalEmpty());
    EXPECT_TRUE(f.taken.rects().empty());
    EXPECT_EQ(trimapChanged.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toRect(), f.whole());
}

INSTANTIATE_TEST_SUITE_P(Clicks, MatteProcessorFillNoOp,
                         ::testing::Values(ClickCase{"LeftOfTheImage", QPoint(-1, 1), 255},
                                           ClickCase{"BelowTheImage", QPoint(1, 3), 50},
                                           ClickCase{"RightOfTheImage", QPoint(4, 0), 0},
                                           ClickCase{"FarOutside", QPoint(INT_MAX, INT_MIN), 128},
                                           ClickCase{"ForegroundOnForeground", QPoint(0, 0), 255},
                                           ClickCase{"UnpaintedOnUnpainted", QPoint(3, 0), 0}),
                         CaseName());

class MatteProcessorFillRefused : public EngineTest, public ::testing::WithParamInterface<ClickCase> {};

// A value that is no trimap code would be written as some other byte (300 as 44): it is refused
// before anything changes, is journalled or is signalled.
TEST_P(MatteProcessorFillRefused, ValuesThatAreNoTrimapCodes)
{
    FillEngine f(fillref::gridOf({"FF..", "F...", "...B"}), 1);
    Engine &e = f.engine;
    const State before = stateOf(e);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    EXPECT_THROW(e.processor->fill(GetParam().seed, GetParam().code), std::invalid_argument);
    EXPECT_TRUE(stateOf(e) == before);
    EXPECT_TRUE(f.journalEmpty());
    EXPECT_EQ(changed.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, MatteProcessorFillRefused,
                         ::testing::Values(ClickCase{"ThreeHundred", QPoint(3, 0), 300},
                                           ClickCase{"MinusOne", QPoint(3, 0), -1},
                                           ClickCase{"NextToUnknown", QPoint(3, 0), 127},
                                           ClickCase{"OneAboveAByte", QPoint(3, 0), 256},
                                           ClickCase{"Quarter", QPoint(3, 0), 64}),
                         CaseName());

// ---- The band beside a filled gap ----

// A dark left part that turns bright over columns 210..230, with a fine pattern on top so that
// the solvers see texture.
kv::RasterRef edgeImage(int width, int height)
{
    kv::RasterRef image = new kv::Raster(width, height, 4, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double t = std::clamp((x - 210) / 20.0, 0.0, 1.0);
            const int texture = (x * 7 + y * 3) % 9;
            uint8_t *p = image->pixel(x, y);
            p[0] = uint8_t(40 + 150 * t + texture);
            p[1] = uint8_t(30 + 190 * t + texture);
            p[2] = uint8_t(60 + 170 * t + texture);
            p[3] = 255;
        }
    return image;
}

struct GapCase {
    std::string name;
    bool autoFill;
};

class MatteProcessorFillGap : public EngineTest, public ::testing::WithParamInterface<GapCase> {};

// Background on the left, an unknown band over the edge, foreground strokes that stop short of
// the band and unpainted pixels between them and the band; the band is solved while the gap is
// unpainted. Filling the gap (a click with the foreground, or Auto Fill, whose vote there is
// foreground) must solve the band again: once the worker is idle, its matte is the one a solve of
// the final trimap gives, not the one it had.
TEST_P(MatteProcessorFillGap, TheBandBesideAFilledGapIsSolvedAgain)
{
    const int width = 560;
    const int height = 120;
    const QRect band(200, 0, 40, height);
    auto paint = [&](kv::Raster &codes, bool gapFilled) {
        rig::fillRect(codes, QRect(0, 0, width, height), kTrimap_Missing);
        rig::fillRect(codes, QRect(0, 0, 200, height), kTrimap_Background);
        rig::fillRect(codes, band, kTrimap_Unknown);
        rig::fillRect(codes, QRect(gapFilled ? 240 : 330, 0, gapFilled ? 320 : 230, height), kTrimap_Foreground);
    };
    auto bandAlpha = [&](Engine &engine) {
        std::vector<uint8_t> alpha;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                alpha.push_back(engine.result().pixel(x, y)[3]);
        return alpha;
    };
    // The largest and the mean difference between two mattes of the band.
    auto furthest = [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        int most = 0;
        for (size_t i = 0; i < a.size(); ++i)
            most = std::max(most, std::abs(int(a[i]) - int(b[i])));
        return most;
    };
    auto meanDistance = [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        double total = 0;
        for (size_t i = 0; i < a.size(); ++i)
            total += std::abs(int(a[i]) - int(b[i]));
        return total / double(a.size());
    };
    const kv::RasterRef image = edgeImage(width, height);
    const QRect whole(0, 0, width, height);

    Engine reference(image);
    paint(reference.codes(), true);
    reference.processor->queueRect(whole);
    reference.settle();
    const std::vector<uint8_t> solved = bandAlpha(reference);

    Engine e(image);
    paint(e.codes(), false);
    e.processor->queueRect(whole);
    e.settle();
    const std::vector<uint8_t> stale = bandAlpha(e);
    ASSERT_GT(furthest(stale, solved), 64) << "the case must show a stale band";
    ASSERT_GT(meanDistance(stale, solved), 20.0);

    if (GetParam().autoFill)
        EXPECT_EQ(e.processor->autoFill(), 0u);
    else
        e.processor->fill(QPoint(280, 60), kTrimap_Foreground);
    e.settle();
    ASSERT_TRUE(e.trimap.isComplete());
    // The solves are iterative and the two started from different mattes: a few levels apart.
    // The worker solves the band again from the matte it had, over the unknowns its change mask
    // reaches, while the reference solved it from nothing: pixels far from the gap stay a few
    // levels apart. The stale band is tens of levels off on average and over 64 at worst.
    const std::vector<uint8_t> now = bandAlpha(e);
    EXPECT_LE(meanDistance(now, solved), 4.0);
    EXPECT_LE(furthest(now, solved), 32);
}

INSTANTIATE_TEST_SUITE_P(Fills, MatteProcessorFillGap,
                         ::testing::Values(GapCase{"Fill", false}, GapCase{"AutoFill", true}), CaseName());

// ---- Auto Fill ----

TEST_F(MatteProcessorFill, AutoFillSkipsARegionThatTiesAndQueuesEveryRegionItFills)
{
    // As for the trimap's own Auto Fill: the hole votes foreground, the strip in column 7 ties and
    // stays unpainted, the holes in the background after it are filled. Each filled region's box
    // is queued, one request per region in the order they were filled; the strip's is not.
    FillEngine f(fillref::gridOf({
                     "FFFFFFFFBBBB",
                     "F..FFFF.BB.B",
                     "F..FFFF.BBBB",
                     "FFFFFFF.BBBB",
                     "FFFFFFFBBBBB",
                     "BBBBBBBBB..B",
                     "BBBBBBBBBBBB",
                 }),
                 1);
    Engine &e = f.engine;
    QSignalSpy trimapChanged(&e.trimap, &Trimap::changed);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    EXPECT_EQ(e.processor->autoFill(), 1u);
    EXPECT_TRUE(fillref::gridOf(e.codes())
                == fillref::gridOf({
                    "FFFFFFFFBBBB",
                    "FFFFFFF.BBBB",
                    "FFFFFFF.BBBB",
                    "FFFFFFF.BBBB",
                    "FFFFFFFBBBBB",
                    "BBBBBBBBBBBB",
                    "BBBBBBBBBBBB",
                }));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool foregroundHole = (x == 1 || x == 2) && (y == 1 || y == 2);
            const bool backgroundHole = (x == 10 && y == 1) || ((x == 9 || x == 10) && y == 5);
            EXPECT_EQ(alphaAt(e.result(), x, y), foregroundHole ? 255u : backgroundHole ? 0u : 77u) << x << ", " << y;
        }
    EXPECT_EQ(trimapChanged.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toRect(), f.whole());
    f.solve();
    // The regions' boxes meet within the worker's reach, so they are queued as one request over
    // all three, whose codes are copied once (not once for the first region and again for each
    // region merged into the rest behind the worker).
    EXPECT_EQ(f.taken.rects(), (std::vector<QRect>{QRect(1, 1, 10, 5)}));
}

TEST_F(MatteProcessorFill, AutoFillOfACompleteTrimapChangesAndSignalsNothing)
{
    FillEngine f(fillref::gridOf({"FFB", "UBF"}), 2);
    Engine &e = f.engine;
    const State before = stateOf(e);
    QSignalSpy trimapChanged(&e.trimap, &Trimap::changed);
    QSignalSpy changed(e.processor.get(), &MatteProcessor::changed);
    EXPECT_EQ(e.processor->autoFill(), 0u);
    f.solve();
    EXPECT_TRUE(stateOf(e) == before);
    EXPECT_EQ(trimapChanged.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(f.journalEmpty());
    EXPECT_TRUE(f.taken.rects().empty());
}

// Foreground and background halves of 600 x 300 pixels (3 x 2 undo tiles) with holes of many
// sizes in both, all of which Auto Fill paints.
Grid holesInTwoHalves()
{
    Grid g;
    g.width = 600;
    g.height = 300;
    g.codes.resize(size_t(g.width) * size_t(g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.at(x, y) = x < 290 ? kTrimap_Foreground : kTrimap_Background;
    for (int i = 0; i < 60; ++i) {
        const int x0 = (i * 97) % 560 + 5;
        const int y0 = (i * 53) % 260 + 5;
        const int size = 2 + i % 30;
        for (int y = y0; y < std::min(y0 + size, g.height - 1); ++y)
            for (int x = x0; x < std::min(x0 + size, g.width - 1); ++x)
                if (x < 285 || x > 295) // a hole across the halves would tie
                    g.at(x, y) = kTrimap_Missing;
    }
    return g;
}

// A Fill first, then Auto Fill: each is a step of its own, with the solves it queued.
TEST_F(MatteProcessorFill, OneUndoTakesBackTheWholeAutoFill)
{
    const Grid codes = holesInTwoHalves();
    FillEngine f(codes, 1);
    Engine &e = f.engine;
    const State before = stateOf(e);
    const auto first =
        std::find(codes.codes.begin(), codes.codes.end(), uint8_t(kTrimap_Missing)) - codes.codes.begin();
    e.processor->fill(QPoint(int(first % codes.width), int(first / codes.width)), kTrimap_Unknown);
    f.solve();
    const State filled = stateOf(e);
    // The unpainted regions left, each of which the Auto Fill queues once.
    size_t regions = 0;
    for (Grid left = fillref::gridOf(e.codes());;) {
        const auto hole = std::find(left.codes.begin(), left.codes.end(), uint8_t(kTrimap_Missing));
        if (hole == left.codes.end())
            break;
        const auto at = hole - left.codes.begin();
        fillref::floodFill(left, QPoint(int(at % left.width), int(at / left.width)), kTrimap_Foreground);
        ++regions;
    }
    ASSERT_GT(regions, 10u);
    std::vector<QPoint> unpainted;
    for (int y = 0; y < e.codes().height; ++y)
        for (int x = 0; x < e.codes().width; ++x)
            if (e.codes().row(y)[x] == kTrimap_Missing)
                unpainted.emplace_back(x, y);
    EXPECT_EQ(e.processor->autoFill(), 0u);
    e.settle();
    ASSERT_TRUE(e.trimap.isComplete());
    // The Fill's request, then the Auto Fill's, one per region or merged where they waited together:
    // together they cover every pixel it filled.
    const std::vector<QRect> rects = f.taken.rects();
    ASSERT_GE(rects.size(), 2u);
    QRegion queued;
    for (size_t i = 1; i < rects.size(); ++i)
        queued += rects[i];
    for (const QPoint &p : unpainted)
        ASSERT_TRUE(queued.contains(p)) << p.x() << ", " << p.y();
    const State after = stateOf(e);

    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == filled) << "one undo takes back every region of the Auto Fill, and only those";
    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == before);
    e.processor->redo();
    e.processor->redo();
    EXPECT_TRUE(stateOf(e) == after);
}

// An undo tile that cannot be allocated ends the automatic fill with the exception; the trimap's
// mutex is free again and what was filled can be undone.
TEST_F(MatteProcessorFill, AFailedUndoTileLeavesTheTrimapUnlockedAndTheFillUndoable)
{
    FillEngine f(holesInTwoHalves(), 2);
    Engine &e = f.engine;
    // The solves queued for what was filled rewrite the painted pixels around it with the alpha
    // of their codes; they hold it already, as in the editor.
    setAlphaOfCodes(e.result(), e.codes());
    const State before = stateOf(e);
    memory.failOnAllocation(5); // the third tile: two regions' worth of pixels are written
    EXPECT_THROW(e.processor->autoFill(), std::bad_alloc);
    memory.failOnAllocation(0);
    f.solve();
    EXPECT_FALSE(stateOf(e) == before);

    // Another thread, as the worker would, takes the mutex; a mutex left locked is freed by hand
    // here (this thread holds it) so that the test ends instead of hanging.
    std::promise<void> locked;
    std::future<void> taken = locked.get_future();
    std::thread worker([&] {
        e.trimap.lock();
        e.trimap.unlock();
        locked.set_value();
    });
    const bool unlocked = taken.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(unlocked) << "the trimap's mutex was left locked";
    if (!unlocked)
        e.trimap.unlock();
    worker.join();

    e.processor->undo();
    EXPECT_TRUE(stateOf(e) == before);
}

} // namespace
