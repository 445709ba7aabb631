// The host context's product record and the suite guard: every acquired suite is released once,
// on every path out of its scope.
#include "host/pscontext.h"
#include "host/suiteguard.h"
#include "hostsim/core/standinhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

TEST(PluginInfo, ProductRecord)
{
    const PluginInfo *info = pluginInfo();
    EXPECT_STREQ(info->productName, "Corvane");
    EXPECT_STREQ(info->version, "1.0");
    EXPECT_STREQ(info->internalName, "corvane");
    // The parameter tests use this id as the key of the registry entry, so a changed id would no
    // longer find blocks stored under the old one.
    EXPECT_EQ(std::strlen(info->uniqueId), 36u);
    EXPECT_EQ(info->layerMode, 2);
}

TEST(SuiteGuard, ReleasesWhatItAcquiredOnEveryPath)
{
    StandInHost host;
    const HostBasicSuite *basic = host.basic().suite();
    const char *ports = HOST_CHANNEL_PORTS_SUITE;
    {
        SuiteGuard guard(basic, ports, kHostChannelPortsSuiteVersion);
        // Starts as an error so that the check for kHostNoErr proves acquire wrote it; the refused
        // case below starts from kHostNoErr for the same reason.
        HostErr err = kHostErrGeneric;
        EXPECT_EQ(guard.acquire(&err), host.ports().suite());
        EXPECT_EQ(err, kHostNoErr);
        EXPECT_EQ(guard.acquire(), host.ports().suite()) << "held once";
    }
    // Two acquire calls but one suite acquisition: the second returned the pointer the guard
    // already held, so one release balances it.
    EXPECT_EQ(host.basic().acquires(ports, 2), 1);
    EXPECT_EQ(host.basic().releases(ports, 2), 1);

    EXPECT_THROW(
        {
            SuiteGuard guard(basic, ports, kHostChannelPortsSuiteVersion);
            guard.acquire();
            throw std::runtime_error("run failed");
        },
        std::runtime_error);
    // One release from the first scope and one from unwinding the throw make two.
    EXPECT_EQ(host.basic().releases(ports, 2), 2);

    // Refused, wrong version, no basic suite: nothing to release.
    host.basic().refuse(ports);
    {
        SuiteGuard refused(basic, ports, 2);
        HostErr err = kHostNoErr;
        EXPECT_EQ(refused.acquire(&err), nullptr);
        EXPECT_EQ(err, kHostErrMissingSuite);
        SuiteGuard wrongVersion(basic, HOST_COLOR_SPACE_SUITE, 2);
        EXPECT_EQ(wrongVersion.acquire(), nullptr);
        SuiteGuard none(nullptr, ports, 2);
        EXPECT_EQ(none.acquire(&err), nullptr);
        EXPECT_EQ(err, kHostErrMissingSuite);
    }
    EXPECT_TRUE(host.basic().balanced());
    // Still two: the refused guard and the one without a basic suite added none.
    EXPECT_EQ(host.basic().acquires(ports, 2), 2);
    EXPECT_EQ(host.log().offThreadCalls(), 0u);
}

} // namespace
