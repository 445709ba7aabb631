// The write-back of an accepted result into the host's layer, against the stand-in host: tiles in
// the host's tile size with progress before each, the layer's own colours kept or replaced by the
// result's, spill suppression on the written colours, the alpha into the mask or transparency, and
// a write failure that stops the write-back with an error.
#include "hostrig.h"

#include "host/psmemmgr.h"
#include "host/writeback.h"
#include "imaging/raster.h"
#include "matting/spillparameters.h"

#include "support/casename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using hostrig::Rig;

uint16_t sampleOf(const kv::Raster &r, int32_t x, int32_t y, int plane)
{
    const uint8_t *p = r.pixel(x, y) + plane * r.bytesPerChannel;
    if (r.bytesPerChannel == 1)
        return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void setSampleOf(kv::Raster &r, int32_t x, int32_t y, int plane, uint16_t v)
{
    uint8_t *p = r.pixel(x, y) + plane * r.bytesPerChannel;
    if (r.bytesPerChannel == 1)
        *p = uint8_t(v);
    else
        std::memcpy(p, &v, 2);
}

// A result raster as the engine hands it over: colours with a strong green over a blue background
// (so green spill suppression has something to remove) and an alpha of every level.
std::unique_ptr<kv::Raster> makeResult(int32_t width, int32_t height, int32_t bytes)
{
    auto r = std::make_unique<kv::Raster>(width, height, 4, bytes);
    const uint32_t full = bytes == 1 ? 255 : 32768;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            setSampleOf(*r, x, y, 0, uint16_t((x * 7 + y) % 97 * full / 255)); // blue
            setSampleOf(*r, x, y, 1, uint16_t((200 + (x + y) % 56) * full / 255)); // green
            setSampleOf(*r, x, y, 2, uint16_t((x * 3 + y * 5) % 120 * full / 255)); // red
            setSampleOf(*r, x, y, 3, uint16_t(uint32_t(x * 13 + y * 31) % (full + 1))); // alpha
        }
    return r;
}

SpillParameters greenSpill()
{
    SpillParameters spill;
    spill.mode = SpillParameters::kSpill_Green;
    spill.enabled = true;
    spill.amount = 1.0f;
    return spill;
}

// Where the layer keeps the alpha the write-back writes: in a layer mask, or in its own
// transparency channel.
enum class AlphaIn { Mask, Transparency };

// A started call over one photo layer of the pattern image at a depth of 8 or 16 bits, its memory
// manager in place.
struct PhotoLayer {
    PhotoLayer(int32_t width, int32_t height, int32_t depth = 8, AlphaIn alpha = AlphaIn::Mask)
        : rig(width, height, depth)
    {
        DocumentLayerSpec spec;
        if (alpha == AlphaIn::Mask)
            spec.mask = true;
        else
            spec.order = "rgbt";
        rig.document.addLayer("photo", hostrig::patternImage(width, height, depth == 16), spec);
        rig.document.setTarget(0, Document::Target::RGB);
        rig.start(0);
        MemoryManager::currentBytes = 0;
        memory = std::make_unique<PS_MemMgr>(&rig.context);
    }
    Rig rig;
    std::unique_ptr<PS_MemMgr> memory;
};

struct TileRow {
    std::string name;
    int32_t width, height;
    int16_t tileWidth, tileHeight;
    int32_t expectedTiles;
};

void PrintTo(const TileRow &row, std::ostream *os) { *os << row.name; }

class WriteBackTiles : public ::testing::TestWithParam<TileRow> {};

// What the host saw of one progress report: the report, and the channel writes that followed it
// up to the next report, each write's rectangle as the host's record gives it.
struct Report {
    std::string progress; // "k/n"
    std::vector<std::string> rectangles; // one per write
    std::multiset<std::string> channels; // the channels written
};

// The host's record of a write-back, cut at its progress reports; writes before the first report
// come under an empty report.
std::vector<Report> reportsOf(const CallLog &log)
{
    std::vector<Report> reports;
    for (const CallLog::Entry &entry : log.entries()) {
        if (entry.kind == "progress") {
            reports.push_back(Report{entry.detail, {}, {}});
        } else if (entry.kind == "ports.write") {
            if (reports.empty())
                reports.emplace_back();
            // "<channel> (top,left,bottom,right) depth <bits>"
            const size_t space = entry.detail.find(' '), end = entry.detail.find(' ', space + 1);
            reports.back().channels.insert(entry.detail.substr(0, space));
            reports.back().rectangles.push_back(entry.detail.substr(space + 1, end - space - 1));
        }
    }
    return reports;
}

