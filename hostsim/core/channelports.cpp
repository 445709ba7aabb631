/*
 * Serves document channels through three plain function pointers that reach their instance by
 * s_current. Each procedure logs the call, lets a planned failure strike, checks its arguments,
 * clips the rectangle, moves the samples and reports the clipped rectangle back through the
 * caller's pointer. The caller's buffer is laid out from the corner of the rectangle it asked for,
 * not of the clipped one. The mutex covers the failure countdowns and the over-range tally, not
 * the samples.
 */
#include "channelports.h"

#include "calllog.h"
#include "document.h"

#include <algorithm>
#include <cstring>
#include <string>

ChannelPorts *ChannelPorts::s_current = nullptr;

namespace {

std::string text(const HostRect &r)
{
    return "(" + std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + ","
        + std::to_string(r.right) + ")";
}

HostRect intersect(const HostRect &a, const HostRect &b)
{
    HostRect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
               std::min(a.right, b.right)};
    // Without an overlap the edges cross: rows 0 to 10 against 20 to 30 give top 20 and bottom 10.
    // Collapsing to an empty rectangle at a's corner gives callers a size of zero, not a negative
    // one.
    if (r.bottom <= r.top || r.right <= r.left)
        r = HostRect{a.top, a.left, a.top, a.left};
    return r;
}

bool planeUsable(const HostPixelMemoryDesc *plane)
{
    // sampleAddress() works in whole bytes, so steps that are not multiples of 8 bits are refused.
    // A column step below the depth would make samples overlap; a larger one is fine, as for
    // interleaved channels.
    return plane && plane->data && (plane->depth == 8 || plane->depth == 16) && plane->bitOffset == 0
        && plane->rowBits % 8 == 0 && plane->colBits % 8 == 0 && plane->colBits >= plane->depth;
}

unsigned char *sampleAddress(const HostPixelMemoryDesc *plane, int32_t row, int32_t column)
{
    // Widened before multiplying, so that large planes do not overflow 32 bits. With rowBits 8000
    // and colBits 64, row 2 and column 3 lie at 2 * 1000 + 3 * 8 = 2024 bytes.
    return static_cast<unsigned char *>(plane->data) + ptrdiff_t(row) * (plane->rowBits / 8)
        + ptrdiff_t(column) * (plane->colBits / 8);
}

void store(const HostPixelMemoryDesc *plane, int32_t row, int32_t column, uint16_t v)
{
    unsigned char *p = sampleAddress(plane, row, column);
    if (plane->depth == 8)
        *p = static_cast<unsigned char>(v);
    else
        std::memcpy(p, &v, 2);
}

uint16_t load(const HostPixelMemoryDesc *plane, int32_t row, int32_t column)
{
    const unsigned char *p = sampleAddress(plane, row, column);
    if (plane->depth == 8)
        return *p;
    uint16_t v;
    // The steps need only be whole bytes, so the address may be odd; memcpy takes any alignment,
    // which reading through a uint16_t pointer would not.
    std::memcpy(&v, p, 2);
    return v;
}

uint16_t convert(uint32_t v, int32_t from, int32_t to)
{
    if (from == to)
        return uint16_t(v);
    // Only the depths 8 and 16 are expected, so differing depths leave just these two directions.
    return from == 16 ? Document::host16To8(v) : Document::host8To16(v);
}

std::string nameOf(const DocumentChannel *channel) { return channel ? channel->name : std::string("?"); }

// The log's detail of a level read or a write: "CHANNEL RECT depth N", from whatever the module
// passed, null pointers too.
std::string detail(const DocumentChannel *channel, const HostRect *rect, const HostPixelMemoryDesc *plane)
{
    return nameOf(channel) + " " + (rect ? text(*rect) : std::string("null")) + " depth "
        + std::to_string(plane ? plane->depth : 0);
}

// Source range [first, last) of destination index d of n along an axis of m source samples
// starting at origin: a box when shrinking, the nearest (covering) sample when enlarging.
void sourceRange(int64_t d, int64_t n, int64_t m, int32_t origin, int32_t &first, int32_t &last)
{
    // Shrinking 10 samples to 4, index 1 covers 10 / 4 = 2 up to 20 / 4 = 5, so samples 2, 3 and
    // 4. Enlarging 2 to 4, index 0 gives 0 and 0, and the check below widens that to one sample.
    // The products are 64-bit because two large extents would overflow an int.
    first = origin + int32_t(d * m / n);
    last = origin + int32_t((d + 1) * m / n);
    if (last <= first)
        last = first + 1;
}

} // namespace

ChannelPorts::ChannelPorts(CallLog &log) : m_log(log)
{
    m_suite.readPixelsFromLevel = &ChannelPorts::readPixelsFromLevel;
    m_suite.writeBasePixels = &ChannelPorts::writeBasePixels;
    m_suite.readScaledPixels = &ChannelPorts::readScaledPixels;
    s_current = this;
}

ChannelPorts::~ChannelPorts()
{
    // Only the instance still in charge clears the pointer; a later one keeps its place.
    if (s_current == this)
        s_current = nullptr;
}

ChannelPorts *ChannelPorts::current() { return s_current; }

void ChannelPorts::failRead(size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readFailure = n;
}

void ChannelPorts::failWrite(size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeFailure = n;
}

size_t ChannelPorts::overRangeWrites() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_overRange;
}

bool ChannelPorts::takeFailure(size_t &countdown)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count of 3 lets two calls pass, fails the third and then rests at 0, which fails nothing.
    // The test for zero comes first because decrementing an unsigned zero would wrap. Both kinds
    // of read share one countdown.
    return countdown > 0 && --countdown == 0;
}

