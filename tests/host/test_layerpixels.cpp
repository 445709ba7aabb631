// The pixel exchange against the stand-in host: channels land in their planes by type whatever
// their order, level reads when the area is the rectangle at the channel's depth and scaled reads
// otherwise, the alpha from the layer's transparency, the target mask or full opacity, failures
// reported and never leaving undefined planes, and a write-back that touches nothing else.
#include "hostrig.h"

#include <string>

namespace {

using hostrig::Rig;
using hostrig::sampleAt;
using hostrig::setSample;

constexpr int32_t kWidth = 8, kHeight = 6;

int planeOf(int16_t type)
{
    switch (type) {
    case kHostChannelRed:
        return 2;
    case kHostChannelGreen:
        return 1;
    case kHostChannelBlue:
        return 0;
    default:
        return 3;
    }
}

// The plane the host gives for one channel, read straight from the stand-in: its own samples for a
// same-size read at its depth (0 outside its area), else the stand-in's scaled read of that
// channel alone. The stand-in's resampling itself is tested with the stand-in.
std::vector<uint16_t> referencePlane(Rig &rig, const DocumentChannel &channel, const kv::Rect &rect, int32_t rows,
                                     int32_t columns, int32_t bytesPerChannel)
{
    std::vector<uint16_t> plane(size_t(rows) * size_t(columns), 0);
    if (rect.width() == columns && rect.height() == rows && channel.depth == bytesPerChannel * 8) {
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                if (channel.contains(rect.top + r, rect.left + c))
                    plane[size_t(r) * size_t(columns) + size_t(c)] = channel.at(rect.top + r, rect.left + c);
        return plane;
    }
    std::vector<uint8_t> bytes(plane.size() * size_t(bytesPerChannel), 0);
    HostPixelMemoryDesc desc{bytes.data(), columns * bytesPerChannel * 8, bytesPerChannel * 8, 0, bytesPerChannel * 8};
    HostRect readRect{0, 0, rows, columns};
    const HostScaling scaling{HostRect{rect.top, rect.left, rect.bottom, rect.right}, HostRect{0, 0, rows, columns}};
    EXPECT_EQ(rig.host.ports().suite()->readScaledPixels(channel.desc.port, &readRect, &scaling, &desc), kHostNoErr);
    for (size_t i = 0; i < plane.size(); ++i) {
        if (bytesPerChannel == 1)
            plane[i] = bytes[i];
        else
            std::memcpy(&plane[i], bytes.data() + 2 * i, 2);
    }
    return plane;
}

struct Area {
    const char *name;
    kv::Rect rect;
    int32_t rows, columns;
    int32_t bytesPerChannel; // 0: the document's
};

const Area areas[] = {
    {"same_size", kv::Rect(1, 2, 5, 7), 4, 5, 0}, {"edge_tile", kv::Rect(4, 4, 6, 8), 2, 4, 0},
    {"half_size", kv::Rect(0, 0, 6, 8), 3, 4, 0}, {"enlarged", kv::Rect(2, 2, 4, 5), 5, 7, 0},
    {"to_8_bits", kv::Rect(0, 0, 6, 8), 6, 8, 1},
};

// Every channel order the document can hold, with and without a layer mask, at 8 and 16 bits,
// over same-size, edge, scaled and depth-converting areas.
TEST(ReadLayerPixels, EveryChannelOrderLandsInItsPlanesByType)
{
    for (int32_t depth : {8, 16})
        for (const char *order : {"rgb", "rgbt", "trgb", "rxgb", "bxgr", "xrgbt"})
            for (bool mask : {false, true})
                for (const Area &area : areas) {
                    SCOPED_TRACE(testing::Message()
                                 << depth << " bits, order " << order << (mask ? ", mask, " : ", ") << area.name);
                    Rig rig(kWidth, kHeight, depth);
                    DocumentLayerSpec spec;
                    spec.order = order;
                    spec.mask = mask;
                    rig.document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, depth == 16), spec);
                    rig.document.setTarget(0, Document::Target::RGB);
                    rig.start(0);
                    const int32_t bpc = area.bytesPerChannel ? area.bytesPerChannel : depth / 8;
                    const int32_t rowBytes = area.columns * 4 * bpc + 6; // padded rows
                    std::vector<uint8_t> buffer(size_t(rowBytes) * size_t(area.rows), 0xA5);
                    const int32_t size[2] = {area.rows, area.columns};
                    ASSERT_EQ(readLayerPixels(&rig.context, &rig.document.layer(0).desc, &area.rect, size,
                                              buffer.data(), rowBytes, bpc),
                              kHostNoErr);

