/*
 * Keeps descriptors, a registry and scripted read and write sessions behind static callbacks that
 * find their object through s_current. A played action leaves beginCall as a serialised handle,
 * which readOpen parses into a token. A recording gathers items in a write token, and writeClose
 * turns them into a handle that endCall parses again. Descriptors and tokens are raw pointers
 * owned through the m_live, m_readTokens and m_writeTokens sets, so a pointer is looked up there
 * before it is dereferenced. Handles and files share one byte format.
 */
#include "descriptors.h"

#include "calllog.h"
#include "hostmemory.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cctype>
#include <cstring>

// The stand-in's definitions of the host's opaque descriptor and token records.
struct HostDescriptor {
    DescriptorItems items;
};
struct HostReadDesc {
    DescriptorItems items;
    // An empty list lets every item through.
    std::vector<uint32_t> keys;
    size_t next = 0; // the item getKey looks at next
    // SIZE_MAX lies past the end of any item list, so getText fails until getKey has returned an
    // item.
    size_t current = SIZE_MAX; // the item getKey returned last
};
struct HostWriteDesc {
    DescriptorItems items;
};

Descriptors *Descriptors::s_current = nullptr;

Descriptors::Descriptors(CallLog &log, HostMemory &memory) : m_log(log), m_memory(memory)
{
    m_registry.registerDescriptor = &Descriptors::registerDescriptor;
    m_registry.getDescriptor = &Descriptors::getDescriptor;
    m_descriptors.make = &Descriptors::make;
    m_descriptors.free = &Descriptors::free;
    m_descriptors.erase = &Descriptors::erase;
    m_descriptors.putData = &Descriptors::putData;
    m_descriptors.getDataLength = &Descriptors::getDataLength;
    m_descriptors.getData = &Descriptors::getData;
    m_readProcs.open = &Descriptors::readOpen;
    m_readProcs.close = &Descriptors::readClose;
    m_readProcs.getKey = &Descriptors::readGetKey;
    m_readProcs.getText = &Descriptors::readGetText;
    m_writeProcs.open = &Descriptors::writeOpen;
    m_writeProcs.close = &Descriptors::writeClose;
    m_writeProcs.putText = &Descriptors::writePutText;
    s_current = this;
}

// Gives up s_current only while this object still holds it, so destroying an older instance leaves
// a newer one reachable. Descriptors and tokens still in the sets are deleted here, which makes
// pointers to them invalid afterwards.
Descriptors::~Descriptors()
{
    if (s_current == this)
        s_current = nullptr;
    for (HostActionDescriptor d : m_live)
        delete d;
    for (HostReadToken t : m_readTokens)
        delete t;
    for (HostWriteToken t : m_writeTokens)
        delete t;
}

Descriptors *Descriptors::current() { return s_current; }

void Descriptors::setStateFolder(const QString &folder) { m_stateFolder = folder; }

// The key a.b gives a_2eb.desc. The underscore is itself spelled _5f, so two different keys cannot
// produce the same name.
QString Descriptors::registryPath(const std::string &key) const
{
    // Keys are the modules' identifiers; anything but letters, digits and '-' is spelled in hex.
    QString name;
    // Reading each byte as unsigned char matters for values above 127, because isalnum does not
    // accept negative ones.
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '-')
            name += QLatin1Char(char(c));
        else
            name += QStringLiteral("_%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    }
    return m_stateFolder + QStringLiteral("/registry/") + name + QStringLiteral(".desc");
}

// With a state folder set, only the files are consulted here, while getDescriptor looks in
// m_memoryEntries first. A missing file and a malformed one both give nothing.
std::optional<DescriptorItems> Descriptors::registryEntry(const std::string &key) const
{
    if (m_stateFolder.isEmpty()) {
        auto it = m_memoryEntries.find(key);
        if (it == m_memoryEntries.end())
            return std::nullopt;
        return it->second;
    }
    return loadFile(registryPath(key));
}

