// A module that breaks a host's rules on purpose, so that the stand-in host's checks are seen to
// catch what they are there for. It carries a valid property list and terminology.
#include "host/pluginresources.h"
#include "host/records/hostrecords.h"

#include <thread>

__attribute__((section(".pipl"), used)) const std::array<uint8_t, kPropertyListBytes> badPropertyList =
    propertyListBytes();
__attribute__((section(".aete"), used)) const std::array<uint8_t, kTerminologyBytes> badTerminology =
    terminologyBytes();

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void *record, intptr_t *,
                                                                  int16_t *result)
{
    if (selector == kHostSelectorAbout) {
        *result = 1; // the about call must leave the result word
    } else if (selector == kHostSelectorPrepare) {
        // Selectors the module does not answer must not call the host.
        auto *filter = static_cast<HostFilterRecord *>(record);
        const void *suite = nullptr;
        filter->basic->acquireSuite(HOST_COLOR_SPACE_SUITE, kHostColorSpaceSuiteVersion, &suite);
        filter->basic->releaseSuite(HOST_COLOR_SPACE_SUITE, kHostColorSpaceSuiteVersion);
    } else if (selector == kHostSelectorStart) {
        auto *filter = static_cast<HostFilterRecord *>(record);
        HostPlatformData *platform = filter->platformData;
        platform->enableWindow(platform->window, 0); // and never again
        const void *suite = nullptr;
        filter->basic->acquireSuite(HOST_CHANNEL_PORTS_SUITE, kHostChannelPortsSuiteVersion, &suite);
        filter->handleProcs->newHandle(16);
        HostBufferID buffer = nullptr;
        filter->bufferProcs->allocate(64, &buffer);
        *result = 0;
    } else if (selector == kHostSelectorContinue) {
        // A host procedure from a thread of the module's own.
        auto *filter = static_cast<HostFilterRecord *>(record);
        std::thread worker([filter] {
            HostHandle h = filter->handleProcs->newHandle(1);
            filter->handleProcs->dispose(h);
        });
        worker.join();
    }
}
