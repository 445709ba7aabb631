// The host layer as a display source over the stand-in host: what it reports, when it asks the host
// again, reads at full and reduced size, and loading into the matting controller at 8 and 16 bits
// with its memory in the host's buffers.
#include "hostrig.h"

#include "host/photoshopsource.h"
#include "host/psmemmgr.h"
#include "imaging/raster.h"
#include "matting/matteprocessor.h"
#include "matting/trimap.h"
#include "services/rastermgr.h"

#include <new>
#include <stdexcept>

namespace {

using hostrig::Rig;

constexpr int32_t kWidth = 40, kHeight = 30;

class PhotoshopSourceTest : public ::testing::TestWithParam<int32_t> {
protected:
    void build(int32_t depth, bool mask = true)
    {
        rig = std::make_unique<Rig>(kWidth, kHeight, depth);
        DocumentLayerSpec spec;
        spec.mask = mask;
        rig->document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, depth == 16), spec);
        rig->document.setTarget(0, Document::Target::RGB);
        rig->start(0);
        MemoryManager::currentBytes = 0;
        memory = std::make_unique<PS_MemMgr>(&rig->context);
    }
    void TearDown() override
    {
        if (!rig)
            return;
        memory.reset();
        EXPECT_EQ(rig->host.memory().liveBuffers(), 0u) << "host buffers leaked";
        EXPECT_EQ(MemoryManager::currentBytes.load(), 0);
        EXPECT_EQ(rig->host.log().offThreadCalls(), 0u) << "a host callback ran off the host thread";
    }

    std::unique_ptr<Rig> rig;
    std::unique_ptr<PS_MemMgr> memory;
};

TEST_P(PhotoshopSourceTest, NullLayerIsInvalidAndNeverCallsTheHost)
{
    build(GetParam());
    PhotoshopSource source(&rig->context, nullptr);
    EXPECT_FALSE(source.isValid());
    EXPECT_EQ(source.size(), QSize(kWidth, kHeight));
    EXPECT_TRUE(source.render(QRect(0, 0, 10, 10), QSize(10, 10), 1.0f).isNull());
    kv::Raster destination(4, 4, 4, 1);
    std::memset(destination.data, 0x3C, destination.byteCount());
    source.read(destination, QRect(0, 0, 4, 4), 1.0f);
    EXPECT_EQ(destination.data[0], 0x3C);
    EXPECT_EQ(destination.data[destination.byteCount() - 1], 0x3C);
    EXPECT_EQ(rig->host.log().count("ports."), 0u);
}

// One picture is kept: the same rectangle at the same size is not read again; another size is.
TEST_P(PhotoshopSourceTest, RenderKeepsOnePictureByRectangleAndSize)
{
    build(GetParam());
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    EXPECT_EQ(source.depth(), GetParam() == 16 ? 64 : 32);
    const QRect rect(4, 3, 20, 10);
    const QImage first = source.render(rect, QSize(20, 10), 1.0f);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.format(), QImage::Format_RGB32);
    const size_t reads = rig->host.log().count("ports.read");
    EXPECT_EQ(reads, 4u); // three colours and the mask
    source.invalidate();
    EXPECT_EQ(source.render(rect, QSize(20, 10), 2.0f).cacheKey(), first.cacheKey());
    EXPECT_EQ(rig->host.log().count("ports.read"), reads);
    source.render(rect, QSize(10, 5), 0.5f);
    EXPECT_EQ(rig->host.log().count("ports.read"), 2 * reads);

    // The rendered picture is the layer in 8 bits, whatever its depth.
    const QImage same = source.render(QRect(0, 0, kWidth, kHeight), QSize(kWidth, kHeight), 1.0f);
    const DocumentChannel *red = rig->document.channel(0, kHostChannelRed);
    const DocumentChannel *mask = rig->document.layer(0).mask;
    const auto eight = [&](uint16_t v) { return GetParam() == 16 ? Document::host16To8(v) : v; };
    for (int y : {0, 7, kHeight - 1})
        for (int x : {0, 13, kWidth - 1}) {
            const uint8_t *p = same.constScanLine(y) + 4 * x;
            EXPECT_EQ(p[2], eight(red->at(y, x)));
            EXPECT_EQ(p[3], eight(mask->at(y, x)));
        }
}

TEST_P(PhotoshopSourceTest, EmptySizeRendersNullWithoutAHostCall)
{
    build(GetParam());
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    EXPECT_TRUE(source.render(QRect(0, 0, 10, 10), QSize(0, 10), 1.0f).isNull());
    EXPECT_TRUE(source.render(QRect(0, 0, 10, 10), QSize(-5, -5), 1.0f).isNull());
    EXPECT_EQ(rig->host.log().count("ports."), 0u);
}

