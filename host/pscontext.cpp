#include "pscontext.h"

const HostBasicSuite *gBasicSuite = nullptr;
const HostChannelPortsSuite2 *gChannelPortSuite = nullptr;

const PluginInfo *pluginInfo()
{
    static const PluginInfo info{"Corvane", "1.0", "corvane", "3f6c2a9e-5b1d-4e8a-9c47-d2b1e0a6f853", 2};
    return &info;
}
