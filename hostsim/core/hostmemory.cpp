/*
 * Backs the buffer and handle procedures a module calls through tables of plain function pointers,
 * and keeps the counts that show how it used them. The pointers carry no object, so each procedure
 * finds its instance through s_current and does its logging before it takes the mutex. Identifiers
 * are looked up in sets of live pointers before they are dereferenced, so a stale one becomes a
 * bad call instead of a read of freed memory. The setters arm countdowns and a byte limit that
 * make later calls fail on purpose.
 */
#include "hostmemory.h"

#include "calllog.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// The stand-in's definitions of the host's opaque buffer and handle records.
struct HostBuffer {
    int32_t size = 0;
    int locks = 0;
    // Comes from malloc, so std::free releases it before the record is deleted. Non-null in every
    // live buffer, even one of size 0.
    unsigned char *data = nullptr;
};

struct HostHandleRec {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

HostMemory *HostMemory::s_current = nullptr;

HostMemory::HostMemory(CallLog &log) : m_log(log)
{
    m_bufferProcs.allocate = &HostMemory::allocateBuffer;
    m_bufferProcs.lock = &HostMemory::lockBuffer;
    m_bufferProcs.unlock = &HostMemory::unlockBuffer;
    m_bufferProcs.free = &HostMemory::freeBuffer;
    m_handleProcs.newHandle = &HostMemory::newHandle;
    m_handleProcs.dispose = &HostMemory::disposeHandle;
    m_handleProcs.getSize = &HostMemory::handleSize;
    m_handleProcs.lock = &HostMemory::lockHandle;
    m_handleProcs.unlock = &HostMemory::unlockHandle;
    s_current = this;
}

HostMemory::~HostMemory()
{
    // A newer instance may have taken over s_current and must stay reachable when this older one
    // goes. An earlier instance is not put back.
    if (s_current == this)
        s_current = nullptr;
    for (HostBuffer *buffer : m_buffers) {
        std::free(buffer->data);
        delete buffer;
    }
    for (HostHandleRec *handle : m_handles)
        delete handle;
}

HostMemory *HostMemory::current() { return s_current; }

// Counts one call towards an injected failure. With 3 armed, successive calls leave 2, 1 and 0,
// and only the third returns true; 0 then means disarmed. The countdowns are shared, so callers
// hold m_mutex.
bool HostMemory::take(size_t &countdown) { return countdown > 0 && --countdown == 0; }

void HostMemory::setBufferLimit(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = bytes;
}

void HostMemory::failBufferAllocation(size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allocationFailure = n;
}

void HostMemory::failBufferLock(size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockFailure = n;
}

void HostMemory::failHandleLock(size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handleLockFailure = n;
}

size_t HostMemory::liveBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffers.size();
}

int64_t HostMemory::liveBufferBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveBytes;
}

int64_t HostMemory::peakBufferBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakBytes;
}

size_t HostMemory::bufferAllocations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations;
}

size_t HostMemory::bufferFrees() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frees;
}

// Counts buffers, not locks: one locked three times adds 1.
size_t HostMemory::lockedBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const HostBuffer *buffer : m_buffers)
        if (buffer->locks > 0)
            ++n;
    return n;
}

size_t HostMemory::liveHandles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.size();
}

size_t HostMemory::badCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badCalls;
}

