#pragma once

#include "host/layerpixels.h"
#include "host/pscontext.h"
#include "host/suiteguard.h"
#include "hostsim/core/document.h"
#include "hostsim/core/standinhost.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// A start call's state as the entry point builds it, over the stand-in host: the host, a document,
// a host context with the pixel callbacks and the host's procedures, and the module-wide suite
// pointers. The channel-port suite is acquired through a SuiteGuard, as the entry point does.
namespace hostrig {

// A colourful image whose channels differ everywhere, with varying alpha; 16-bit files are
// written with values that are not multiples of 257, so 16-bit conversions are exercised.
inline QImage patternImage(int width, int height, bool deep)
{
    QImage image(width, height, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (deep) {
                const auto c = [&](int k) { return uint16_t((x * 4099 + y * 7919 + k * 12345) % 65536); };
                reinterpret_cast<QRgba64 *>(image.scanLine(y))[x] = QRgba64::fromRgba64(c(1), c(2), c(3), c(4));
            } else {
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] =
                    qRgba((x * 37 + y * 11) % 256, (x * 13 + y * 29 + 50) % 256, (x * 7 + y * 53 + 100) % 256,
                          (x * 17 + y * 3 + 20) % 256);
            }
        }
    return image;
}

class Rig {
public:
    explicit Rig(int32_t width, int32_t height, int32_t depth) : document(width, height, depth)
    {
        gBasicSuite = host.basic().suite();
    }
    ~Rig()
    {
        gChannelPortSuite = nullptr;
        ports.reset();
        gBasicSuite = nullptr;
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Fills the context as the entry point does once the layers are chosen.
    void start(int target, int second = -1)
    {
        ports = std::make_unique<SuiteGuard>(gBasicSuite, HOST_CHANNEL_PORTS_SUITE, kHostChannelPortsSuiteVersion);
        gChannelPortSuite = static_cast<const HostChannelPortsSuite2 *>(ports->acquire());
        HostDocumentDesc *doc = document.descriptor();
        context.pluginInfo = pluginInfo();
        context.bytesPerChannel = document.depth() / 8;
        context.imageRows = document.height();
        context.imageColumns = document.width();
        context.tileRows = 256;
        context.tileColumns = 256;
        context.readPixels = &readLayerPixels;
        context.writePixels = &writeLayerPixels;
        context.bufferProcs = host.memory().bufferProcs();
        context.colorSpace = nullptr;
        context.targetLayer = target >= 0 ? &document.layer(target).desc : nullptr;
        context.secondLayer = second >= 0 ? &document.layer(second).desc : nullptr;
        context.layerMask = doc->targetLayerMask;
        synthetic = HostLayerDesc{};
        synthetic.compositeChannels = doc->targetCompositeChannels;
        synthetic.layerMask = doc->targetLayerMask;
        synthetic.name = "Current Layer";
        context.outputLayer = &synthetic;
    }

    StandInHost host;
    Document document;
    PSContext context{};
    HostLayerDesc synthetic{};
    std::unique_ptr<SuiteGuard> ports;
};

// A sample of plane p at (row, column) of an interleaved four-plane buffer.
inline uint16_t sampleAt(const std::vector<uint8_t> &buffer, int32_t rowBytes, int32_t bytesPerChannel, int32_t row,
                         int32_t column, int plane)
{
    const uint8_t *p = buffer.data() + size_t(row) * size_t(rowBytes) + size_t(column) * 4 * size_t(bytesPerChannel)
        + size_t(plane) * size_t(bytesPerChannel);
    if (bytesPerChannel == 1)
        return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void setSample(std::vector<uint8_t> &buffer, int32_t rowBytes, int32_t bytesPerChannel, int32_t row,
                      int32_t column, int plane, uint16_t v)
{
    uint8_t *p = buffer.data() + size_t(row) * size_t(rowBytes) + size_t(column) * 4 * size_t(bytesPerChannel)
        + size_t(plane) * size_t(bytesPerChannel);
    if (bytesPerChannel == 1)
        *p = uint8_t(v);
    else
        std::memcpy(p, &v, 2);
}

} // namespace hostrig