bool Descriptors::setRegistryEntry(const std::string &key, const DescriptorItems &items)
{
    if (m_stateFolder.isEmpty()) {
        m_memoryEntries[key] = items;
        return true;
    }
    // The folder has to exist before QSaveFile can open a file in it; if it cannot be made,
    // saveFile reports the failure.
    QDir().mkpath(m_stateFolder + QStringLiteral("/registry"));
    return saveFile(registryPath(key), items);
}

// ---- serialisation: "CVD1", count, then per item key, type, length, bytes (little-endian) ----

namespace {
// Lowest byte first, whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
// Moves at forward by 4 on success and leaves it alone on failure, so calls chained with || read
// consecutive fields and stop at the first one that is cut short.
bool get32(const std::vector<uint8_t> &in, size_t &at, uint32_t &v)
{
    if (in.size() - at < 4 || at > in.size())
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(in[at + size_t(i)]) << (8 * i);
    at += 4;
    return true;
}
const char kMagic[4] = {'C', 'V', 'D', '1'};
} // namespace

// An empty list takes 8 bytes, the magic and a zero count. One item with 3 bytes of data takes 8 +
// 12 + 3 = 23.
std::vector<uint8_t> Descriptors::serialize(const DescriptorItems &items)
{
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put32(out, uint32_t(items.size()));
    for (const DescriptorItem &item : items) {
        put32(out, item.key);
        put32(out, item.type);
        put32(out, uint32_t(item.bytes.size()));
        out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    }
    return out;
}

// Accepts exactly what serialize produces and gives nothing for any other layout, so a caller
// never receives a partly read list.
std::optional<DescriptorItems> Descriptors::deserialize(const std::vector<uint8_t> &in)
{
    if (in.size() < 8 || std::memcmp(in.data(), kMagic, 4) != 0)
        return std::nullopt;
    size_t at = 4;
    uint32_t count = 0;
    if (!get32(in, at, count))
        return std::nullopt;
    DescriptorItems items;
    // count comes from the input and is not used to reserve memory; an exaggerated count simply
    // runs out of bytes and fails in get32.
    for (uint32_t i = 0; i < count; ++i) {
        DescriptorItem item;
        uint32_t length = 0;
        // at never passes the end of the input, so the subtraction cannot wrap, and a length
        // beyond the remaining bytes is refused before the copy below.
        if (!get32(in, at, item.key) || !get32(in, at, item.type) || !get32(in, at, length) || in.size() - at < length)
            return std::nullopt;
        item.bytes.assign(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + length));
        at += length;
        items.push_back(std::move(item));
    }
    // Bytes left over after the last item make the whole input invalid.
    if (at != in.size())
        return std::nullopt;
    return items;
}

// QSaveFile writes to a temporary file and replaces the target only in commit, so a failed write
// leaves an earlier file under this path as it was.
bool Descriptors::saveFile(const QString &path, const DescriptorItems &items)
{
    const std::vector<uint8_t> bytes = serialize(items);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<DescriptorItems> Descriptors::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    return deserialize(std::vector<uint8_t>(data.begin(), data.end()));
}

// Returns a copy of the first match, whatever its type code. Duplicates are possible, since
// writePutText appends without looking for the key.
std::optional<std::vector<uint8_t>> Descriptors::item(const DescriptorItems &items, uint32_t key)
{
    for (const DescriptorItem &i : items)
        if (i.key == key)
            return i.bytes;
    return std::nullopt;
}

// ---- handles through the host's own handle procedures ----

HostHandle Descriptors::handleOf(const std::vector<uint8_t> &bytes) const
{
    // The new handle belongs to whoever receives it. A null result means that allocation or
    // locking failed, and in the second case the handle has already been disposed of.
    const HostHandleProcs *procs = m_memory.handleProcs();
    HostHandle h = procs->newHandle(int32_t(bytes.size()));
    if (!h)
        return nullptr;
    if (!bytes.empty()) {
        void *p = procs->lock(h, 0);
        if (!p) {
            procs->dispose(h);
            return nullptr;
        }
        std::memcpy(p, bytes.data(), bytes.size());
        procs->unlock(h);
    }
    return h;
}

