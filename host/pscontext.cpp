/*
 * Holds the module's constant identity record and its suite pointers, null until set.
 */
#include "pscontext.h"

#include "pluginresources.h"

const HostBasicSuite *gBasicSuite = nullptr;
const HostChannelPortsSuite2 *gChannelPortSuite = nullptr;

const PluginInfo *pluginInfo()
{
    static const PluginInfo info{"Corvane", "1.0", "corvane", kPluginUniqueId, 2};
    return &info;
}