// Full size at the layer's depth: level reads of the layer's own samples; half size: scaled reads.
TEST_P(PhotoshopSourceTest, ReadUsesLevelReadsAtFullSizeAndScaledReadsOtherwise)
{
    build(GetParam());
    const int32_t bpc = GetParam() / 8;
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    kv::Raster full(kWidth, kHeight, 4, bpc);
    source.read(full, QRect(0, 0, kWidth, kHeight), 1.0f);
    EXPECT_EQ(rig->host.log().count("ports.readLevel"), 4u);
    const DocumentChannel *green = rig->document.channel(0, kHostChannelGreen);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint16_t v;
            if (bpc == 1)
                v = full.pixel(x, y)[1];
            else
                std::memcpy(&v, full.pixel(x, y) + 2, 2);
            ASSERT_EQ(v, green->at(y, x)) << x << "," << y;
        }
    kv::Raster half(kWidth / 2, kHeight / 2, 4, 1);
    source.read(half, QRect(0, 0, kWidth, kHeight), 0.5f);
    EXPECT_EQ(rig->host.log().count("ports.readScaled"), 4u);
}

// A bottom-up destination is filled row for row as a top-down one would be, never through rows
// before its buffer.
TEST_P(PhotoshopSourceTest, BottomUpDestinationGetsTheSameRows)
{
    build(GetParam());
    const int32_t bpc = GetParam() / 8;
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    kv::Raster topDown(kWidth, kHeight, 4, bpc);
    source.read(topDown, QRect(0, 0, kWidth, kHeight), 1.0f);
    kv::Raster bottomUp(kWidth, kHeight, 4, bpc, -int32_t(topDown.packedRowBytes()));
    source.read(bottomUp, QRect(0, 0, kWidth, kHeight), 1.0f);
    for (int y = 0; y < kHeight; ++y)
        EXPECT_EQ(std::memcmp(bottomUp.row(y), topDown.row(y), topDown.packedRowBytes()), 0) << "row " << y;
}

// A failed host read is an error the caller sees (read throws, render gives no picture), never a
// picture of undefined memory.
TEST_P(PhotoshopSourceTest, FailedHostReadIsReported)
{
    build(GetParam());
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    kv::Raster destination(kWidth, kHeight, 4, GetParam() / 8);
    rig->host.ports().failRead(2);
    EXPECT_THROW(source.read(destination, QRect(0, 0, kWidth, kHeight), 1.0f), std::runtime_error);
    rig->host.ports().failRead(1);
    EXPECT_TRUE(source.render(QRect(0, 0, 8, 8), QSize(8, 8), 1.0f).isNull());
    EXPECT_FALSE(source.render(QRect(0, 0, 8, 8), QSize(8, 8), 1.0f).isNull()) << "a failure is not cached";
}

// The matting controller loads the host layer at its depth, with every raster in the host's
// buffers and every host call on the host thread.
TEST_P(PhotoshopSourceTest, LoadsIntoTheMattingController)
{
    build(GetParam());
    const int32_t bpc = GetParam() / 8;
    RasterMgr releases;
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    {
        Trimap trimap;
        trimap.setSource(&source);
        MatteProcessor processor(&trimap, nullptr, 2);
        processor.setSource(&source);
        ASSERT_TRUE(processor.sourcePixels());
        EXPECT_GT(rig->host.memory().liveBuffers(), 0u);
        const kv::Raster &pixels = *processor.sourcePixels();
        ASSERT_EQ(pixels.bytesPerChannel, bpc);
        const DocumentChannel *blue = rig->document.channel(0, kHostChannelBlue);
        size_t wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint16_t v;
                if (bpc == 1)
                    v = pixels.pixel(x, y)[0];
                else
                    std::memcpy(&v, pixels.pixel(x, y), 2);
                wrong += v != blue->at(y, x);
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GE(rig->host.log().count("ports.readLevel"), 3u);
        EXPECT_GE(rig->host.log().count("ports.readScaled"), 3u);
        processor.setSource(nullptr);
    }
    releases.purge();
}

// The host's buffers run out part-way through a load, at every point: std::bad_alloc, and nothing
// held afterwards, as the stand-in's account proves.
TEST_P(PhotoshopSourceTest, BufferLimitReachedMidLoadLeaksNothing)
{
    build(GetParam());
    RasterMgr releases;
    PhotoshopSource source(&rig->context, rig->context.targetLayer);
    Trimap trimap;
    trimap.setSource(&source);
    {
        MatteProcessor processor(&trimap, nullptr, 2);
        const int64_t base = rig->host.memory().liveBufferBytes();
        processor.setSource(&source);
        const int64_t load = rig->host.memory().liveBufferBytes() - base;
        processor.setSource(nullptr);
        releases.purge();
        ASSERT_GT(load, 0);
        for (int64_t limit : {int64_t(0), load / 4, load / 2, load - 1}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << " of " << load);
            rig->host.memory().setBufferLimit(base + limit);
            EXPECT_THROW(processor.setSource(&source), std::bad_alloc);
            rig->host.memory().setBufferLimit(-1);
            releases.purge();
            EXPECT_EQ(rig->host.memory().liveBufferBytes(), base);
            EXPECT_FALSE(processor.resultRaster());
        }
    }
    releases.purge();
}

INSTANTIATE_TEST_SUITE_P(Depths, PhotoshopSourceTest, ::testing::Values(8, 16),
                         [](const ::testing::TestParamInfo<int32_t> &row) {
                             return std::to_string(row.param) + "_bits";
                         });

} // namespace
