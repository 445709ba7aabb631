#pragma once

#include "host/records/hostrecords.h"

#include <cstddef>
#include <mutex>

class CallLog;

// The stand-in host's channel-port suite over the channels of its Document: level reads (clipped to
// the channel's area), scaled reads (box average when shrinking, nearest when enlarging, then depth
// conversion) and base writes, exactly as hostrecords.h describes them. Every call is logged with
// its thread; a chosen read or write can be made to fail. One instance at a time is the suite the
// procedures reach (the latest constructed); host thread only, like the real suite.
class ChannelPorts {
public:
    explicit ChannelPorts(CallLog &log);
    ~ChannelPorts();
    ChannelPorts(const ChannelPorts &) = delete;
    ChannelPorts &operator=(const ChannelPorts &) = delete;

    const HostChannelPortsSuite2 *suite() const { return &m_suite; }

    // The n-th read (level or scaled) from now fails with kHostErrGeneric and touches nothing;
    // 1 = the next one, 0 = none.
    void failRead(size_t n);
    // Likewise for the n-th write.
    void failWrite(size_t n);
    // 16-bit samples above full scale (32768) that the module wrote: a module fault.
    size_t overRangeWrites() const;

private:
    static HostErr readPixelsFromLevel(HostChannelPort port, int32_t level, HostRect *rect,
                                       const HostPixelMemoryDesc *destination);
    static HostErr writeBasePixels(HostChannelPort port, HostRect *rect, const HostPixelMemoryDesc *source);
    static HostErr readScaledPixels(HostChannelPort port, HostRect *readRect, const HostScaling *scaling,
                                    const HostPixelMemoryDesc *destination);
    static ChannelPorts *current();
    bool takeFailure(size_t &countdown);

    static ChannelPorts *s_current;
    CallLog &m_log;
    HostChannelPortsSuite2 m_suite{};
    mutable std::mutex m_mutex;
    size_t m_readFailure = 0;
    size_t m_writeFailure = 0;
    size_t m_overRange = 0;
};