HostErr ChannelPorts::readPixelsFromLevel(HostChannelPort port, int32_t level, HostRect *rect,
                                          const HostPixelMemoryDesc *destination)
{
    ChannelPorts *self = current();
    if (!self)
        return kHostErrGeneric;
    const DocumentChannel *channel = port ? port->channel : nullptr;
    self->m_log.record("ports.readLevel", detail(channel, rect, destination));
    if (self->takeFailure(self->m_readFailure))
        return kHostErrGeneric;
    // This read does not convert, so the depths must match, and level 0 is the only one served.
    if (!channel || !rect || level != 0 || !planeUsable(destination) || destination->depth != channel->depth)
        return kHostErrGeneric;
    // Kept because *rect is overwritten at the end, while the buffer offsets count from the
    // original corner. If the request starts at column -2 and the channel at 0, column 0 lands in
    // buffer column 2 and the two before it stay untouched.
    const HostRect requested = *rect;
    const HostRect clipped = intersect(requested, channel->bounds);
    for (int32_t row = clipped.top; row < clipped.bottom; ++row)
        for (int32_t column = clipped.left; column < clipped.right; ++column)
            store(destination, row - requested.top, column - requested.left, channel->at(row, column));
    *rect = clipped;
    return kHostNoErr;
}

HostErr ChannelPorts::readScaledPixels(HostChannelPort port, HostRect *readRect, const HostScaling *scaling,
                                       const HostPixelMemoryDesc *destination)
{
    ChannelPorts *self = current();
    if (!self)
        return kHostErrGeneric;
    const DocumentChannel *channel = port ? port->channel : nullptr;
    self->m_log.record("ports.readScaled",
                       nameOf(channel) + " "
                           + (scaling ? text(scaling->source) + "->" + text(scaling->destination) : std::string("null"))
                           + " depth " + std::to_string(destination ? destination->depth : 0));
    if (self->takeFailure(self->m_readFailure))
        return kHostErrGeneric;
    if (!channel || !readRect || !scaling || !planeUsable(destination))
        return kHostErrGeneric;
    const HostRect src = scaling->source, dst = scaling->destination;
    const int64_t sh = src.bottom - src.top, sw = src.right - src.left;
    const int64_t dh = dst.bottom - dst.top, dw = dst.right - dst.left;
    // Besides refusing empty areas, this keeps sourceRange() from dividing by zero.
    if (sh <= 0 || sw <= 0 || dh <= 0 || dw <= 0)
        return kHostErrGeneric;
    const HostRect area = *readRect;
    // readRect is in destination coordinates and may be just a part of the scaled picture.
    const HostRect wanted = intersect(area, dst);
    for (int32_t y = wanted.top; y < wanted.bottom; ++y) {
        int32_t y0, y1;
        // The index counts from the whole destination, not from the part asked for, so reading the
        // picture in strips gives the same pixels as reading it at once.
        sourceRange(y - dst.top, dh, sh, src.top, y0, y1);
        // Clipped after the range is worked out, so a box that hangs over the channel's edge
        // averages only the samples that exist and the scale stays the same.
        y0 = std::max(y0, channel->bounds.top);
        y1 = std::min(y1, channel->bounds.bottom);
        for (int32_t x = wanted.left; x < wanted.right; ++x) {
            int32_t x0, x1;
            sourceRange(x - dst.left, dw, sw, src.left, x0, x1);
            x0 = std::max(x0, channel->bounds.left);
            x1 = std::min(x1, channel->bounds.right);
            if (y1 <= y0 || x1 <= x0)
                continue; // nothing of the channel under this pixel
            uint64_t sum = 0;
            for (int32_t sy = y0; sy < y1; ++sy)
                for (int32_t sx = x0; sx < x1; ++sx)
                    sum += channel->at(sy, sx);
            const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            // Adding half the count rounds to the nearest value: a sum of 7 over 2 samples gives
            // (7 + 1) / 2 = 4. The depth is converted only afterwards, so the samples are averaged
            // at their full precision.
            const uint32_t mean = uint32_t((sum + count / 2) / count);
            store(destination, y - area.top, x - area.left, convert(mean, channel->depth, destination->depth));
        }
    }
    *readRect = wanted;
    return kHostNoErr;
}

HostErr ChannelPorts::writeBasePixels(HostChannelPort port, HostRect *rect, const HostPixelMemoryDesc *source)
{
    ChannelPorts *self = current();
    if (!self)
        return kHostErrGeneric;
    DocumentChannel *channel = port ? port->channel : nullptr;
    self->m_log.record("ports.write", detail(channel, rect, source));
    if (self->takeFailure(self->m_writeFailure))
        return kHostErrGeneric;
    // The channel test comes first because it also covers a null port, which the next test reads
    // through.
    if (!channel || !port->writable || !rect || !planeUsable(source) || source->depth != channel->depth)
        return kHostErrGeneric;
    const HostRect requested = *rect;
    const HostRect clipped = intersect(requested, channel->bounds);
    // Tallied locally so that the lock is taken at most once a call, and not at all when no sample
    // is over.
    size_t overRange = 0;
    for (int32_t row = clipped.top; row < clipped.bottom; ++row)
        for (int32_t column = clipped.left; column < clipped.right; ++column) {
            const uint16_t v = load(source, row - requested.top, column - requested.left);
            // In 16-bit channels 32768 is the largest value that is not counted. A higher one is
            // still handed to set() as it came; 8-bit samples are not checked.
            if (channel->depth == 16 && v > 32768)
                ++overRange;
            channel->set(row, column, v);
        }
    if (overRange) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_overRange += overRange;
    }
    *rect = clipped;
    return kHostNoErr;
}
