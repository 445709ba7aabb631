#include "layerpixels.h"

#include <cstring>
#include <limits>
#include <vector>

namespace {

// The plane a channel type goes to; -1 for channels that are passed over.
int planeOf(int16_t channelType)
{
    switch (channelType) {
    case kHostChannelRed:
        return 2;
    case kHostChannelGreen:
        return 1;
    case kHostChannelBlue:
        return 0;
    case kHostChannelTransparency:
        return 3;
    default:
        return -1;
    }
}

HostPixelMemoryDesc planeDesc(const void *buffer, int plane, int32_t rowBytes, int32_t bytesPerChannel)
{
    HostPixelMemoryDesc desc{};
    desc.data = const_cast<unsigned char *>(static_cast<const unsigned char *>(buffer)) + plane * bytesPerChannel;
    desc.rowBits = rowBytes * 8;
    desc.colBits = bytesPerChannel * 32;
    desc.bitOffset = 0;
    desc.depth = bytesPerChannel * 8;
    return desc;
}

void fillPlane(void *buffer, int plane, int32_t rows, int32_t columns, int32_t rowBytes, int32_t bytesPerChannel,
               uint16_t value)
{
    for (int32_t r = 0; r < rows; ++r) {
        unsigned char *p = static_cast<unsigned char *>(buffer) + ptrdiff_t(r) * rowBytes + plane * bytesPerChannel;
        for (int32_t c = 0; c < columns; ++c, p += 4 * bytesPerChannel) {
            if (bytesPerChannel == 1)
                *p = static_cast<unsigned char>(value);
            else
                std::memcpy(p, &value, 2);
        }
    }
}

bool validLayout(const void *buffer, int32_t columns, int32_t rowBytes, int32_t bytesPerChannel)
{
    if (!buffer || (bytesPerChannel != 1 && bytesPerChannel != 2))
        return false;
    // Rows must not overlap, and the host's bit counts must fit its int32 fields.
    return rowBytes >= int64_t(columns) * 4 * bytesPerChannel && rowBytes <= std::numeric_limits<int32_t>::max() / 8;
}

// One host read of a channel into a plane: a level read when the area is the rectangle at the
// channel's own depth, else a scaled read.
HostErr readChannel(const HostChannelDesc *channel, const kv::Rect &rect, int32_t rows, int32_t columns,
                    const HostPixelMemoryDesc &plane)
{
    if (rect.width() == columns && rect.height() == rows && channel->depth == plane.depth) {
        HostRect area{rect.top, rect.left, rect.bottom, rect.right};
        return gChannelPortSuite->readPixelsFromLevel(channel->port, 0, &area, &plane);
    }
    HostRect readRect{0, 0, rows, columns};
    const HostScaling scaling{HostRect{rect.top, rect.left, rect.bottom, rect.right}, HostRect{0, 0, rows, columns}};
    return gChannelPortSuite->readScaledPixels(channel->port, &readRect, &scaling, &plane);
}

} // namespace