// Copies the contents out and leaves the handle with its owner. The lock is held only during the
// copy, and a size of zero or less gives an empty vector if the lock succeeds.
std::optional<std::vector<uint8_t>> Descriptors::bytesOf(HostHandle h) const
{
    const HostHandleProcs *procs = m_memory.handleProcs();
    const int32_t size = procs->getSize(h);
    std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0));
    void *p = procs->lock(h, 0);
    if (!p)
        return std::nullopt;
    if (!bytes.empty())
        std::memcpy(bytes.data(), p, bytes.size());
    procs->unlock(h);
    return bytes;
}

// Every descriptor given to the module is created here, because isLive accepts only pointers
// entered in m_live.
HostActionDescriptor Descriptors::newDescriptor(DescriptorItems items)
{
    auto *d = new HostDescriptor{std::move(items)};
    m_live.insert(d);
    return d;
}

// Pairs with endCall, which has to run before the next beginCall: resetting m_parameters forgets
// the handle of the previous call. The returned pointer refers to a member, so its contents last
// only until that reset.
HostDescriptorParameters *Descriptors::beginCall(const std::optional<DescriptorItems> &played, bool record)
{
    m_parameters = HostDescriptorParameters{};
    m_recorded = false;
    m_parameters.version = 1;
    // Null write procedures are how the module sees that recording is off; the read procedures are
    // present even when nothing is played.
    m_parameters.writeProcs = record ? &m_writeProcs : nullptr;
    m_parameters.readProcs = &m_readProcs;
    if (played)
        m_parameters.descriptor = handleOf(serialize(*played));
    return &m_parameters;
}

// The handle in m_parameters may be the played one or one the module put in its place. It counts
// as a recording only if writeClose set m_recorded, so a played action that was merely left there
// is disposed of and not reported.
std::optional<DescriptorItems> Descriptors::endCall()
{
    std::optional<DescriptorItems> recorded;
    if (HostHandle h = m_parameters.descriptor) {
        if (m_recorded) {
            if (auto bytes = bytesOf(h))
                recorded = deserialize(*bytes);
        }
        m_memory.handleProcs()->dispose(h);
        m_parameters.descriptor = nullptr;
    }
    return recorded;
}

// ---- registry suite ----

HostErr Descriptors::registerDescriptor(const char *key, HostActionDescriptor descriptor, uint8_t persistent)
{
    Descriptors *self = current();
    if (!self || !key || !self->isLive(descriptor))
        return kHostErrGeneric;
    self->m_log.record("registry.register", std::string(key) + (persistent ? " persistent" : ""));
    // An entry that is not persistent, or has no folder to go to, stays in memory and hides a file
    // of the same key from getDescriptor.
    if (!persistent || self->m_stateFolder.isEmpty()) {
        self->m_memoryEntries[key] = descriptor->items;
        return kHostNoErr;
    }
    // The memory entry must go first, otherwise getDescriptor would keep returning it instead of
    // the newly saved file.
    self->m_memoryEntries.erase(key);
    return self->setRegistryEntry(key, descriptor->items) ? kHostNoErr : kHostErrGeneric;
}

HostErr Descriptors::getDescriptor(const char *key, HostActionDescriptor *descriptor)
{
    Descriptors *self = current();
    if (!self || !key || !descriptor)
        return kHostErrGeneric;
    self->m_log.record("registry.get", key);
    *descriptor = nullptr;
    // Memory wins over the state folder. A key found in neither place is no error: the call
    // succeeds and leaves the null pointer set above.
    auto it = self->m_memoryEntries.find(key);
    std::optional<DescriptorItems> items;
    if (it != self->m_memoryEntries.end())
        items = it->second;
    else if (!self->m_stateFolder.isEmpty())
        items = loadFile(self->registryPath(key));
    // The caller gets its own copy, so edits do not reach the registry until it is registered
    // again, and it has to release the copy with free.
    if (items)
        *descriptor = self->newDescriptor(std::move(*items));
    return kHostNoErr;
}

