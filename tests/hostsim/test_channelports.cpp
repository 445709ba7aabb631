// The stand-in's channel ports compute what the module receives: clipped level reads, box-averaged
// and nearest-sample scaled reads with depth conversion, checked base writes, injected failures.
#include "hostsim/core/channelports.h"
#include "hostsim/core/document.h"
#include "hostsim/core/standinhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A one-channel document whose red samples are given row by row.
struct Channel {
    Channel(int32_t width, int32_t height, int32_t depth, const std::vector<uint16_t> &values, int32_t top = 0,
            int32_t left = 0)
        : document(width + left, height + top, depth)
    {
        DocumentLayerSpec spec;
        spec.order = "r";
        spec.top = top;
        spec.left = left;
        document.addLayer("layer", QImage(width, height, QImage::Format_ARGB32), spec);
        red = document.channel(0, kHostChannelRed);
        red->samples = values;
    }
    Document document;
    DocumentChannel *red = nullptr;
};

// A packed one-plane buffer of the given depth.
struct Plane {
    Plane(int32_t rowsIn, int32_t columnsIn, int32_t depth, uint16_t fill = 0xEEEE)
        : rows(rowsIn), columns(columnsIn), bytes(depth / 8), data(size_t(rowsIn * columnsIn), fill)
    {
        raw.resize(data.size() * size_t(bytes));
        for (size_t i = 0; i < data.size(); ++i)
            std::memcpy(raw.data() + i * size_t(bytes), &data[i], size_t(bytes));
        desc = HostPixelMemoryDesc{raw.data(), columns * bytes * 8, bytes * 8, 0, depth};
    }
    std::vector<uint16_t> values() const
    {
        std::vector<uint16_t> out(data.size());
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = 0;
            std::memcpy(&out[i], raw.data() + i * size_t(bytes), size_t(bytes));
        }
        return out;
    }
    int32_t rows, columns, bytes;
    std::vector<uint16_t> data;
    std::vector<uint8_t> raw;
    HostPixelMemoryDesc desc;
};

// A scaled read of the channel into a plane of the given depth that covers the destination of
// the scaling; what the plane then holds (its fill where the read left pixels alone).
std::vector<uint16_t> scaledRead(const HostChannelPortsSuite2 *suite, const Channel &c, const HostScaling &scaling,
                                 int32_t depth, uint16_t fill = 0xEEEE)
{
    const HostRect &to = scaling.destination;
    Plane plane(to.bottom - to.top, to.right - to.left, depth, fill);
    HostRect readRect = to;
    EXPECT_EQ(suite->readScaledPixels(c.red->desc.port, &readRect, &scaling, &plane.desc), kHostNoErr);
    return plane.values();
}

TEST(ChannelPorts, ScaledReadsAverageWhenShrinkingAndRepeatWhenEnlarging)
{
    StandInHost host;
    const HostChannelPortsSuite2 *suite = host.ports().suite();
    // 4 x 4 samples 0..15 (8-bit).
    std::vector<uint16_t> values(16);
    for (uint16_t i = 0; i < 16; ++i)
        values[i] = uint16_t(i * 10);
    Channel c(4, 4, 8, values);

    // Box means of {0,10,40,50}, {20,30,60,70}, ... rounded half up.
    const HostScaling shrink{{0, 0, 4, 4}, {0, 0, 2, 2}};
    EXPECT_EQ(scaledRead(suite, c, shrink, 8), (std::vector<uint16_t>{25, 45, 105, 125}));
    const HostScaling row{{0, 0, 1, 4}, {0, 0, 1, 3}}; // columns [0,1) [1,2) [2,4)
    EXPECT_EQ(scaledRead(suite, c, row, 8), (std::vector<uint16_t>{0, 10, 25}));
    const HostScaling enlarge{{1, 1, 2, 3}, {0, 0, 2, 4}};
    EXPECT_EQ(scaledRead(suite, c, enlarge, 8), (std::vector<uint16_t>{50, 50, 60, 60, 50, 50, 60, 60}));
    EXPECT_EQ(host.log().count("ports.readScaled"), 3u);
}

