/*
 * Copies colour records from in to out through a callback that finds its object in s_current, then
 * applies the chosen mode to the copy.
 */
#include "colorspace.h"

#include "calllog.h"

#include <cstring>
#include <string>
#include <utility>

ColorSpace *ColorSpace::s_current = nullptr;

ColorSpace::ColorSpace(CallLog &log) : m_log(log)
{
    m_suite.convert8ToMonitorRGB = &ColorSpace::convert8ToMonitorRGB;
    s_current = this;
}

ColorSpace::~ColorSpace()
{
    if (s_current == this)
        s_current = nullptr;
}

HostErr ColorSpace::convert8ToMonitorRGB(int32_t sourceSpace, void *in, void *out, int16_t count)
{
    ColorSpace *self = s_current;
    if (!self)
        return kHostErrGeneric;
    self->m_log.record("colorspace.convert", std::to_string(count));
    if (sourceSpace != 0 || !in || !out || count < 0)
        return kHostErrGeneric;
    const size_t bytes = size_t(count) * 4;
    // Equal pointers mean conversion in place, and memmove also allows buffers that partly
    // overlap.
    if (in != out)
        std::memmove(out, in, bytes);
    if (self->m_mode == Mode::Swap) {
        // Bytes 1 and 3 of each four-byte record change places: 0, 10, 20, 30 becomes 0, 30, 20,
        // 10.
        auto *records = static_cast<unsigned char *>(out);
        for (size_t i = 0; i < size_t(count); ++i)
            std::swap(records[i * 4 + 1], records[i * 4 + 3]);
    }
    self->m_converted += size_t(count);
    return kHostNoErr;
}
