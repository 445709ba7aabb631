// The entry point's paths that end before the application run: what the host gets back and what
// the module keeps afterwards (nothing), with the stand-in host's counters.
#include "host/pscontext.h"
#include "hostsim/core/document.h"
#include "hostsim/core/standinhost.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

extern "C" void PluginMain(int16_t selector, void *record, intptr_t *data, int16_t *result);

namespace {

constexpr int16_t kCanary = 0x7A7A;

struct EarlyRow {
    const char *name;
    std::function<void(StandInHost &, HostFilterRecord &)> setUp;
    int16_t result;
};

TEST(PluginMainEarly, EndsWithAnErrorAndLeavesNothingBehind)
{
    // -32768 is what a height of 32768, the first one past 32767, becomes in a signed 16-bit
    // field.
    const EarlyRow rows[] = {
        {"no channel ports", [](StandInHost &h, HostFilterRecord &) { h.basic().refuse(HOST_CHANNEL_PORTS_SUITE); },
         int16_t(kHostErrMissingSuite)},
        {"height over 32767 wraps", [](StandInHost &, HostFilterRecord &r) { r.imageSize.v = -32768; },
         int16_t(kHostErrBadImageSize)},
        {"zero width", [](StandInHost &, HostFilterRecord &r) { r.imageSize.h = 0; }, int16_t(kHostErrBadImageSize)},
        {"exception before the run",
         [](StandInHost &h, HostFilterRecord &) { h.basic().throwOnAcquire(HOST_COLOR_SPACE_SUITE); },
         int16_t(kHostErrOutOfMemory)},
    };
    for (const EarlyRow &row : rows) {
        SCOPED_TRACE(row.name);
        StandInHost host;
        Document document(8, 4, 8);
        document.addLayer("photo", QImage(8, 4, QImage::Format_ARGB32));
        document.setTarget(0, Document::Target::RGB);
        HostFilterRecord &record = host.filterRecord(document);
        // Must follow filterRecord, because two rows overwrite size fields in the finished record.
        row.setUp(host, record);
        int16_t result = kCanary;
        intptr_t data = 0;
        PluginMain(kHostSelectorStart, &record, &data, &result);

        EXPECT_EQ(result, row.result);
        EXPECT_EQ(gBasicSuite, nullptr) << "no suite of a finished call stays reachable";
        EXPECT_EQ(gChannelPortSuite, nullptr);
        EXPECT_TRUE(host.basic().balanced());
        EXPECT_EQ(host.log().count("ports."), 0u);
        EXPECT_EQ(host.memory().liveHandles(), 0u);
        EXPECT_TRUE(host.windowEnabled());
        // Stops here on an empty list, since front() and back() below would be undefined on it.
        ASSERT_FALSE(host.windowCalls().empty());
        EXPECT_EQ(host.windowCalls().front(), "disable");
        EXPECT_EQ(host.windowCalls().back(), "activate");
    }
}

TEST(PluginMainEarly, OtherSelectorsTouchNothing)
{
    StandInHost host;
    Document document(8, 4, 8);
    document.addLayer("photo", QImage(8, 4, QImage::Format_ARGB32));
    HostFilterRecord &record = host.filterRecord(document);
    for (int16_t selector : {1, 2, 4, 5, -1, 99}) {
        int16_t result = kCanary;
        // The data pointer is null, so these selectors have to return without reading or writing
        // through it.
        PluginMain(selector, &record, nullptr, &result);
        EXPECT_EQ(result, kCanary) << selector;
    }
    EXPECT_EQ(host.log().size(), 0u);
    EXPECT_TRUE(host.windowCalls().empty());
    EXPECT_EQ(gBasicSuite, nullptr);
}

} // namespace
