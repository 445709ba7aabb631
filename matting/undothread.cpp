#include "undothread.h"

#include "imaging/raster.h"
#include "services/rastermgr.h"
#include "services/workeremit.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace {

uint64_t bytesOf(const kv::RasterRef &tile) { return tile ? uint64_t(tile->byteCount()) : 0; }

} // namespace

uint64_t UndoRecord::heldBytes() const { return bytesOf(resultTile) + bytesOf(trimapTile); }

UndoThread::UndoThread(QFile *journalFile, JournalWrite writeFunction, QObject *parent)
    : QThread(parent), journal(journalFile), outOfMemoryReason(tr("there was not enough memory to write the journal")),
      writeFailedReason(tr("the journal could not be written")), write(std::move(writeFunction))
{
    if (!write)
        write = [](QFile &file, const char *data, qint64 size) { return file.write(data, size); };
}

UndoThread::~UndoThread() { queue.stopAndJoin(*this); }

void UndoThread::enqueue(const UndoRecord &record)
{
    UndoRecord queued = record;
    queued.indexInStep = nextIndex;
    const uint64_t held = queued.heldBytes();
    {
        const auto lock = queue.lock();
        queue.items().append(std::move(queued));
        m_queuedBytes.fetch_add(held, std::memory_order_relaxed);
    }
    // Only the GUI thread numbers records, so the counter needs no lock.
    ++nextIndex;
    queue.wake();
}

void UndoThread::enqueuePatch(const UndoRecord &patch)
{
    const uint64_t held = patch.heldBytes();
    {
        const auto lock = queue.lock();
        queue.items().append(patch);
        m_queuedBytes.fetch_add(held, std::memory_order_relaxed);
    }
    queue.wake();
}

void UndoThread::resultsLost()
{
    {
        // Taken so that the writer, between its check of the flag and its wait, cannot miss this.
        const auto lock = queue.lock();
        lostResults = true;
    }
    queue.wakeAll();
}

void UndoThread::waitUntilQueuedBelow(uint64_t bytes)
{
    auto lock = queue.lock();
    queue.waitUntil(lock, [&] { return m_queuedBytes.load(std::memory_order_relaxed) <= bytes || queue.stopping(); });
}

void UndoThread::waitUntilIdle()
{
    auto lock = queue.lock();
    queue.waitUntil(lock, [this] { return queue.idle(); });
}

void UndoThread::discardQueued()
{
    {
        QList<UndoRecord> dropped;
        {
            const auto lock = queue.lock();
            dropped = queue.takeAll();
            m_queuedBytes.store(0, std::memory_order_relaxed);
            lostResults = false;
        }
        // The tiles are freed here, outside the lock, while the writer may finish its record.
    }
    waitUntilIdle();
}

bool UndoThread::hasPending() { return queue.hasWork(); }

void UndoThread::setPositions(qint64 position, qint64 endPosition)
{
    journalPosition.store(position, std::memory_order_release);
    journalEnd.store(endPosition, std::memory_order_release);
}

bool UndoThread::writeBlock(const char *data, qint64 size, QString *reason)
{
    // A short write is no error of its own: the rest is written again, and a disk that takes no
    // more then says why (no space left on the device, say).
    qint64 done = 0;
    while (done < size) {
        const qint64 written = write(*journal, data + done, size - done);
        if (written < 0 || journal->error() != QFileDevice::NoError) {
            *reason = journal->errorString();
            return false;
        }
        if (written == 0) {
            *reason = tr("the disk took no more bytes (%1 of %2 were written)").arg(done).arg(size);
            return false;
        }
        done += written;
    }
    return true;
}

