/*
 * Offers the host's optional suites through the basic suite and fills the filter record from the
 * document and the host's own procedure tables. Both suites are on offer from construction;
 * withdrawing one means offering a null pointer under the same name and version.
 */
#include "standinhost.h"

#include "document.h"

StandInHost::StandInHost()
{
    offerChannelPorts(true);
    offerColorSpace(true);
}

void StandInHost::offerChannelPorts(bool offered)
{
    m_basic.offer(HOST_CHANNEL_PORTS_SUITE, kHostChannelPortsSuiteVersion, offered ? m_ports.suite() : nullptr);
}

void StandInHost::offerColorSpace(bool offered)
{
    m_basic.offer(HOST_COLOR_SPACE_SUITE, kHostColorSpaceSuiteVersion, offered ? m_colorSpace.suite() : nullptr);
}

HostFilterRecord &StandInHost::filterRecord(Document &document, int16_t tileHeight, int16_t tileWidth)
{
    // The one record is reused, so a new call overwrites what earlier returned references show.
    m_record = HostFilterRecord{};
    m_record.recordSize = int32_t(sizeof(HostFilterRecord));
    m_record.version = 1;
    m_record.basic = const_cast<HostBasicSuite *>(m_basic.suite());
    // Height goes first: 600 wide by 400 high becomes {400, 600}.
    m_record.imageSize = HostPoint16{int16_t(document.height()), int16_t(document.width())};
    m_record.imageMode = kHostImageModeRGB;
    m_record.depth = int16_t(document.depth());
    m_record.tileHeight = tileHeight;
    m_record.tileWidth = tileWidth;
    m_record.bufferProcs = const_cast<HostBufferProcs *>(m_memory.bufferProcs());
    m_record.handleProcs = const_cast<HostHandleProcs *>(m_memory.handleProcs());
    m_record.documentInfo = document.descriptor();
    return m_record;
}