TEST(ChannelPorts, ScaledReadsConvertDepth)
{
    StandInHost host;
    const HostChannelPortsSuite2 *suite = host.ports().suite();
    const Channel deep(4, 1, 16, {0, 16384, 32768, 128});
    EXPECT_EQ(scaledRead(suite, deep, {{0, 0, 1, 4}, {0, 0, 1, 4}}, 8), (std::vector<uint16_t>{0, 128, 255, 1}));
    const Channel shallow(3, 1, 8, {0, 1, 255});
    EXPECT_EQ(scaledRead(suite, shallow, {{0, 0, 1, 3}, {0, 0, 1, 3}}, 16), (std::vector<uint16_t>{0, 129, 32768}));
}

// Reads clip to the channel's area: a level read fills only the covered part and says which; a
// scaled read leaves destination pixels with nothing of the channel under them.
TEST(ChannelPorts, ReadsClipToTheChannelsArea)
{
    StandInHost host;
    const HostChannelPortsSuite2 *suite = host.ports().suite();
    Channel c(2, 2, 8, {1, 2, 3, 4}, 1, 1); // samples at rows 1..2, columns 1..2 of a 3 x 3 document
    Plane level(3, 3, 8, 99);
    HostRect rect{0, 0, 3, 3};
    ASSERT_EQ(suite->readPixelsFromLevel(c.red->desc.port, 0, &rect, &level.desc), kHostNoErr);
    EXPECT_EQ(level.values(), (std::vector<uint16_t>{99, 99, 99, 99, 1, 2, 99, 3, 4}));
    EXPECT_EQ(rect.top, 1);
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.bottom, 3);
    EXPECT_EQ(rect.right, 3);

    const HostScaling identity{{0, 0, 3, 3}, {0, 0, 3, 3}};
    EXPECT_EQ(scaledRead(suite, c, identity, 8, 99), (std::vector<uint16_t>{99, 99, 99, 99, 1, 2, 99, 3, 4}));
}

// What the host refuses: another level, a level read or write at another depth, a write through a
// read port; and injected failures, which touch nothing.
TEST(ChannelPorts, RefusalsAndInjectedFailures)
{
    StandInHost host;
    const HostChannelPortsSuite2 *suite = host.ports().suite();
    Channel c(2, 1, 16, {5, 6});
    Plane deep(1, 2, 16, 7);
    Plane shallow(1, 2, 8, 7);
    HostRect rect{0, 0, 1, 2};
    EXPECT_NE(suite->readPixelsFromLevel(c.red->desc.port, 1, &rect, &deep.desc), kHostNoErr);
    EXPECT_NE(suite->readPixelsFromLevel(c.red->desc.port, 0, &rect, &shallow.desc), kHostNoErr);
    EXPECT_NE(suite->writeBasePixels(c.red->desc.writePort, &rect, &shallow.desc), kHostNoErr);
    EXPECT_NE(suite->writeBasePixels(c.red->desc.port, &rect, &deep.desc), kHostNoErr);
    EXPECT_EQ(c.red->samples, (std::vector<uint16_t>{5, 6}));

    host.ports().failWrite(2);
    EXPECT_EQ(suite->writeBasePixels(c.red->desc.writePort, &rect, &deep.desc), kHostNoErr);
    EXPECT_EQ(c.red->samples, (std::vector<uint16_t>{7, 7}));
    Plane other(1, 2, 16, 9);
    EXPECT_EQ(suite->writeBasePixels(c.red->desc.writePort, &rect, &other.desc), kHostErrGeneric);
    EXPECT_EQ(c.red->samples, (std::vector<uint16_t>{7, 7}));

    host.ports().failRead(1);
    Plane target(1, 2, 16, 1);
    EXPECT_EQ(suite->readPixelsFromLevel(c.red->desc.port, 0, &rect, &target.desc), kHostErrGeneric);
    EXPECT_EQ(target.values(), (std::vector<uint16_t>{1, 1}));

    Plane over(1, 2, 16, 40000);
    EXPECT_EQ(suite->writeBasePixels(c.red->desc.writePort, &rect, &over.desc), kHostNoErr);
    EXPECT_EQ(host.ports().overRangeWrites(), 2u);
}

} // namespace
