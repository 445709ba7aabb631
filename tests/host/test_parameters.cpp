// The parameter block with the stand-in host's registry and scripting descriptor: which block a
// call reads, what it stores again, and that every handle and descriptor the module touched is
// given back, also when the host's calls fail.
#include "host/parameters.h"
#include "host/pscontext.h"
#include "hostsim/core/standinhost.h"

#include "support/casename.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::string; // exact bytes, NULs included
using namespace std::string_literals;

std::vector<uint8_t> toVector(const Bytes &b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Registry blocks are stored as data and played ones as text, under the same key. The item type
// decides which injected fault hits a block: failGetData hits the registry's, failGetText the
// played one's.
DescriptorItem dataItem(const Bytes &b) { return DescriptorItem{kParametersKey, Descriptors::kTypeData, toVector(b)}; }
DescriptorItem textItem(const Bytes &b) { return DescriptorItem{kParametersKey, Descriptors::kTypeText, toVector(b)}; }

class Parameters : public ::testing::Test {
protected:
    // The module finds its host through the global gBasicSuite, so it has to point at this
    // fixture's host before a test calls readParameters or writeParameters. The destructor body
    // clears it before the host member is destroyed, so no pointer to this host is left for the
    // next test.
    Parameters() { gBasicSuite = host.basic().suite(); }
    ~Parameters() override { gBasicSuite = nullptr; }

    const HostHandleProcs *handles() { return host.memory().handleProcs(); }

    // The caller owns the returned handle and has to dispose of it. Filling a non-empty block
    // takes one handle lock, so tests arm failHandleLock after this call; armed earlier, the fault
    // would hit this lock and not the module's.
    HostHandle makeBlock(const Bytes &b)
    {
        HostHandle h = handles()->newHandle(int32_t(b.size()));
        if (!b.empty()) {
            std::memcpy(handles()->lock(h, 0), b.data(), b.size());
            handles()->unlock(h);
        }
        return h;
    }
    // The handle's bytes, after which it is disposed of.
    Bytes take(HostHandle h)
    {
        const int32_t size = handles()->getSize(h);
        const void *p = handles()->lock(h, 0);
        Bytes b = p && size > 0 ? Bytes(static_cast<const char *>(p), size_t(size)) : Bytes();
        handles()->unlock(h);
        handles()->dispose(h);
        return b;
    }
    void seedRegistry(const DescriptorItems &items)
    {
        host.descriptors().setRegistryEntry(pluginInfo()->uniqueId, items);
    }
    std::optional<DescriptorItems> registry() { return host.descriptors().registryEntry(pluginInfo()->uniqueId); }
    // Everything the host lent the module is back, and every suite released.
    void expectAllReturned()
    {
        // Call this after the test has disposed of its own blocks: they come from the same host
        // memory, so a block still held would count as live here.
        EXPECT_EQ(host.memory().liveHandles(), 0u);
        EXPECT_EQ(host.memory().badCalls(), 0u);
        EXPECT_EQ(host.descriptors().liveDescriptors(), 0u);
        EXPECT_EQ(host.descriptors().liveTokens(), 0u);
        EXPECT_TRUE(host.basic().balanced());
    }

    StandInHost host;
    HostFilterRecord record{};
};

struct ReadRow {
    std::string name;
    std::optional<DescriptorItems> registry;
    // No value means nothing is played; an empty list means a played descriptor without a block.
    // Both leave the registry's block in place.
    std::optional<DescriptorItems> played;
    enum Fault { None, HandleLock, GetData, GetText } fault;
    // No value stands for a null block. A stored block of zero bytes also reads as null, as the
    // RegistryEmptyBlock row shows.
    std::optional<Bytes> expected;
    bool unreadable = false; // the registry's block could not be read
};

void PrintTo(const ReadRow &row, std::ostream *os) { *os << row.name; }

class ReadParameters : public Parameters, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadParameters, ChoosesTheBlockAndGivesEverythingBack)
{
    const ReadRow &row = GetParam();
    if (row.registry)
        seedRegistry(*row.registry);
    record.descriptorParameters = host.descriptors().beginCall(row.played, true);
    if (row.fault == ReadRow::HandleLock)
        host.memory().failHandleLock(1);
    host.descriptors().failGetData(row.fault == ReadRow::GetData);
    host.descriptors().failGetText(row.fault == ReadRow::GetText);

