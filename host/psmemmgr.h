#pragma once

#include "services/memorymanager.h"

#include <QtGlobal>
#include <qnamespace.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct PSContext;

// The memory manager of a host call: blocks from the host's buffer procedures on the thread that
// created it (the host's calling thread) and from the process heap on every other thread, or
// everywhere when the host gives no buffer procedures (an about call). The host's procedures are
// called on the owner thread only: a host block freed on another thread is queued and handed back
// to the host on the owner thread at its next allocate or free, and at the latest by the
// destructor. allocate() and free() may be called from any thread. Lives on the application run's
// stack for one call; must outlive every raster and solver buffer of the call.
class PS_MemMgr : public MemoryManager {
public:
    explicit PS_MemMgr(PSContext *context);
    ~PS_MemMgr() override;

    void *allocate(size_t n) override;
    void free(void *p) override;

    // In front of every block: host buffer id (0 for heap blocks), the requested count (64 bits),
    // the block's own address, padding that keeps the caller's pointer aligned for any scalar.
    struct BlockHeader {
        uint64_t bufferId;
        uint64_t count;
        uint64_t block;
        uint64_t reserved;
    };
    static constexpr size_t HeaderBytes = sizeof(BlockHeader);

private:
    bool onOwnerThread() const;
    bool hostBuffers() const;
    void returnQueued();

    PSContext *context;
    Qt::HANDLE ownerThread;
    std::mutex m_queueMutex;
    std::vector<uint64_t> m_queued; // host buffers freed off the owner thread
};