                    const bool level =
                        area.rect.width() == area.columns && area.rect.height() == area.rows && depth == bpc * 8;
                    const bool hasT = std::string(order).find('t') != std::string::npos;
                    const size_t reads = 3 + (hasT || mask ? 1 : 0);
                    EXPECT_EQ(rig.host.log().count("ports.readLevel"), level ? reads : 0u);
                    EXPECT_EQ(rig.host.log().count("ports.readScaled"), level ? 0u : reads);

                    const Document::Layer &layer = rig.document.layer(0);
                    std::vector<const DocumentChannel *> sources(4, nullptr);
                    for (int16_t type : {kHostChannelRed, kHostChannelGreen, kHostChannelBlue})
                        sources[size_t(planeOf(type))] = rig.document.channel(0, type);
                    sources[3] = hasT ? layer.transparency : (mask ? layer.mask : nullptr);
                    for (int plane = 0; plane < 4; ++plane) {
                        std::vector<uint16_t> expected;
                        if (sources[size_t(plane)])
                            expected =
                                referencePlane(rig, *sources[size_t(plane)], area.rect, area.rows, area.columns, bpc);
                        else
                            expected.assign(size_t(area.rows) * size_t(area.columns), bpc == 2 ? 32768 : 255);
                        size_t wrong = 0;
                        for (int32_t r = 0; r < area.rows; ++r)
                            for (int32_t c = 0; c < area.columns; ++c)
                                wrong += sampleAt(buffer, rowBytes, bpc, r, c, plane)
                                    != expected[size_t(r) * size_t(area.columns) + size_t(c)];
                        EXPECT_EQ(wrong, 0u) << "plane " << plane;
                    }
                    // The row padding is not the host's to write.
                    for (int32_t r = 0; r < area.rows; ++r)
                        EXPECT_EQ(buffer[size_t(r) * size_t(rowBytes) + size_t(rowBytes) - 1], 0xA5);
                    EXPECT_EQ(rig.host.log().offThreadCalls(), 0u);
                }
}

// A layer smaller than the document: the host fills only the part it covers; everything else in
// the area is defined (zero colour), never what the buffer held before.
TEST(ReadLayerPixels, LayerSmallerThanTheDocumentLeavesNoUndefinedPixels)
{
    for (int32_t depth : {8, 16}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        Rig rig(kWidth, kHeight, depth);
        DocumentLayerSpec spec;
        spec.order = "rgbt";
        spec.top = 2;
        spec.left = 3;
        rig.document.addLayer("small", hostrig::patternImage(3, 2, depth == 16), spec);
        rig.document.setTarget(0, Document::Target::RGB);
        rig.start(0);
        const int32_t bpc = depth / 8, rowBytes = kWidth * 4 * bpc;
        std::vector<uint8_t> buffer(size_t(rowBytes) * kHeight, 0xA5);
        const kv::Rect whole(0, 0, kHeight, kWidth);
        const int32_t size[2] = {kHeight, kWidth};
        ASSERT_EQ(
            readLayerPixels(&rig.context, &rig.document.layer(0).desc, &whole, size, buffer.data(), rowBytes, bpc),
            kHostNoErr);
        const DocumentChannel *red = rig.document.channel(0, kHostChannelRed);
        for (int32_t r = 0; r < kHeight; ++r)
            for (int32_t c = 0; c < kWidth; ++c) {
                const bool inside = r >= 2 && r < 4 && c >= 3 && c < 6;
                EXPECT_EQ(sampleAt(buffer, rowBytes, bpc, r, c, 2), inside ? red->at(r, c) : 0) << r << "," << c;
                if (!inside) {
                    EXPECT_EQ(sampleAt(buffer, rowBytes, bpc, r, c, 3), 0) << r << "," << c;
                }
            }
    }
}