HostErr16 HostMemory::allocateBuffer(int32_t size, HostBufferID *id)
{
    HostMemory *self = current();
    if (!self || !id)
        return HostErr16(kHostErrGeneric);
    self->m_log.record("buffer.allocate", std::to_string(size));
    *id = nullptr;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (size < 0) {
        ++self->m_badCalls;
        return HostErr16(kHostErrGeneric);
    }
    // The countdown is tested first, so a request the limit would refuse still uses up a count.
    // The total may equal the limit: with a limit of 100 and 60 live bytes, 40 more succeeds and
    // 41 fails.
    if (take(self->m_allocationFailure) || (self->m_limit >= 0 && self->m_liveBytes + size > self->m_limit))
        return HostErr16(kHostErrOutOfMemory);
    auto *buffer = new HostBuffer;
    buffer->size = size;
    // malloc(0) may return null, which would look like exhausted memory, so an empty buffer gets
    // one real byte. The account still adds 0 for it.
    buffer->data = static_cast<unsigned char *>(std::malloc(size_t(size) > 0 ? size_t(size) : 1));
    if (!buffer->data) {
        delete buffer;
        return HostErr16(kHostErrOutOfMemory);
    }
    self->m_buffers.insert(buffer);
    self->m_liveBytes += size;
    self->m_peakBytes = std::max(self->m_peakBytes, self->m_liveBytes);
    ++self->m_allocations;
    *id = buffer;
    return HostErr16(kHostNoErr);
}

void *HostMemory::lockBuffer(HostBufferID id, uint8_t)
{
    HostMemory *self = current();
    if (!self)
        return nullptr;
    self->m_log.record("buffer.lock");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!self->m_buffers.count(id)) {
        ++self->m_badCalls;
        return nullptr;
    }
    // Only locks of live buffers reach the countdown. A lock failed here leaves the lock count
    // alone, so it needs no unlock.
    if (take(self->m_lockFailure))
        return nullptr;
    ++id->locks;
    return id->data;
}

void HostMemory::unlockBuffer(HostBufferID id)
{
    HostMemory *self = current();
    if (!self)
        return;
    self->m_log.record("buffer.unlock");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // Membership comes first, because id->locks can be read only while the buffer is live.
    if (!self->m_buffers.count(id) || id->locks == 0) {
        ++self->m_badCalls;
        return;
    }
    --id->locks;
}

void HostMemory::freeBuffer(HostBufferID id)
{
    HostMemory *self = current();
    if (!self)
        return;
    self->m_log.record("buffer.free");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // erase both checks and removes: it returns 0 for an unknown or already freed identifier, so a
    // second free stops before touching the memory.
    if (!self->m_buffers.erase(id)) {
        ++self->m_badCalls;
        return;
    }
    self->m_liveBytes -= id->size;
    ++self->m_frees;
    std::free(id->data);
    delete id;
}

HostHandle HostMemory::newHandle(int32_t size)
{
    HostMemory *self = current();
    if (!self || size < 0)
        return nullptr;
    self->m_log.record("handle.new", std::to_string(size));
    auto *handle = new HostHandleRec;
    handle->bytes.assign(size_t(size), 0);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_handles.insert(handle);
    return handle;
}

void HostMemory::disposeHandle(HostHandle h)
{
    HostMemory *self = current();
    if (!self)
        return;
    self->m_log.record("handle.dispose");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!self->m_handles.erase(h)) {
        ++self->m_badCalls;
        return;
    }
    delete h;
}

int32_t HostMemory::handleSize(HostHandle h)
{
    HostMemory *self = current();
    if (!self)
        return 0;
    self->m_log.record("handle.getSize");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // 0 is also the true size of an empty handle; only badCalls() tells the two apart.
    if (!self->m_handles.count(h)) {
        ++self->m_badCalls;
        return 0;
    }
    return int32_t(h->bytes.size());
}

void *HostMemory::lockHandle(HostHandle h, uint8_t)
{
    HostMemory *self = current();
    if (!self)
        return nullptr;
    self->m_log.record("handle.lock");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!self->m_handles.count(h)) {
        ++self->m_badCalls;
        return nullptr;
    }
    if (take(self->m_handleLockFailure))
        return nullptr;
    ++h->locks;
    // data() of an empty vector may be null, the same as a failed lock. The record's address
    // serves as a non-null result with no handle bytes behind it.
    return h->bytes.empty() ? static_cast<void *>(h) : h->bytes.data();
}

void HostMemory::unlockHandle(HostHandle h)
{
    HostMemory *self = current();
    if (!self)
        return;
    self->m_log.record("handle.unlock");
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!self->m_handles.count(h) || h->locks == 0) {
        ++self->m_badCalls;
        return;
    }
    --h->locks;
}
