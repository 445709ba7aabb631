#pragma once

#include "host/records/hostrecords.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

class CallLog;

// The stand-in host's buffer and handle procedures, with an account of every block: live buffers
// and handles, their bytes, locks, calls with unknown or already freed identifiers. Failures can be
// injected: a limit on the live buffer bytes, the n-th buffer allocation, the n-th buffer or handle
// lock. Every call is logged with its thread (the module may call them on the host's thread only).
// One instance at a time is the one the procedures reach (the latest constructed). The account is
// guarded by a mutex, so a call from a wrong thread is recorded, not raced on.
class HostMemory {
public:
    explicit HostMemory(CallLog &log);
    ~HostMemory(); // frees whatever the module left, after counting it
    HostMemory(const HostMemory &) = delete;
    HostMemory &operator=(const HostMemory &) = delete;

    const HostBufferProcs *bufferProcs() const { return &m_bufferProcs; }
    const HostHandleProcs *handleProcs() const { return &m_handleProcs; }

    // Allocations that would take the live buffer bytes above the limit fail with
    // kHostErrOutOfMemory; negative = no limit.
    void setBufferLimit(int64_t bytes);
    // The n-th buffer allocation from now fails (1 = the next, 0 = none).
    void failBufferAllocation(size_t n);
    // The n-th buffer lock from now returns null.
    void failBufferLock(size_t n);
    // The n-th handle lock from now returns null.
    void failHandleLock(size_t n);

    size_t liveBuffers() const;
    int64_t liveBufferBytes() const;
    int64_t peakBufferBytes() const;
    size_t bufferAllocations() const;
    size_t bufferFrees() const;
    // Buffers currently locked more often than unlocked.
    size_t lockedBuffers() const;
    size_t liveHandles() const;
    // Calls naming a buffer or handle that is not live, and unlocks without a lock.
    size_t badCalls() const;

private:
    static HostErr16 allocateBuffer(int32_t size, HostBufferID *id);
    static void *lockBuffer(HostBufferID id, uint8_t moveHigh);
    static void unlockBuffer(HostBufferID id);
    static void freeBuffer(HostBufferID id);
    static HostHandle newHandle(int32_t size);
    static void disposeHandle(HostHandle h);
    static int32_t handleSize(HostHandle h);
    static void *lockHandle(HostHandle h, uint8_t moveHigh);
    static void unlockHandle(HostHandle h);
    static HostMemory *current();
    static bool take(size_t &countdown);

    static HostMemory *s_current;
    CallLog &m_log;
    HostBufferProcs m_bufferProcs{};
    HostHandleProcs m_handleProcs{};

    mutable std::mutex m_mutex;
    std::set<HostBuffer *> m_buffers;
    std::set<HostHandleRec *> m_handles;
    int64_t m_limit = -1;
    int64_t m_liveBytes = 0;
    int64_t m_peakBytes = 0;
    size_t m_allocations = 0;
    size_t m_frees = 0;
    size_t m_badCalls = 0;
    size_t m_allocationFailure = 0;
    size_t m_lockFailure = 0;
    size_t m_handleLockFailure = 0;
};