void UndoThread::run()
{
    auto lock = queue.lock();
    // Lost results are work too: the writer stops journalling for them.
    auto resultsWereLost = [this] { return bool(lostResults); };
    auto reportEmpty = [this] {
        try {
            const WorkerEmit ordered;
            emit queueEmpty();
        } catch (...) {
            // Lost when its event cannot be allocated; the next record reports again.
        }
    };
    while (queue.awaitWork(lock, resultsWereLost, reportEmpty)) {
        queue.beginWork();
        if (lostResults.exchange(false)) {
            lock.unlock();
            if (!hasFailed())
                stopJournalling(outOfMemoryReason);
            lock.lock();
            continue;
        }
        UndoRecord record = queue.items().takeFirst();
        m_queuedBytes.fetch_sub(record.heldBytes(), std::memory_order_relaxed);
        // Whoever waits for room in the queue may go on.
        queue.notifyWaiters();
        lock.unlock();
        // Everything that may allocate on this thread runs inside the try: an exception escaping
        // run() would end the process. A failure stops the journal like a failed write.
        try {
            QString reason;
            if (!hasFailed() && !(record.isPatch() ? writePatch(record, &reason) : writeRecord(record, &reason)))
                stopJournalling(reason);
        } catch (const std::bad_alloc &) {
            stopJournalling(outOfMemoryReason);
        } catch (...) {
            stopJournalling(writeFailedReason);
        }
        handOver(record);
        lock.lock();
    }
    // Only the destructor stops the writer, so nobody waits for it to become idle any more.
    queue.endWork();
}

bool UndoThread::writeRecord(const UndoRecord &record, QString *reason)
{
    const int32_t header[2] = {record.indexInStep, record.tile};
    const kv::Raster &trimap = *record.trimapTile;
    if (!writeBlock(reinterpret_cast<const char *>(header), qint64(sizeof header), reason))
        return false;
    if (record.resultTile) {
        const kv::Raster &result = *record.resultTile;
        if (!writeBlock(reinterpret_cast<const char *>(result.data), qint64(result.byteCount()), reason))
            return false;
    } else {
        // Its patch comes once the worker has copied the pixels; the offset tells it where.
        const qint64 at = journal->pos();
        if (!writeZeros(record.resultBytes, reason))
            return false;
        record.resultAt->store(at, std::memory_order_release);
    }
    if (!writeBlock(reinterpret_cast<const char *>(trimap.data), qint64(trimap.byteCount()), reason))
        return false;
    if (!journal->flush()) {
        *reason = journal->errorString();
        return false;
    }
    // A record written before the end drops the redo history behind it.
    const qint64 at = journal->pos();
    if (at < end() && !journal->resize(at)) {
        *reason = journal->errorString();
        return false;
    }
    setPositions(at, at);
    return true;
}

bool UndoThread::writeZeros(qint64 size, QString *reason)
{
    static const char zeros[16384] = {};
    for (qint64 done = 0; done < size;) {
        const qint64 part = std::min<qint64>(qint64(sizeof zeros), size - done);
        if (!writeBlock(zeros, part, reason))
            return false;
        done += part;
    }
    return true;
}

bool UndoThread::writePatch(const UndoRecord &patch, QString *reason)
{
    // A record dropped before it was written (a discarded history) has no place to patch.
    const qint64 at = patch.resultAt ? patch.resultAt->load(std::memory_order_acquire) : -1;
    if (at < 0)
        return true;
    const qint64 resume = journal->pos();
    const kv::Raster &result = *patch.resultTile;
    if (!journal->seek(at)) {
        *reason = journal->errorString();
        return false;
    }
    if (!writeBlock(reinterpret_cast<const char *>(result.data), qint64(result.byteCount()), reason))
        return false;
    if (!journal->flush() || !journal->seek(resume)) {
        *reason = journal->errorString();
        return false;
    }
    return true;
}

void UndoThread::stopJournalling(const QString &reason)
{
    // A half-written record would misalign every later one, and the step it belongs to can no
    // longer be undone whole: the history goes, which also gives back the disk space.
    setFailed(true);
    journal->resize(0);
    journal->seek(0);
    setPositions(0, 0);
    try {
        const WorkerEmit ordered;
        emit failed(reason);
    } catch (...) {
        // The signal's event could not be allocated; hasFailed() still tells the handler.
    }
}

void UndoThread::handOver(UndoRecord &record)
{
    // Without a release list nobody would purge the tiles, and when the list cannot grow they must
    // go all the same: either way what is left is freed here.
    try {
        if (RasterMgr *releases = RasterMgr::instance()) {
            releases->release(std::move(record.resultTile));
            releases->release(std::move(record.trimapTile));
        }
    } catch (...) {
    }
    record.resultTile = nullptr;
    record.trimapTile = nullptr;
}