HostErr readLayerPixels(PSContext *context, const HostLayerDesc *layer, const kv::Rect *rect, const int32_t size[2],
                        void *buffer, int32_t rowBytes, int32_t bytesPerChannel)
{
    if (!context || !layer || !rect || !size)
        return kHostErrGeneric;
    const int32_t rows = size[0], columns = size[1];
    if (rows <= 0 || columns <= 0)
        return kHostNoErr;
    if (!validLayout(buffer, columns, rowBytes, bytesPerChannel))
        return kHostErrGeneric;

    HostErr first = gChannelPortSuite ? kHostNoErr : kHostErrMissingSuite;
    bool taken[4] = {false, false, false, false};
    auto read = [&](const HostChannelDesc *channel, int plane) {
        taken[plane] = true;
        fillPlane(buffer, plane, rows, columns, rowBytes, bytesPerChannel, 0);
        if (!gChannelPortSuite)
            return;
        const HostErr err =
            readChannel(channel, *rect, rows, columns, planeDesc(buffer, plane, rowBytes, bytesPerChannel));
        if (err != kHostNoErr) {
            // Whatever the failed call left in the plane is not the layer's.
            fillPlane(buffer, plane, rows, columns, rowBytes, bytesPerChannel, 0);
            if (first == kHostNoErr)
                first = err;
        }
    };

    for (const HostChannelDesc *channel = layer->compositeChannels; channel; channel = channel->next) {
        const int plane = planeOf(channel->channelType);
        if (plane >= 0 && !taken[plane])
            read(channel, plane);
    }
    for (int plane : {2, 1, 0})
        if (!taken[plane])
            fillPlane(buffer, plane, rows, columns, rowBytes, bytesPerChannel, 0);
    if (!taken[3]) {
        // The document's target mask is the alpha of the layer it belongs to, not of any layer.
        const bool maskApplies = context->layerMask && (layer == context->targetLayer || layer == context->outputLayer);
        if (maskApplies)
            read(context->layerMask, 3);
        else
            fillPlane(buffer, 3, rows, columns, rowBytes, bytesPerChannel, bytesPerChannel == 2 ? 32768 : 255);
    }
    return first;
}

HostErr writeLayerPixels(PSContext *context, const HostLayerDesc *layer, const kv::Rect *rect, const void *buffer,
                         int32_t rowBytes, int32_t bytesPerChannel)
{
    if (!context || !layer || !rect)
        return kHostErrGeneric;
    if (!gChannelPortSuite)
        return kHostErrMissingSuite;
    if (!layer->compositeChannels || rect->isEmpty())
        return kHostNoErr;
    if (!validLayout(buffer, rect->width(), rowBytes, bytesPerChannel))
        return kHostErrGeneric;

    // The channels in the order they are written: every colour or transparency channel of the
    // layer, then the mask when there were just the three colours.
    struct Target {
        const HostChannelDesc *channel;
        int plane;
    };
    std::vector<Target> targets;
    for (const HostChannelDesc *channel = layer->compositeChannels; channel; channel = channel->next) {
        const int plane = planeOf(channel->channelType);
        if (plane >= 0)
            targets.push_back(Target{channel, plane});
    }
    if (targets.size() == 3 && context->layerMask)
        targets.push_back(Target{context->layerMask, 3});

    // Each channel's pixels are read before they are overwritten, so that a write the host refuses
    // halfway through the tile can be taken back: the layer never holds a tile whose channels come
    // from two results (new colours over the old matte). Tiles are small; the copy is the tile's
    // own size.
    const int32_t rows = rect->height(), columns = rect->width();
    const int32_t savedRowBytes = columns * 4 * bytesPerChannel;
    std::vector<unsigned char> saved(size_t(rows) * size_t(savedRowBytes));
    const HostRect area{rect->top, rect->left, rect->bottom, rect->right};
    auto put = [&](const Target &target, const void *from, int32_t fromRowBytes) {
        const HostPixelMemoryDesc desc = planeDesc(from, target.plane, fromRowBytes, bytesPerChannel);
        HostRect at = area;
        return target.channel->writePort ? gChannelPortSuite->writeBasePixels(target.channel->writePort, &at, &desc)
                                         : kHostErrGeneric;
    };

    for (size_t i = 0; i < targets.size(); ++i) {
        const Target &target = targets[i];
        const HostErr kept = target.channel->port
            ? readChannel(target.channel, *rect, rows, columns,
                          planeDesc(saved.data(), target.plane, savedRowBytes, bytesPerChannel))
            : kHostErrGeneric;
        const HostErr error = kept == kHostNoErr ? put(target, buffer, rowBytes) : kept;
        if (error != kHostNoErr) {
            // The failed channel too, when its pixels were kept: a refused write may have written
            // part of its rectangle. A channel that cannot be put back is beyond the module's
            // reach; the error tells the host that the tile failed.
            for (size_t back = kept == kHostNoErr ? i + 1 : i; back-- > 0;)
                put(targets[back], saved.data(), savedRowBytes);
            return error;
        }
    }
    return kHostNoErr;
}