TEST_P(WriteBackTiles, CoverTheImageRowByRowWithProgressBeforeEachAndAtTheEnd)
{
    const TileRow &row = GetParam();
    PhotoLayer photo(row.width, row.height);
    Rig &rig = photo.rig;
    rig.context.tileColumns = row.tileWidth;
    rig.context.tileRows = row.tileHeight;
    rig.context.progressProc = rig.host.filterRecord(rig.document).progress;
    auto result = makeResult(row.width, row.height, 1);

    ASSERT_EQ(writeBack(
                  &rig.context, *result, [] { return true; }, nullptr),
              kHostNoErr);

    // Progress k of n, then tile k written: its three colour channels and the mask, each over the
    // tile's rectangle; the tiles row by row from the top left, those at the right and bottom
    // edges cut at the image; n of n once every tile is written, with nothing after it. The tile
    // size is the host's, or 256 where it gives none.
    const int32_t tileWidth = row.tileWidth > 0 ? row.tileWidth : 256;
    const int32_t tileHeight = row.tileHeight > 0 ? row.tileHeight : 256;
    const std::multiset<std::string> tileChannels{"photo.blue", "photo.green", "photo.mask", "photo.red"};
    const std::string of = "/" + std::to_string(row.expectedTiles);
    std::vector<Report> expected;
    for (int32_t top = 0; top < row.height; top += tileHeight)
        for (int32_t left = 0; left < row.width; left += tileWidth) {
            const std::string rect = "(" + std::to_string(top) + "," + std::to_string(left) + ","
                + std::to_string(std::min(top + tileHeight, row.height)) + ","
                + std::to_string(std::min(left + tileWidth, row.width)) + ")";
            expected.push_back(
                Report{std::to_string(expected.size()) + of, std::vector<std::string>(4, rect), tileChannels});
        }
    ASSERT_EQ(expected.size(), size_t(row.expectedTiles));
    expected.push_back(Report{std::to_string(row.expectedTiles) + of, {}, {}});
    const std::vector<Report> reports = reportsOf(rig.host.log());
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(reports[k].progress, expected[k].progress) << "report " << k;
        EXPECT_EQ(reports[k].rectangles, expected[k].rectangles) << "after report " << reports[k].progress;
        EXPECT_EQ(reports[k].channels, expected[k].channels) << "after report " << reports[k].progress;
    }

    const Document::Layer &layer = rig.document.layer(0);
    for (int32_t y = 0; y < row.height; ++y)
        for (int32_t x = 0; x < row.width; ++x) {
            ASSERT_EQ(rig.document.channel(0, kHostChannelRed)->at(y, x), sampleOf(*result, x, y, 2)) << x << "," << y;
            ASSERT_EQ(rig.document.channel(0, kHostChannelBlue)->at(y, x), sampleOf(*result, x, y, 0)) << x << "," << y;
            ASSERT_EQ(layer.mask->at(y, x), sampleOf(*result, x, y, 3)) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteBackTiles,
                         ::testing::Values(
                             // Partial tiles at the right and bottom: 232 wide, 88 high.
                             TileRow{"PartialTilesRoundUp", 1000, 600, 256, 256, 12},
                             TileRow{"ExactTilesNoEmptyOnes", 1024, 512, 256, 256, 8},
                             TileRow{"NarrowTallTiles", 300, 200, 64, 128, 10},
                             TileRow{"TileLargerThanImage", 100, 50, 256, 256, 1},
                             // A host that gives no tile size would have divided by zero: 256 is used.
                             TileRow{"ZeroTileSize", 600, 300, 0, 0, 6},
                             TileRow{"NegativeTileSize", 600, 300, -4, 256, 6}),
                         CaseName());

struct ColourRow {
    std::string name;
    int32_t depth;
    bool estimation;
    bool spill;
};

void PrintTo(const ColourRow &row, std::ostream *os) { *os << row.name; }

class WriteBackColours : public ::testing::TestWithParam<ColourRow> {};

