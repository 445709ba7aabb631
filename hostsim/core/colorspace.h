#pragma once

#include "host/records/hostrecords.h"

#include <atomic>
#include <cstddef>

class CallLog;

// The stand-in host's colour-space suite: converts 8-bit colour records to "monitor RGB" either
// unchanged (identity, as an uncalibrated screen) or with red and blue swapped, a visible transform
// so that a test can tell converted pixels from unconverted ones. Every call is logged with its
// thread. One instance at a time is the one the procedure reaches (the latest constructed).
class ColorSpace {
public:
    enum class Mode { Identity, Swap };

    explicit ColorSpace(CallLog &log);
    ~ColorSpace();
    ColorSpace(const ColorSpace &) = delete;
    ColorSpace &operator=(const ColorSpace &) = delete;

    const HostColorSpaceSuite1 *suite() const { return &m_suite; }
    void setMode(Mode mode) { m_mode = mode; }
    // Records converted so far.
    size_t convertedRecords() const { return m_converted; }

private:
    static HostErr convert8ToMonitorRGB(int32_t sourceSpace, void *in, void *out, int16_t count);

    static ColorSpace *s_current;
    CallLog &m_log;
    HostColorSpaceSuite1 m_suite{};
    std::atomic<Mode> m_mode{Mode::Identity};
    std::atomic<size_t> m_converted{0};
};
