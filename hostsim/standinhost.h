#pragma once

#include "basicsuite.h"
#include "calllog.h"
#include "channelports.h"
#include "colorspace.h"
#include "hostmemory.h"

#include "host/records/hostrecords.h"

class Document;

// The stand-in host's core: its call log, memory procedures, basic suite, channel ports and colour
// space, wired together as one host, and the filter record of a call over a document. The thread
// that constructs it is the host's thread. One at a time; the stand-in knows the module only
// through hostrecords.h.
class StandInHost {
public:
    StandInHost();
    StandInHost(const StandInHost &) = delete;
    StandInHost &operator=(const StandInHost &) = delete;

    CallLog &log() { return m_log; }
    HostMemory &memory() { return m_memory; }
    BasicSuite &basic() { return m_basic; }
    ChannelPorts &ports() { return m_ports; }
    ColorSpace &colorSpace() { return m_colorSpace; }

    // Offers or withdraws the optional suites.
    void offerChannelPorts(bool offered);
    void offerColorSpace(bool offered);

    // The record of a start call over the document with the given tile size.
    HostFilterRecord &filterRecord(Document &document, int16_t tileHeight = 256, int16_t tileWidth = 256);

private:
    CallLog m_log;
    HostMemory m_memory{m_log};
    BasicSuite m_basic{m_log};
    ChannelPorts m_ports{m_log};
    ColorSpace m_colorSpace{m_log};
    HostFilterRecord m_record{};
};