TEST_P(WriteBackColours, ComeFromTheEstimateOrTheLayerWithTheMatteAsAlpha)
{
    const ColourRow &row = GetParam();
    constexpr int32_t kWidth = 70, kHeight = 45;
    const int32_t bytes = row.depth / 8;
    PhotoLayer photo(kWidth, kHeight, row.depth);
    Rig &rig = photo.rig;
    rig.context.tileColumns = 32;
    rig.context.tileRows = 16;
    const std::vector<uint16_t> red = rig.document.channel(0, kHostChannelRed)->samples;
    const std::vector<uint16_t> green = rig.document.channel(0, kHostChannelGreen)->samples;
    const std::vector<uint16_t> blue = rig.document.channel(0, kHostChannelBlue)->samples;
    auto result = makeResult(kWidth, kHeight, bytes);

    // What the layer should receive: the estimate, or the layer's own colours; with the result's
    // alpha; spill suppressed over the whole image when it is on.
    kv::Raster expected(kWidth, kHeight, 4, bytes);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            setSampleOf(expected, x, y, 0, row.estimation ? sampleOf(*result, x, y, 0) : blue[i]);
            setSampleOf(expected, x, y, 1, row.estimation ? sampleOf(*result, x, y, 1) : green[i]);
            setSampleOf(expected, x, y, 2, row.estimation ? sampleOf(*result, x, y, 2) : red[i]);
            setSampleOf(expected, x, y, 3, sampleOf(*result, x, y, 3));
        }
    const SpillParameters spill = greenSpill();
    ASSERT_TRUE(spill.isActive());
    if (row.spill)
        spill.apply(expected, kv::Rect(0, 0, kHeight, kWidth));

    std::vector<uint16_t> resultGreen;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            resultGreen.push_back(sampleOf(*result, x, y, 1));
    int asked = 0;
    ASSERT_EQ(writeBack(
                  &rig.context, *result,
                  [&] {
                      ++asked;
                      return row.estimation;
                  },
                  row.spill ? &spill : nullptr),
              kHostNoErr);
    EXPECT_GT(asked, 1) << "asked again for every tile";

    size_t changedBySpill = 0;
    const Document::Layer &layer = rig.document.layer(0);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            ASSERT_EQ(rig.document.channel(0, kHostChannelBlue)->at(y, x), sampleOf(expected, x, y, 0))
                << x << "," << y;
            ASSERT_EQ(rig.document.channel(0, kHostChannelGreen)->at(y, x), sampleOf(expected, x, y, 1))
                << x << "," << y;
            ASSERT_EQ(rig.document.channel(0, kHostChannelRed)->at(y, x), sampleOf(expected, x, y, 2)) << x << "," << y;
            ASSERT_EQ(layer.mask->at(y, x), sampleOf(expected, x, y, 3)) << x << "," << y;
            changedBySpill +=
                rig.document.channel(0, kHostChannelGreen)->at(y, x) != (row.estimation ? resultGreen[i] : green[i]);
        }
    if (row.spill)
        EXPECT_GT(changedBySpill, 0u) << "the suppression changed nothing: the case shows nothing";
    else
        EXPECT_EQ(changedBySpill, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBackColours,
    ::testing::Values(ColourRow{"Estimate8", 8, true, false}, ColourRow{"Estimate16", 16, true, false},
                      ColourRow{"OwnColours8", 8, false, false}, ColourRow{"OwnColours16", 16, false, false},
                      ColourRow{"EstimateWithSpill8", 8, true, true}, ColourRow{"EstimateWithSpill16", 16, true, true},
                      ColourRow{"OwnColoursWithSpill8", 8, false, true},
                      ColourRow{"OwnColoursWithSpill16", 16, false, true}),
    CaseName());

TEST(WriteBack, AlphaGoesToTheLayersTransparencyWhenItHasOne)
{
    PhotoLayer photo(40, 30, 8, AlphaIn::Transparency);
    Rig &rig = photo.rig;
    auto result = makeResult(40, 30, 1);
    ASSERT_EQ(writeBack(
                  &rig.context, *result, [] { return false; }, nullptr),
              kHostNoErr);
    const DocumentChannel *transparency = rig.document.layer(0).transparency;
    ASSERT_NE(transparency, nullptr);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(transparency->at(y, x), sampleOf(*result, x, y, 3));
}

TEST(WriteBack, FailedWriteStopsWithTheHostsErrorAndLeavesTheTilesWritten)
{
    PhotoLayer photo(600, 300);
    Rig &rig = photo.rig;
    rig.context.progressProc = rig.host.filterRecord(rig.document).progress;
    auto result = makeResult(600, 300, 1);
    // The 7th channel write is the second tile's third channel.
    rig.host.ports().failWrite(7);
    EXPECT_EQ(writeBack(
                  &rig.context, *result, [] { return true; }, nullptr),
              kHostErrGeneric);
    EXPECT_EQ(rig.host.progressCalls().size(), 2u) << "no tile after the failed one";
    // The first tile is in the layer; the third is not.
    EXPECT_EQ(rig.document.layer(0).mask->at(0, 0), sampleOf(*result, 0, 0, 3));
    EXPECT_EQ(rig.document.channel(0, kHostChannelRed)->at(0, 520),
              hostrig::patternImage(600, 300, false).pixelColor(520, 0).red());
}

TEST(WriteBack, FailedReadOfTheLayerStopsWithAnError)
{
    PhotoLayer photo(300, 100);
    Rig &rig = photo.rig;
    auto result = makeResult(300, 100, 1);
    rig.host.ports().failRead(2);
    EXPECT_EQ(writeBack(
                  &rig.context, *result, [] { return false; }, nullptr),
              kHostErrGeneric);
    EXPECT_EQ(rig.host.log().count("ports.write"), 0u) << "a tile with undefined colours is never written";
}

// A host's tile far larger than the image: the tile raster that keeps the layer's own colours is
// the image's size, not the host's tile (32767 x 32767 would want 4 GB of the host's buffers).
TEST(WriteBack, ATileLargerThanTheImageTakesOnlyTheImagesMemory)
{
    PhotoLayer photo(300, 100);
    Rig &rig = photo.rig;
    rig.context.tileColumns = 32767;
    rig.context.tileRows = 32767;
    auto result = makeResult(300, 100, 1);
    rig.host.memory().setBufferLimit(int64_t(64) << 20);
    EXPECT_EQ(writeBack(
                  &rig.context, *result, [] { return false; }, nullptr),
              kHostNoErr);
    EXPECT_EQ(rig.document.layer(0).mask->at(50, 150), sampleOf(*result, 150, 50, 3));
}

} // namespace
