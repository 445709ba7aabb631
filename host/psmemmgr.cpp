/*
 * Hands out blocks with a 32-byte header in front of the caller's pointer. free() steps back to
 * that header to learn the byte count and whether the block belongs to the host or the heap, so
 * the two sources can be mixed freely within a call. The queue of host ids is the only way a block
 * freed on another thread gets back to the host.
 */
#include "psmemmgr.h"

#include "pscontext.h"

#include <QThread>

#include <cstdlib>
#include <limits>
#include <new>

static_assert(PS_MemMgr::HeaderBytes % alignof(std::max_align_t) == 0, "blocks keep the heap's alignment");

namespace {

HostBufferID toId(uint64_t word) { return reinterpret_cast<HostBufferID>(uintptr_t(word)); }

} // namespace

PS_MemMgr::PS_MemMgr(PSContext *ctx) : context(ctx), ownerThread(QThread::currentThreadId()) {}

// Calls the host's procedures without a thread check, so destruction must happen on the owner
// thread.
PS_MemMgr::~PS_MemMgr() { returnQueued(); }

bool PS_MemMgr::onOwnerThread() const { return QThread::currentThreadId() == ownerThread; }

bool PS_MemMgr::hostBuffers() const
{
    const HostBufferProcs *procs = context ? context->bufferProcs : nullptr;
    return procs && procs->allocate && procs->lock && procs->unlock && procs->free;
}

void PS_MemMgr::returnQueued()
{
    // The ids are swapped out under the lock and released after it, so other threads never wait on
    // a host call.
    std::vector<uint64_t> queued;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        queued.swap(m_queued);
    }
    for (uint64_t id : queued) {
        context->bufferProcs->unlock(toId(id));
        context->bufferProcs->free(toId(id));
    }
}

void *PS_MemMgr::allocate(size_t n)
{
    unsigned char *block = nullptr;
    uint64_t id = 0;
    if (onOwnerThread() && hostBuffers()) {
        // Gives queued buffers back before asking the host for more memory.
        returnQueued();
        // The host takes an int32 size: larger requests cannot be served by it.
        if (n > size_t(std::numeric_limits<int32_t>::max()) - HeaderBytes)
            throw std::bad_alloc();
        HostBufferID buffer = nullptr;
        // With the 32 header bytes taken off the limit, n is at most 2147483615 and the sum still
        // fits an int32.
        if (context->bufferProcs->allocate(int32_t(n + HeaderBytes), &buffer) != kHostNoErr || !buffer)
            throw std::bad_alloc();
        block = static_cast<unsigned char *>(context->bufferProcs->lock(buffer, 0));
        if (!block) {
            context->bufferProcs->free(buffer);
            throw std::bad_alloc();
        }
        // Never 0 here, as a null buffer has already thrown; 0 can therefore mark heap blocks.
        id = uint64_t(reinterpret_cast<uintptr_t>(buffer));
    } else {
        if (n > std::numeric_limits<size_t>::max() - HeaderBytes)
            throw std::bad_alloc();
        block = static_cast<unsigned char *>(std::malloc(n + HeaderBytes));
        if (!block)
            throw std::bad_alloc();
    }
    // Counted after the last point that can throw, so a failed request leaves the total unchanged.
    // Header bytes are not included.
    currentBytes.fetch_add(int64_t(n), std::memory_order_relaxed);
    auto *header = reinterpret_cast<BlockHeader *>(block);
    header->bufferId = id;
    header->count = uint64_t(n);
    header->block = uint64_t(reinterpret_cast<uintptr_t>(block));
    header->reserved = 0;
    return block + HeaderBytes;
}

void PS_MemMgr::free(void *p)
{
    if (!p)
        return;
    auto *header = reinterpret_cast<BlockHeader *>(static_cast<unsigned char *>(p) - HeaderBytes);
    // The header lies inside the block, so its count and id must be read before the block is
    // released.
    currentBytes.fetch_sub(int64_t(header->count), std::memory_order_relaxed);
    const uint64_t id = header->bufferId;
    if (id == 0) {
        std::free(reinterpret_cast<void *>(uintptr_t(header->block)));
        return;
    }
    // A non-zero id proves that the context and its buffer procedures were present at allocation,
    // so neither is tested again here or in returnQueued().
    if (onOwnerThread()) {
        returnQueued();
        context->bufferProcs->unlock(toId(id));
        context->bufferProcs->free(toId(id));
    } else {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queued.push_back(id);
    }
}