    const StoredParameters stored = readParameters(handles(), &record);
    HostHandle block = stored.block;

    EXPECT_EQ(record.descriptorParameters->descriptor, nullptr) << "the played descriptor is consumed";
    EXPECT_EQ(stored.registryUnreadable, row.unreadable);
    if (row.expected) {
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(take(block), *row.expected);
    } else {
        EXPECT_EQ(block, nullptr);
    }
    expectAllReturned();
}

// Two rows show how the sources combine. With GetData failing and both present, the registry read
// fails, the played text still arrives, and the result is "played" with the flag set. With GetText
// failing, the registry's block stays, giving "registry" with the flag clear.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadParameters,
    ::testing::Values(
        ReadRow{"NothingStored", std::nullopt, std::nullopt, ReadRow::None, std::nullopt},
        ReadRow{"RegistryWithoutBlock", DescriptorItems{}, std::nullopt, ReadRow::None, std::nullopt},
        ReadRow{"RegistryEmptyBlock", DescriptorItems{dataItem("")}, std::nullopt, ReadRow::None, std::nullopt},
        ReadRow{"RegistryBlockWithNuls", DescriptorItems{dataItem("A\0B\0\0"s)}, std::nullopt, ReadRow::None,
                "A\0B\0\0"s},
        ReadRow{"PlayedOnly", std::nullopt, DescriptorItems{textItem("\0play"s)}, ReadRow::None, "\0play"s},
        ReadRow{"PlayedWinsOverRegistry", DescriptorItems{dataItem("registry")}, DescriptorItems{textItem("played")},
                ReadRow::None, "played"s},
        ReadRow{"LastOfTwoPlayedBlocks", std::nullopt, DescriptorItems{textItem("first"), textItem("second")},
                ReadRow::None, "second"s},
        ReadRow{"PlayedEmptyDescriptorKeepsRegistry", DescriptorItems{dataItem("registry")}, DescriptorItems{},
                ReadRow::None, "registry"s},
        ReadRow{"UnreadablePlayedTextKeepsRegistry", DescriptorItems{dataItem("registry")},
                DescriptorItems{textItem("played")}, ReadRow::GetText, "registry"s},
        // A handle the host could not fill holds its uninitialised memory: it must not pass for the block.
        // ... and it is not "nothing stored" either.
        ReadRow{"FailedLockYieldsNoBlock", DescriptorItems{dataItem("registry")}, std::nullopt, ReadRow::HandleLock,
                std::nullopt, true},
        ReadRow{"FailedGetDataYieldsNoBlock", DescriptorItems{dataItem("registry")}, std::nullopt, ReadRow::GetData,
                std::nullopt, true},
        ReadRow{"PlayedBlockDespiteUnreadableRegistry", DescriptorItems{dataItem("registry")},
                DescriptorItems{textItem("played")}, ReadRow::GetData, "played"s, true}),
    CaseName());

TEST_F(Parameters, WriteStoresTheBlockByteForByteInBothPlaces)
{
    // Twelve bytes with NULs at the start, in the middle and at the end. The s suffix keeps all
    // twelve; a copy that stopped at the first NUL would store none, and one that dropped the last
    // byte would fail too.
    const Bytes bytes = "\0\1parM\0\0end\0"s;
    record.descriptorParameters = host.descriptors().beginCall(DescriptorItems{textItem("old action")}, true);
    // A non-zero start value makes the later check for 0 prove that the write itself set the
    // field.
    record.descriptorParameters->recordInfo = 3;
    HostHandle block = makeBlock(bytes);

    EXPECT_EQ(writeParameters({block}, handles(), &record), ParameterRecording::Recorded);
    EXPECT_EQ(record.descriptorParameters->recordInfo, 0);
    const auto recorded = host.descriptors().endCall();
    handles()->dispose(block);

    ASSERT_TRUE(registry());
    EXPECT_EQ(Descriptors::item(*registry(), kParametersKey), toVector(bytes));
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->size(), 1u);
    EXPECT_EQ(recorded->front().type, Descriptors::kTypeText);
    EXPECT_EQ(recorded->front().bytes, toVector(bytes));
    expectAllReturned();
}

