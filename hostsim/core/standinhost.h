#pragma once

#include "basicsuite.h"
#include "calllog.h"
#include "channelports.h"
#include "colorspace.h"
#include "descriptors.h"
#include "hostmemory.h"

#include "host/records/hostrecords.h"

#include <string>
#include <vector>

class Document;

// The stand-in host's core: its call log, memory procedures, basic suite, channel ports, colour
// space, descriptors, plug-ins suite and main window, wired together as one host, and the records
// of an about or start call. The thread that constructs it is the host's thread. One at a time;
// the stand-in knows the module only through hostrecords.h.
class StandInHost {
public:
    StandInHost();
    ~StandInHost();
    StandInHost(const StandInHost &) = delete;
    StandInHost &operator=(const StandInHost &) = delete;

    CallLog &log() { return m_log; }
    HostMemory &memory() { return m_memory; }
    BasicSuite &basic() { return m_basic; }
    ChannelPorts &ports() { return m_ports; }
    ColorSpace &colorSpace() { return m_colorSpace; }
    Descriptors &descriptors() { return m_descriptors; }

    // Offers or withdraws the optional suites.
    void offerChannelPorts(bool offered);
    void offerColorSpace(bool offered);

    // The module file's path the plug-ins suite reports. Unterminated: the suite fills the whole
    // path buffer without a terminator, as a careless host may.
    void setPluginPath(const std::string &path) { m_pluginPath = path; }
    void setPathUnterminated(bool unterminated) { m_pathUnterminated = unterminated; }

    // The host's main window: a token the module disables during a call and enables and
    // activates again at its end. withWindow false: the host gives no window (0).
    void setWindowGiven(bool given);
    // The window's native id the module parents its windows to (an X11 window); 0: none.
    void setNativeWindow(uint64_t id) { m_platform.nativeWindow = id; }
    uint64_t nativeWindow() const { return m_platform.nativeWindow; }
    bool windowEnabled() const { return m_windowEnabled; }
    // The window calls in order: "disable", "enable", "activate".
    const std::vector<std::string> &windowCalls() const { return m_windowCalls; }
    void clearWindowCalls() { m_windowCalls.clear(); }
    // Progress calls (done, total) in order.
    const std::vector<std::pair<int32_t, int32_t>> &progressCalls() const { return m_progress; }

    // The record of an about call.
    HostAboutRecord &aboutRecord();
    // The record of a start call over the document with the given tile size.
    HostFilterRecord &filterRecord(Document &document, int16_t tileHeight = 256, int16_t tileWidth = 256);

    static constexpr intptr_t kWindowToken = 0x5743;

private:
    static HostErr pluginFileSpecification(HostPluginRef plugin, HostFileSpec *spec);
    static void enableWindow(intptr_t window, int32_t enabled);
    static void activateWindow(intptr_t window);
    static void progress(int32_t done, int32_t total);
    static StandInHost *s_current;

    CallLog m_log;
    HostMemory m_memory{m_log};
    BasicSuite m_basic{m_log};
    ChannelPorts m_ports{m_log};
    ColorSpace m_colorSpace{m_log};
    Descriptors m_descriptors{m_log, m_memory};
    HostPluginsSuite4 m_plugins{};
    HostPlatformData m_platform{};
    HostAboutRecord m_about{};
    HostFilterRecord m_record{};
    std::string m_pluginPath;
    bool m_pathUnterminated = false;
    bool m_windowEnabled = true;
    std::vector<std::string> m_windowCalls;
    std::vector<std::pair<int32_t, int32_t>> m_progress;
};