// ---- action-descriptor suite ----

HostErr Descriptors::make(HostActionDescriptor *descriptor)
{
    Descriptors *self = current();
    if (!self || !descriptor)
        return kHostErrGeneric;
    self->m_log.record("descriptor.make");
    *descriptor = self->newDescriptor({});
    return kHostNoErr;
}

// Erasing from m_live doubles as the check: a null, unknown or already freed pointer is not in the
// set, so it returns an error and nothing is deleted.
HostErr Descriptors::free(HostActionDescriptor descriptor)
{
    Descriptors *self = current();
    if (!self)
        return kHostErrGeneric;
    self->m_log.record("descriptor.free");
    if (!self->m_live.erase(descriptor))
        return kHostErrGeneric;
    delete descriptor;
    return kHostNoErr;
}

// Removes the first item with the key and returns at once, since erasing invalidates the iterator.
// A key that is not there is an error.
HostErr Descriptors::erase(HostActionDescriptor descriptor, uint32_t key)
{
    Descriptors *self = current();
    if (!self || !self->isLive(descriptor))
        return kHostErrGeneric;
    self->m_log.record("descriptor.erase");
    DescriptorItems &items = descriptor->items;
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->key == key) {
            items.erase(it);
            return kHostNoErr;
        }
    return kHostErrGeneric;
}

// Replacing keeps the item's place in the list, and with it the order getKey would report, but
// sets the type to kTypeData whatever it was. A new key goes to the end. Length 0 stores an empty
// item, and bytes may then be null.
HostErr Descriptors::putData(HostActionDescriptor descriptor, uint32_t key, int32_t length, const void *bytes)
{
    Descriptors *self = current();
    if (!self || !self->isLive(descriptor) || length < 0 || (length > 0 && !bytes))
        return kHostErrGeneric;
    self->m_log.record("descriptor.putData", std::to_string(length));
    DescriptorItem item{key, kTypeData, {}};
    if (length > 0)
        item.bytes.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
    for (DescriptorItem &existing : descriptor->items)
        if (existing.key == key) {
            existing = std::move(item);
            return kHostNoErr;
        }
    descriptor->items.push_back(std::move(item));
    return kHostNoErr;
}

HostErr Descriptors::getDataLength(HostActionDescriptor descriptor, uint32_t key, int32_t *length)
{
    Descriptors *self = current();
    if (!self || !self->isLive(descriptor) || !length)
        return kHostErrGeneric;
    self->m_log.record("descriptor.getDataLength");
    for (const DescriptorItem &i : descriptor->items)
        if (i.key == key) {
            *length = int32_t(i.bytes.size());
            return kHostNoErr;
        }
    return kHostErrGeneric;
}

// No buffer size is passed, so the caller must first ask getDataLength and provide at least that
// many bytes.
HostErr Descriptors::getData(HostActionDescriptor descriptor, uint32_t key, void *bytes)
{
    Descriptors *self = current();
    if (!self || !self->isLive(descriptor) || !bytes)
        return kHostErrGeneric;
    self->m_log.record("descriptor.getData");
    // Tested after logging, so an injected failure still appears in the log.
    if (self->m_failGetData)
        return kHostErrGeneric;
    for (const DescriptorItem &i : descriptor->items)
        if (i.key == key) {
            if (!i.bytes.empty())
                std::memcpy(bytes, i.bytes.data(), i.bytes.size());
            return kHostNoErr;
        }
    return kHostErrGeneric;
}

// ---- scripting procedures ----

HostReadToken Descriptors::readOpen(HostHandle descriptor, const uint32_t *keys)
{
    Descriptors *self = current();
    if (!self || !descriptor)
        return nullptr;
    self->m_log.record("scripting.readOpen");
    auto bytes = self->bytesOf(descriptor);
    auto items = bytes ? deserialize(*bytes) : std::nullopt;
    if (!items)
        return nullptr;
    // The token holds its own copy of the items, so reading does not depend on the handle after
    // this point.
    auto *token = new HostReadDesc{std::move(*items), {}, 0, SIZE_MAX};
    // The key list ends with a zero. A null pointer or an immediate zero leaves keys empty, which
    // asks for everything.
    for (const uint32_t *k = keys; k && *k; ++k)
        token->keys.push_back(*k);
    self->m_readTokens.insert(token);
    return token;
}