TEST_F(Parameters, WriteWithoutBlockStoresAnEmptyEntryAndRecordsNoItem)
{
    // The stale block has to go: a write without a block, and without the unreadable flag,
    // replaces the entry with an empty one. The next read then finds an entry without a block and
    // returns null, as in the RegistryWithoutBlock row.
    seedRegistry({dataItem("stale")});
    record.descriptorParameters = host.descriptors().beginCall(std::nullopt, true);
    EXPECT_EQ(writeParameters({}, handles(), &record), ParameterRecording::Recorded);
    const auto recorded = host.descriptors().endCall();

    ASSERT_TRUE(registry());
    EXPECT_TRUE(registry()->empty());
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->empty());
    expectAllReturned();
}

// A block the module cannot read must not replace the stored one with an empty entry.
TEST_F(Parameters, FailedLockOfTheBlockKeepsTheStoredEntry)
{
    seedRegistry({dataItem("kept")});
    record.descriptorParameters = host.descriptors().beginCall(std::nullopt, true);
    HostHandle block = makeBlock("new");
    // Lock 1 is the module's own, which gets the bytes for the registry. The fault is spent there,
    // so the host's later lock for the action's text succeeds and the two places end up different:
    // "kept" in the registry, "new" in the action.
    host.memory().failHandleLock(1);

    EXPECT_EQ(writeParameters({block}, handles(), &record), ParameterRecording::Recorded);
    const auto recorded = host.descriptors().endCall();
    handles()->dispose(block);

    ASSERT_TRUE(registry());
    EXPECT_EQ(Descriptors::item(*registry(), kParametersKey), toVector("kept"));
    ASSERT_TRUE(recorded) << "the action is still recorded: the host copies the text itself";
    EXPECT_EQ(Descriptors::item(*recorded, kParametersKey), toVector("new"));
    expectAllReturned();
}

// A call whose stored block could not be read goes on without one; its end leaves the entry for
// the next call, which reads it whole.
TEST_F(Parameters, UnreadableBlockStaysStoredForTheNextCall)
{
    const Bytes bytes = "\0kept\0"s;
    for (const ReadRow::Fault fault : {ReadRow::HandleLock, ReadRow::GetData}) {
        SCOPED_TRACE(fault == ReadRow::HandleLock ? "handle lock" : "get data");
        seedRegistry({dataItem(bytes)});
        record.descriptorParameters = host.descriptors().beginCall(std::nullopt, true);
        // Each pass arms one fault. The lock fault is a countdown that the failed read uses up,
        // while failGetData stays on until it is switched off, which has to happen before the
        // second read.
        host.memory().failHandleLock(fault == ReadRow::HandleLock ? 1 : 0);
        host.descriptors().failGetData(fault == ReadRow::GetData);
        const StoredParameters failed = readParameters(handles(), &record);
        host.descriptors().failGetData(false);
        EXPECT_EQ(failed.block, nullptr);
        // The whole result is handed on, not just its null block. Its registryUnreadable flag is
        // what separates this write from one with {}, which would replace the entry with an empty
        // one and lose the stored block.
        EXPECT_EQ(writeParameters(failed, handles(), &record), ParameterRecording::Recorded);
        const auto recorded = host.descriptors().endCall();
        ASSERT_TRUE(recorded);
        EXPECT_TRUE(recorded->empty()) << "the call ran without a block and records none";

        record.descriptorParameters = host.descriptors().beginCall(std::nullopt, true);
        const StoredParameters next = readParameters(handles(), &record);
        ASSERT_NE(next.block, nullptr);
        EXPECT_FALSE(next.registryUnreadable);
        EXPECT_EQ(writeParameters(next, handles(), &record), ParameterRecording::Recorded);
        EXPECT_EQ(Descriptors::item(*host.descriptors().endCall(), kParametersKey), toVector(bytes));
        // writeParameters leaves the block with its caller, so the test still reads and disposes
        // of it here, before the handles are counted.
        EXPECT_EQ(take(next.block), bytes);
        EXPECT_EQ(Descriptors::item(*registry(), kParametersKey), toVector(bytes));
        expectAllReturned();
    }
}

