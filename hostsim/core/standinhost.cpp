#include "standinhost.h"

#include "document.h"

#include <cstring>

// Null before a host exists and after the current one is destroyed; a callback arriving then does
// nothing or returns an error.
StandInHost *StandInHost::s_current = nullptr;

// The plug-in reference the host hands the module: it names nothing more than this host.
static HostPluginRef pluginReference()
{
    // The address of a static object is unique in the process and the same on each call, so
    // pluginFileSpecification() can compare it with what the module passes back.
    static char reference;
    return reinterpret_cast<HostPluginRef>(&reference);
}

StandInHost::StandInHost()
{
    s_current = this;
    m_plugins.getPluginFileSpecification = &StandInHost::pluginFileSpecification;
    m_platform.enableWindow = &StandInHost::enableWindow;
    m_platform.activateWindow = &StandInHost::activateWindow;
    m_platform.window = kWindowToken;
    offerChannelPorts(true);
    offerColorSpace(true);
    m_basic.offer(HOST_PLUGINS_SUITE, kHostPluginsSuiteVersion, &m_plugins);
    m_basic.offer(HOST_REGISTRY_SUITE, kHostRegistrySuiteVersion, m_descriptors.registrySuite());
    m_basic.offer(HOST_ACTION_DESCRIPTOR_SUITE, kHostActionDescriptorSuiteVersion, m_descriptors.descriptorSuite());
}

StandInHost::~StandInHost()
{
    // A host constructed later has taken s_current over, and the end of an earlier one must not
    // clear it.
    if (s_current == this)
        s_current = nullptr;
}

void StandInHost::offerChannelPorts(bool offered)
{
    // A null table stands for a withdrawn suite.
    m_basic.offer(HOST_CHANNEL_PORTS_SUITE, kHostChannelPortsSuiteVersion, offered ? m_ports.suite() : nullptr);
}

void StandInHost::offerColorSpace(bool offered)
{
    m_basic.offer(HOST_COLOR_SPACE_SUITE, kHostColorSpaceSuiteVersion, offered ? m_colorSpace.suite() : nullptr);
}

void StandInHost::setWindowGiven(bool given) { m_platform.window = given ? kWindowToken : 0; }

HostErr StandInHost::pluginFileSpecification(HostPluginRef plugin, HostFileSpec *spec)
{
    StandInHost *self = s_current;
    if (!self || !spec || plugin != pluginReference())
        return kHostErrGeneric;
    self->m_log.record("plugins.fileSpecification");
    if (self->m_pathUnterminated) {
        std::memset(spec->path, 'x', sizeof spec->path);
        spec->path[0] = '/';
        return kHostNoErr;
    }
    // The terminator needs a byte too: a buffer of n bytes takes at most n - 1 characters, and a
    // longer path is refused, not cut.
    if (self->m_pluginPath.size() >= sizeof spec->path)
        return kHostErrGeneric;
    std::memcpy(spec->path, self->m_pluginPath.c_str(), self->m_pluginPath.size() + 1);
    return kHostNoErr;
}

void StandInHost::enableWindow(intptr_t window, int32_t enabled)
{
    StandInHost *self = s_current;
    if (!self)
        return;
    self->m_log.record("window.enable", std::to_string(enabled));
    // A wrong window adds an entry, but the call still takes effect and gets its usual entry after
    // it.
    if (window != kWindowToken)
        self->m_windowCalls.push_back("enable of an unknown window");
    self->m_windowEnabled = enabled != 0;
    self->m_windowCalls.push_back(enabled ? "enable" : "disable");
}

void StandInHost::activateWindow(intptr_t window)
{
    StandInHost *self = s_current;
    if (!self)
        return;
    self->m_log.record("window.activate");
    if (window != kWindowToken)
        self->m_windowCalls.push_back("activate of an unknown window");
    self->m_windowCalls.push_back("activate");
}

void StandInHost::progress(int32_t done, int32_t total)
{
    StandInHost *self = s_current;
    if (!self)
        return;
    self->m_log.record("progress", std::to_string(done) + "/" + std::to_string(total));
    self->m_progress.emplace_back(done, total);
}

HostAboutRecord &StandInHost::aboutRecord()
{
    m_about = HostAboutRecord{};
    m_about.platformData = &m_platform;
    m_about.basic = const_cast<HostBasicSuite *>(m_basic.suite());
    m_about.pluginRef = pluginReference();
    return m_about;
}

HostFilterRecord &StandInHost::filterRecord(Document &document, int16_t tileHeight, int16_t tileWidth)
{
    m_record = HostFilterRecord{};
    m_record.recordSize = int32_t(sizeof(HostFilterRecord));
    m_record.version = 1;
    m_record.basic = const_cast<HostBasicSuite *>(m_basic.suite());
    m_record.pluginRef = pluginReference();
    m_record.platformData = &m_platform;
    // Height comes first: a document 640 wide and 480 high gives {480, 640}. The narrowing needs
    // sides of at most 32767.
    m_record.imageSize = HostPoint16{int16_t(document.height()), int16_t(document.width())};
    // The mode is RGB whatever the document; a gray run changes it afterwards through the
    // session's record edit.
    m_record.imageMode = kHostImageModeRGB;
    m_record.depth = int16_t(document.depth());
    m_record.tileHeight = tileHeight;
    m_record.tileWidth = tileWidth;
    m_record.bufferProcs = const_cast<HostBufferProcs *>(m_memory.bufferProcs());
    m_record.handleProcs = const_cast<HostHandleProcs *>(m_memory.handleProcs());
    m_record.progress = &StandInHost::progress;
    m_record.documentInfo = document.descriptor();
    return m_record;
}