HostErr16 Descriptors::readClose(HostReadToken token)
{
    Descriptors *self = current();
    if (!self || !self->m_readTokens.erase(token))
        return HostErr16(kHostErrGeneric);
    self->m_log.record("scripting.readClose");
    delete token;
    return kHostNoErr;
}

// Returns 1 with the next wanted item, or 0 at the end. With items A, B, C and only B wanted, the
// first call skips A and sets current to 1 and next to 2; the second passes over C and returns 0,
// with current still on B.
uint8_t Descriptors::readGetKey(HostReadToken token, uint32_t *key, uint32_t *type, int32_t *flags)
{
    Descriptors *self = current();
    if (!self || !self->m_readTokens.count(token))
        return 0;
    self->m_log.record("scripting.getKey");
    // Only the keys the module asked for, in the descriptor's order.
    while (token->next < token->items.size()) {
        const DescriptorItem &item = token->items[token->next];
        // next moves on before the filter, so a skipped item is not examined again.
        const size_t at = token->next++;
        bool wanted = token->keys.empty();
        for (uint32_t k : token->keys)
            wanted = wanted || k == item.key;
        if (!wanted)
            continue;
        token->current = at;
        if (key)
            *key = item.key;
        if (type)
            *type = item.type;
        if (flags)
            *flags = 0;
        return 1;
    }
    return 0;
}

HostErr16 Descriptors::readGetText(HostReadToken token, HostHandle *text)
{
    Descriptors *self = current();
    // current is still SIZE_MAX before the first successful getKey, so the range check also
    // catches getText called too early.
    if (!self || !self->m_readTokens.count(token) || !text || token->current >= token->items.size())
        return HostErr16(kHostErrGeneric);
    self->m_log.record("scripting.getText");
    const DescriptorItem &item = token->items[token->current];
    if (self->m_failGetText || item.type != kTypeText)
        return HostErr16(kHostErrGeneric);
    *text = self->handleOf(item.bytes);
    return *text ? HostErr16(kHostNoErr) : HostErr16(kHostErrOutOfMemory);
}

HostWriteToken Descriptors::writeOpen()
{
    Descriptors *self = current();
    if (!self)
        return nullptr;
    self->m_log.record("scripting.writeOpen");
    auto *token = new HostWriteDesc;
    self->m_writeTokens.insert(token);
    return token;
}

// The token leaves the set first, so closing it twice returns an error. Its items are serialised
// before the delete, and the resulting handle passes to the caller. A null descriptor argument
// discards the recording.
HostErr16 Descriptors::writeClose(HostWriteToken token, HostHandle *descriptor)
{
    Descriptors *self = current();
    if (!self || !self->m_writeTokens.erase(token))
        return HostErr16(kHostErrGeneric);
    self->m_log.record("scripting.writeClose");
    if (descriptor)
        *descriptor = self->handleOf(serialize(token->items));
    // Set again by each close, so the last one in a call decides whether endCall looks for a
    // recording.
    self->m_recorded = descriptor && *descriptor;
    delete token;
    return kHostNoErr;
}

HostErr16 Descriptors::writePutText(HostWriteToken token, uint32_t key, HostHandle text)
{
    Descriptors *self = current();
    if (!self || !self->m_writeTokens.count(token) || !text)
        return HostErr16(kHostErrGeneric);
    self->m_log.record("scripting.putText");
    auto bytes = self->bytesOf(text);
    if (!bytes)
        return HostErr16(kHostErrGeneric);
    // The bytes are copied and the text handle stays with the caller. Items keep the order of the
    // calls, and a repeated key adds a second item.
    token->items.push_back(DescriptorItem{key, kTypeText, std::move(*bytes)});
    return kHostNoErr;
}