// The document's target mask is the alpha of the target (and output) layer only: another RGB layer
// without transparency reads as opaque, with no host read of the mask.
TEST(ReadLayerPixels, TargetMaskIsNotTheAlphaOfOtherLayers)
{
    Rig rig(kWidth, kHeight, 8);
    DocumentLayerSpec masked;
    masked.mask = true;
    rig.document.addLayer("target", hostrig::patternImage(kWidth, kHeight, false), masked);
    rig.document.addLayer("background", hostrig::patternImage(kWidth, kHeight, false));
    rig.document.setTarget(0, Document::Target::RGB);
    rig.start(0, 1);
    std::vector<uint8_t> buffer(size_t(kWidth) * 4 * kHeight, 0);
    const kv::Rect whole(0, 0, kHeight, kWidth);
    const int32_t size[2] = {kHeight, kWidth};
    ASSERT_EQ(readLayerPixels(&rig.context, rig.context.secondLayer, &whole, size, buffer.data(), kWidth * 4, 1),
              kHostNoErr);
    EXPECT_EQ(rig.host.log().count("ports.read"), 3u);
    for (int32_t r = 0; r < kHeight; ++r)
        for (int32_t c = 0; c < kWidth; ++c)
            EXPECT_EQ(sampleAt(buffer, kWidth * 4, 1, r, c, 3), 255);

    ASSERT_EQ(readLayerPixels(&rig.context, rig.context.outputLayer, &whole, size, buffer.data(), kWidth * 4, 1),
              kHostNoErr);
    EXPECT_EQ(sampleAt(buffer, kWidth * 4, 1, 1, 1, 3), rig.document.layer(0).mask->at(1, 1));
}

struct ReadFailure {
    const char *name;
    size_t failingRead; // 1-based among the layer's reads (list order, then the mask)
    int plane;
};

// The call started over one photo layer with a mask, its colours targeted.
void startMaskedPhoto(Rig &rig, bool deep)
{
    DocumentLayerSpec spec;
    spec.mask = true;
    rig.document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, deep), spec);
    rig.document.setTarget(0, Document::Target::RGB);
    rig.start(0);
}

// A failed channel read returns the host's error and leaves its plane zero, not garbage; the
// other channels are still read.
TEST(ReadLayerPixels, FailedReadReportsTheErrorAndClearsItsPlane)
{
    const ReadFailure failures[] = {{"first_channel", 1, 2}, {"third_channel", 3, 0}, {"mask", 4, 3}};
    for (const ReadFailure &f : failures) {
        for (bool level : {true, false}) {
            SCOPED_TRACE(testing::Message() << f.name << (level ? " level" : " scaled"));
            Rig rig(kWidth, kHeight, 16);
            startMaskedPhoto(rig, true);
            rig.host.ports().failRead(f.failingRead);
            const int32_t rows = level ? kHeight : 3, columns = level ? kWidth : 4, rowBytes = columns * 8;
            std::vector<uint8_t> buffer(size_t(rowBytes) * size_t(rows), 0xA5);
            const kv::Rect whole(0, 0, kHeight, kWidth);
            const int32_t size[2] = {rows, columns};
            EXPECT_EQ(readLayerPixels(&rig.context, rig.context.targetLayer, &whole, size, buffer.data(), rowBytes, 2),
                      kHostErrGeneric);
            EXPECT_EQ(rig.host.log().count("ports.read"), 4u);
            for (int plane = 0; plane < 4; ++plane) {
                size_t zero = 0;
                for (int32_t r = 0; r < rows; ++r)
                    for (int32_t c = 0; c < columns; ++c)
                        zero += sampleAt(buffer, rowBytes, 2, r, c, plane) == 0;
                if (plane == f.plane)
                    EXPECT_EQ(zero, size_t(rows * columns)) << "plane " << plane;
                else
                    EXPECT_LT(zero, size_t(rows * columns)) << "plane " << plane;
            }
        }
    }
}

// Without the channel-port suite no host call is made; the read fills only the opacity and says
// that nothing was read, the write does nothing and says so.
TEST(LayerPixels, WithoutTheSuiteNoHostCallIsMade)
{
    Rig rig(kWidth, kHeight, 8);
    rig.document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, false));
    rig.document.setTarget(0, Document::Target::RGB);
    rig.start(0);
    gChannelPortSuite = nullptr;
    std::vector<uint8_t> buffer(size_t(kWidth) * 4 * kHeight, 0xA5);
    const kv::Rect whole(0, 0, kHeight, kWidth);
    const int32_t size[2] = {kHeight, kWidth};
    EXPECT_EQ(readLayerPixels(&rig.context, rig.context.targetLayer, &whole, size, buffer.data(), kWidth * 4, 1),
              kHostErrMissingSuite);
    EXPECT_EQ(sampleAt(buffer, kWidth * 4, 1, 2, 3, 3), 255);
    EXPECT_EQ(writeLayerPixels(&rig.context, rig.context.outputLayer, &whole, buffer.data(), kWidth * 4, 1),
              kHostErrMissingSuite);
    EXPECT_EQ(rig.host.log().count("ports."), 0u);
}

