#pragma once

#include "host/records/hostrecords.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CallLog;
class HostMemory;

// One item of a descriptor: a key, a type code and exact bytes.
struct DescriptorItem {
    uint32_t key = 0;
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};
using DescriptorItems = std::vector<DescriptorItem>;

// The stand-in host's descriptors: the descriptor registry (persistent entries kept as files in a
// state folder, so they survive calls and processes), the action-descriptor suite, and the
// scripting procedures of a call (the played action's descriptor is read, the recorded one
// written). Descriptors and tokens are counted: after a call none the module made may be left.
// Every call is logged with its thread. One instance at a time is the one the procedures reach
// (the latest constructed); host thread only.
class Descriptors {
public:
    static constexpr uint32_t kTypeData = hostFourCC("data");
    static constexpr uint32_t kTypeText = hostFourCC("TEXT");

    Descriptors(CallLog &log, HostMemory &memory);
    ~Descriptors();
    Descriptors(const Descriptors &) = delete;
    Descriptors &operator=(const Descriptors &) = delete;

    const HostRegistrySuite1 *registrySuite() const { return &m_registry; }
    const HostActionDescriptorSuite2 *descriptorSuite() const { return &m_descriptors; }

    // Persistent registry entries live in <folder>/registry; empty: in memory only.
    void setStateFolder(const QString &folder);
    // The registry's entry under a key, or nothing.
    std::optional<DescriptorItems> registryEntry(const std::string &key) const;
    // Stores an entry as the module would (persistent), e.g. to seed a block.
    bool setRegistryEntry(const std::string &key, const DescriptorItems &items);

    // The descriptor parameters of a call: a played action (items, or none) and recording on or
    // off. The played descriptor becomes a host handle the module reads and disposes of.
    HostDescriptorParameters *beginCall(const std::optional<DescriptorItems> &played, bool record);
    // Takes back what the module recorded (nothing when it closed no recording) and disposes of
    // the call's descriptor handle, whichever it is.
    std::optional<DescriptorItems> endCall();

    // Descriptors and read or write tokens alive (made or got but not freed or closed).
    size_t liveDescriptors() const { return m_live.size(); }
    size_t liveTokens() const { return m_readTokens.size() + m_writeTokens.size(); }

    // Fault injection: getData fails; getText fails.
    void failGetData(bool fail) { m_failGetData = fail; }
    void failGetText(bool fail) { m_failGetText = fail; }

    // Host-private serialisation of a descriptor (also the action file format).
    static std::vector<uint8_t> serialize(const DescriptorItems &items);
    static std::optional<DescriptorItems> deserialize(const std::vector<uint8_t> &bytes);
    static bool saveFile(const QString &path, const DescriptorItems &items);
    static std::optional<DescriptorItems> loadFile(const QString &path);
    // The bytes of an item, or nothing.
    static std::optional<std::vector<uint8_t>> item(const DescriptorItems &items, uint32_t key);

private:
    static HostErr registerDescriptor(const char *key, HostActionDescriptor descriptor, uint8_t persistent);
    static HostErr getDescriptor(const char *key, HostActionDescriptor *descriptor);
    static HostErr make(HostActionDescriptor *descriptor);
    static HostErr free(HostActionDescriptor descriptor);
    static HostErr erase(HostActionDescriptor descriptor, uint32_t key);
    static HostErr putData(HostActionDescriptor descriptor, uint32_t key, int32_t length, const void *bytes);
    static HostErr getDataLength(HostActionDescriptor descriptor, uint32_t key, int32_t *length);
    static HostErr getData(HostActionDescriptor descriptor, uint32_t key, void *bytes);
    static HostReadToken readOpen(HostHandle descriptor, const uint32_t *keys);
    static HostErr16 readClose(HostReadToken token);
    static uint8_t readGetKey(HostReadToken token, uint32_t *key, uint32_t *type, int32_t *flags);
    static HostErr16 readGetText(HostReadToken token, HostHandle *text);
    static HostWriteToken writeOpen();
    static HostErr16 writeClose(HostWriteToken token, HostHandle *descriptor);
    static HostErr16 writePutText(HostWriteToken token, uint32_t key, HostHandle text);
    static Descriptors *current();

    HostActionDescriptor newDescriptor(DescriptorItems items);
    bool isLive(HostActionDescriptor descriptor) const { return m_live.count(descriptor) != 0; }
    HostHandle handleOf(const std::vector<uint8_t> &bytes) const;
    std::optional<std::vector<uint8_t>> bytesOf(HostHandle handle) const;
    QString registryPath(const std::string &key) const;

    static Descriptors *s_current;
    CallLog &m_log;
    HostMemory &m_memory;
    HostRegistrySuite1 m_registry{};
    HostActionDescriptorSuite2 m_descriptors{};
    HostReadDescriptorProcs m_readProcs{};
    HostWriteDescriptorProcs m_writeProcs{};
    HostDescriptorParameters m_parameters{};
    QString m_stateFolder;
    std::map<std::string, DescriptorItems> m_memoryEntries;
    std::set<HostActionDescriptor> m_live;
    std::set<HostReadToken> m_readTokens;
    std::set<HostWriteToken> m_writeTokens;
    bool m_recorded = false; // the module closed a recording in this call
    bool m_failGetData = false;
    bool m_failGetText = false;
};