// The host's own locks while it records: the copy of the block's text (the second lock of the
// write, after the module's own) and the recorded descriptor (the third). Either leaves the
// action without the block, which the write reports.
struct RecordingRow {
    std::string name;
    size_t failingLock;
    bool descriptorRecorded;
};

void PrintTo(const RecordingRow &row, std::ostream *os) { *os << row.name; }

class RecordingFailure : public Parameters, public ::testing::WithParamInterface<RecordingRow> {};

TEST_P(RecordingFailure, IsReportedAndKeepsTheRegistry)
{
    const RecordingRow &row = GetParam();
    record.descriptorParameters = host.descriptors().beginCall(std::nullopt, true);
    HostHandle block = makeBlock("block");
    host.memory().failHandleLock(row.failingLock);

    // Failed concerns the action alone. The module's own lock, number 1, succeeds in both rows, so
    // the registry still receives "block".
    EXPECT_EQ(writeParameters({block}, handles(), &record), ParameterRecording::Failed);
    const auto recorded = host.descriptors().endCall();
    handles()->dispose(block);

    EXPECT_EQ(recorded.has_value(), row.descriptorRecorded);
    if (recorded) {
        EXPECT_FALSE(Descriptors::item(*recorded, kParametersKey));
    }
    ASSERT_TRUE(registry());
    EXPECT_EQ(Descriptors::item(*registry(), kParametersKey), toVector("block"));
    expectAllReturned();
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingFailure,
                         ::testing::Values(RecordingRow{"HostCannotCopyTheText", 2, true},
                                           RecordingRow{"HostGivesNoRecordedDescriptor", 3, false}),
                         CaseName());

TEST_F(Parameters, MissingSuitesReadNothingAndWriteNothing)
{
    for (const char *suite : {HOST_REGISTRY_SUITE, HOST_ACTION_DESCRIPTOR_SUITE}) {
        SCOPED_TRACE(suite);
        // Each pass gets its own host, so one suite is missing at a time and the balance and
        // handle counts start afresh.
        StandInHost fresh;
        gBasicSuite = fresh.basic().suite();
        fresh.descriptors().setRegistryEntry(pluginInfo()->uniqueId, {dataItem("stored")});
        fresh.basic().refuse(suite);
        HostFilterRecord r{};
        // A played block is offered as well: with the registry suite alone refused, the read still
        // returns null and does not fall back to the played text.
        r.descriptorParameters = fresh.descriptors().beginCall(DescriptorItems{textItem("played")}, true);
        EXPECT_EQ(readParameters(fresh.memory().handleProcs(), &r).block, nullptr);
        // An empty StoredParameters would normally blank the entry, so finding "stored" afterwards
        // shows the write left it alone. NotRecording sets this case apart from Failed, where the
        // suites were there but a host lock failed.
        EXPECT_EQ(writeParameters({}, fresh.memory().handleProcs(), &r), ParameterRecording::NotRecording);
        EXPECT_FALSE(fresh.descriptors().endCall()) << "nothing recorded";
        EXPECT_EQ(Descriptors::item(*fresh.descriptors().registryEntry(pluginInfo()->uniqueId), kParametersKey),
                  toVector("stored"));
        EXPECT_TRUE(fresh.basic().balanced());
        EXPECT_EQ(fresh.memory().liveHandles(), 0u);
    }
    // The global still points into the last pass's host, which is gone by now, so it has to be
    // cleared before the next call.
    gBasicSuite = nullptr;
    EXPECT_EQ(readParameters(handles(), &record).block, nullptr) << "no basic suite";
}

} // namespace