struct WriteCase {
    const char *name;
    const char *order;
    bool mask;
    size_t writes; // host writes expected
    bool maskWritten;
};

// Read, change, write back: every colour channel gets its own plane by type, the alpha goes to
// the transparency or else the mask, the unrelated channel, the other layer and everything outside
// the rectangle stay byte for byte.
TEST(WriteLayerPixels, ReadChangeWriteBackTouchesOnlyTheLayersChannelsInTheRectangle)
{
    const WriteCase cases[] = {
        {"rgb_mask", "rgb", true, 4, true},    {"rgb_no_mask", "rgb", false, 3, false},
        {"rgbt_mask", "rgbt", true, 4, false}, {"rxgb_mask", "rxgb", true, 4, true},
        {"trgb", "trgb", false, 4, false},     {"bxgxr_mask", "bxgxr", true, 4, true},
    };
    for (int32_t depth : {8, 16})
        for (const WriteCase &w : cases) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << w.name);
            Rig rig(kWidth, kHeight, depth);
            DocumentLayerSpec spec;
            spec.order = w.order;
            spec.mask = w.mask;
            rig.document.addLayer("other", hostrig::patternImage(kWidth, kHeight, depth == 16));
            const int target =
                rig.document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, depth == 16), spec);
            rig.document.setTarget(target, Document::Target::RGB);
            rig.start(target);
            const int32_t bpc = depth / 8;
            const kv::Rect rect(1, 2, 5, 7);
            const int32_t rows = rect.height(), columns = rect.width(), rowBytes = columns * 4 * bpc;
            std::vector<uint8_t> buffer(size_t(rowBytes) * size_t(rows), 0);
            const int32_t size[2] = {rows, columns};
            ASSERT_EQ(readLayerPixels(&rig.context, rig.context.targetLayer, &rect, size, buffer.data(), rowBytes, bpc),
                      kHostNoErr);

            // Unchanged write-back: the document is byte for byte what it was.
            const std::vector<uint16_t> before = rig.document.snapshot();
            ASSERT_EQ(writeLayerPixels(&rig.context, rig.context.outputLayer, &rect, buffer.data(), rowBytes, bpc),
                      kHostNoErr);
            EXPECT_EQ(rig.host.log().count("ports.write"), w.writes);
            EXPECT_TRUE(rig.document.snapshot() == before);

            // Changed planes: each plane k becomes full - value - k, so planes are told apart.
            const uint16_t full = Document::fullScale(depth);
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < columns; ++c)
                    for (int plane = 0; plane < 4; ++plane)
                        setSample(buffer, rowBytes, bpc, r, c, plane,
                                  uint16_t(std::max(0, full - sampleAt(buffer, rowBytes, bpc, r, c, plane) - plane)));
            const Document::Layer layer = rig.document.layer(target);
            std::vector<std::vector<uint16_t>> untouched;
            std::vector<const DocumentChannel *> others;
            for (const DocumentChannel *channel : rig.document.layer(0).composite)
                others.push_back(channel);
            for (const DocumentChannel *channel : layer.composite)
                if (channel->type == kHostChannelOther)
                    others.push_back(channel);
            if (layer.mask && !w.maskWritten)
                others.push_back(layer.mask);
            for (const DocumentChannel *channel : others)
                untouched.push_back(channel->samples);
            std::vector<const DocumentChannel *> written;
            for (const DocumentChannel *channel : layer.composite)
                if (channel->type != kHostChannelOther)
                    written.push_back(channel);
            if (w.maskWritten)
                written.push_back(layer.mask);
            std::vector<std::vector<uint16_t>> outside;
            for (const DocumentChannel *channel : written)
                outside.push_back(channel->samples);

            ASSERT_EQ(writeLayerPixels(&rig.context, rig.context.outputLayer, &rect, buffer.data(), rowBytes, bpc),
                      kHostNoErr);
            for (size_t i = 0; i < others.size(); ++i)
                EXPECT_TRUE(others[i]->samples == untouched[i]) << others[i]->name << " changed";
            for (size_t i = 0; i < written.size(); ++i) {
                const DocumentChannel &channel = *written[i];
                const int plane = channel.type == kHostChannelLayerMask ? 3 : planeOf(channel.type);
                size_t wrong = 0;
                for (int32_t row = 0; row < kHeight; ++row)
                    for (int32_t column = 0; column < kWidth; ++column) {
                        const bool inside = rect.contains(column, row);
                        const size_t index = size_t(row) * kWidth + size_t(column);
                        const uint16_t expected = inside
                            ? sampleAt(buffer, rowBytes, bpc, row - rect.top, column - rect.left, plane)
                            : outside[i][index];
                        wrong += channel.samples[index] != expected;
                    }
                EXPECT_EQ(wrong, 0u) << channel.name;
            }
            EXPECT_EQ(rig.host.ports().overRangeWrites(), 0u);
            EXPECT_EQ(rig.host.log().offThreadCalls(), 0u);
        }
}

