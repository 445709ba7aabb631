// The module's entry point: the host calls PluginMain on its own thread with a selector and the
// record of the call. About shows the about box, start runs the filter, every other selector
// returns at once without touching anything. No exception leaves it.

#include "host/layerchoice.h"
#include "host/layerpixels.h"
#include "host/parameters.h"
#include "host/pscontext.h"
#include "host/suiteguard.h"
#include "host/ui/runapplication.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

// Disables the host's window for the call and enables and activates it again on every path.
class HostWindowLock {
public:
    explicit HostWindowLock(const HostPlatformData *platform) : m_platform(platform)
    {
        if (m_platform && m_platform->window && m_platform->enableWindow)
            m_platform->enableWindow(m_platform->window, 0);
    }
    ~HostWindowLock()
    {
        if (!m_platform || !m_platform->window)
            return;
        if (m_platform->enableWindow)
            m_platform->enableWindow(m_platform->window, 1);
        if (m_platform->activateWindow)
            m_platform->activateWindow(m_platform->window);
    }
    HostWindowLock(const HostWindowLock &) = delete;
    HostWindowLock &operator=(const HostWindowLock &) = delete;

    intptr_t window() const { return m_platform ? m_platform->window : 0; }
    uint64_t nativeWindow() const { return m_platform ? m_platform->nativeWindow : 0; }

private:
    const HostPlatformData *m_platform;
};

// The module-wide suite pointers of one call: set at its start, both cleared at its end, so that
// nothing outside a call can reach a suite of a call that is over.
class CallSuites {
public:
    explicit CallSuites(const HostBasicSuite *basic) { gBasicSuite = basic; }
    ~CallSuites()
    {
        gChannelPortSuite = nullptr;
        gBasicSuite = nullptr;
    }
    CallSuites(const CallSuites &) = delete;
    CallSuites &operator=(const CallSuites &) = delete;
};

// The module file's path through the plug-ins suite; empty on any failure. The host's buffer is
// terminated here whatever the host wrote into it.
std::string pluginPath(const HostBasicSuite *basic, HostPluginRef plugin)
{
    SuiteGuard guard(basic, HOST_PLUGINS_SUITE, kHostPluginsSuiteVersion);
    const auto *plugins = static_cast<const HostPluginsSuite4 *>(guard.acquire());
    if (!plugins || !plugins->getPluginFileSpecification)
        return std::string();
    HostFileSpec spec;
    std::memset(&spec, 0, sizeof spec);
    try {
        if (plugins->getPluginFileSpecification(plugin, &spec) != kHostNoErr)
            return std::string();
    } catch (...) {
        return std::string();
    }
    spec.path[sizeof spec.path - 1] = '\0';
    return std::string(spec.path);
}

int16_t errorCodeOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc &) {
        return int16_t(kHostErrOutOfMemory);
    } catch (...) {
        return int16_t(kHostErrGeneric);
    }
}

void aboutCall(const HostAboutRecord *record, int16_t incomingResult)
{
    HostWindowLock window(record->platformData);
    CallSuites suites(record->basic);
    try {
        const std::string path = pluginPath(record->basic, record->pluginRef);
        PSContext context{};
        context.pluginInfo = pluginInfo();
        context.hostWindow = window.window();
        context.hostNativeWindow = window.nativeWindow();
        context.result = incomingResult;
        context.pluginPath = path.c_str();
        runApplication(&context);
    } catch (...) {
        // An about box that failed to show has nothing to report: the result word is the host's.
    }
}

void startCall(HostFilterRecord *record, int16_t *result)
{
    HostWindowLock window(record->platformData);
    CallSuites suites(record->basic);
    const HostHandleProcs *handles = record->handleProcs;
    PSContext context{};
    context.result = *result;
    StoredParameters parameters;
    try {
        context.pluginInfo = pluginInfo();
        context.hostWindow = window.window();
        context.hostNativeWindow = window.nativeWindow();
        const std::string path = pluginPath(record->basic, record->pluginRef);
        context.pluginPath = path.c_str();

        SuiteGuard ports(record->basic, HOST_CHANNEL_PORTS_SUITE, kHostChannelPortsSuiteVersion);
        gChannelPortSuite = static_cast<const HostChannelPortsSuite2 *>(ports.acquire());
        if (!gChannelPortSuite) {
            // Without the channel ports nothing can be read: a failure, never a success.
            *result = int16_t(kHostErrMissingSuite);
            return;
        }
        SuiteGuard colorSpace(record->basic, HOST_COLOR_SPACE_SUITE, kHostColorSpaceSuiteVersion);
        context.colorSpace = static_cast<const HostColorSpaceSuite1 *>(colorSpace.acquire());

        context.imageRows = record->imageSize.v;
        context.imageColumns = record->imageSize.h;
        if (context.imageRows <= 0 || context.imageColumns <= 0) {
            // A size over 32767 wraps in the record's 16 bits; zero would pass for an about call.
            *result = int16_t(kHostErrBadImageSize);
            return;
        }
        context.tileRows = record->tileHeight;
        context.tileColumns = record->tileWidth;
        context.bufferProcs = record->bufferProcs;
        context.progressProc = record->progress;
        context.readPixels = &readLayerPixels;
        context.writePixels = &writeLayerPixels;

        const HostDocumentDesc *document = record->documentInfo;
        const HostLayerDesc synthetic = currentLayerDescriptor(document);
        const LayerChoice layers = chooseLayers(document, pluginInfo()->layerMode, synthetic);
        context.targetLayer = layers.targetLayer;
        context.secondLayer = layers.secondLayer;
        context.outputLayer = &synthetic;
        // Only RGB of 8 and 16 bits per channel is understood; any other mode or depth leaves 0,
        // which the run treats as an unsuitable document (the help dialog). A host may call a
        // filter its menu has disabled (a recorded action played on another document), and the
        // channels of a gray document read as colours would be solved and written as garbage.
        const bool rgb = record->imageMode == kHostImageModeRGB;
        context.bytesPerChannel = rgb && (record->depth == 8 || record->depth == 16) ? record->depth / 8 : 0;
        context.layerMask = document ? document->targetLayerMask : nullptr;

        try {
            parameters = readParameters(handles, record);
        } catch (...) {
            // Whatever is stored is unknown: the call goes on without a block and leaves it alone.
            parameters = StoredParameters{nullptr, true};
        }
        context.parameters = parameters.block;

        try {
            runApplication(&context);
        } catch (...) {
            context.result = errorCodeOf(std::current_exception());
        }

        ParameterRecording recording = ParameterRecording::Failed;
        try {
            recording = writeParameters(parameters, handles, record);
        } catch (...) {
        }
        // A done filter whose recorded action lacks its block would play back differently from
        // what the user did: the host hears of it as a failure. A cancelled call records nothing
        // the host keeps, and stays cancelled.
        if (recording == ParameterRecording::Failed && context.result == kHostNoErr)
            context.result = int16_t(kHostErrGeneric);
        *result = context.result;
    } catch (...) {
        *result = errorCodeOf(std::current_exception());
    }
    if (parameters.block && handles && handles->dispose)
        handles->dispose(parameters.block);
    gChannelPortSuite = nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void *record, intptr_t *data,
                                                                  int16_t *result)
{
    (void)data;
    if (!record)
        return;
    if (selector == kHostSelectorAbout) {
        aboutCall(static_cast<const HostAboutRecord *>(record), result ? *result : int16_t(0));
    } else if (selector == kHostSelectorStart) {
        int16_t ignored = 0;
        startCall(static_cast<HostFilterRecord *>(record), result ? result : &ignored);
    }
}