// A failed channel write is reported, not passed off as success, and the tile is left as it was
// in every channel: the channels written before the failure are put back, the failed one too (a
// refused write may have written part of it), and none after it is written.
TEST(WriteLayerPixels, FailedWriteLeavesTheTileAsItWas)
{
    for (const int bits : {8, 16})
        for (size_t failing : {1u, 2u, 4u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, write " << failing << " fails");
            Rig rig(kWidth, kHeight, bits);
            startMaskedPhoto(rig, bits == 16);
            const std::vector<const DocumentChannel *> channels = {
                rig.document.channel(0, kHostChannelRed), rig.document.channel(0, kHostChannelGreen),
                rig.document.channel(0, kHostChannelBlue), rig.document.layer(0).mask};
            std::vector<std::vector<uint16_t>> before;
            for (const DocumentChannel *channel : channels)
                before.push_back(channel->samples);
            rig.host.ports().failWrite(failing);
            const int32_t bpc = bits / 8;
            std::vector<uint8_t> buffer(size_t(kWidth) * 4 * size_t(bpc) * kHeight, 7);
            const kv::Rect whole(0, 0, kHeight, kWidth);
            EXPECT_EQ(
                writeLayerPixels(&rig.context, rig.context.outputLayer, &whole, buffer.data(), kWidth * 4 * bpc, bpc),
                kHostErrGeneric);
            for (size_t i = 0; i < channels.size(); ++i)
                EXPECT_TRUE(channels[i]->samples == before[i]) << channels[i]->name << " changed";
        }
}

// A tile the host cannot give back before it is overwritten is not written at all.
TEST(WriteLayerPixels, ATileThatCannotBeReadFirstIsNotWritten)
{
    Rig rig(kWidth, kHeight, 8);
    startMaskedPhoto(rig, false);
    rig.host.ports().failRead(2);
    std::vector<uint8_t> buffer(size_t(kWidth) * 4 * kHeight, 7);
    const kv::Rect whole(0, 0, kHeight, kWidth);
    const std::vector<uint16_t> red = rig.document.channel(0, kHostChannelRed)->samples;
    EXPECT_EQ(writeLayerPixels(&rig.context, rig.context.outputLayer, &whole, buffer.data(), kWidth * 4, 1),
              kHostErrGeneric);
    EXPECT_TRUE(rig.document.channel(0, kHostChannelRed)->samples == red);
    EXPECT_EQ(rig.host.log().count("ports.write"), 2u) << "the first channel, written and put back";
}

// Buffers whose rows would overlap, and depths other than 8 and 16 bits, are refused before any
// host call: the host would write past the buffer.
TEST(LayerPixels, ImpossibleBufferLayoutsAreRefused)
{
    Rig rig(kWidth, kHeight, 8);
    rig.document.addLayer("photo", hostrig::patternImage(kWidth, kHeight, false));
    rig.document.setTarget(0, Document::Target::RGB);
    rig.start(0);
    std::vector<uint8_t> buffer(size_t(kWidth) * 8 * kHeight, 0);
    const kv::Rect whole(0, 0, kHeight, kWidth);
    const int32_t size[2] = {kHeight, kWidth};
    EXPECT_EQ(readLayerPixels(&rig.context, rig.context.targetLayer, &whole, size, buffer.data(), kWidth * 4 - 1, 1),
              kHostErrGeneric);
    EXPECT_EQ(readLayerPixels(&rig.context, rig.context.targetLayer, &whole, size, buffer.data(), -kWidth * 4, 1),
              kHostErrGeneric);
    EXPECT_EQ(readLayerPixels(&rig.context, rig.context.targetLayer, &whole, size, buffer.data(), kWidth * 16, 4),
              kHostErrGeneric);
    EXPECT_EQ(writeLayerPixels(&rig.context, rig.context.outputLayer, &whole, buffer.data(), kWidth * 2, 1),
              kHostErrGeneric);
    EXPECT_EQ(rig.host.log().count("ports."), 0u);
}

} // namespace
