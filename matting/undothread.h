#pragma once

#include "imaging/rasterref.h"
#include "matting/workerqueue.h"

#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// One saved tile of the undo journal: the result and trimap pixels of tile `tile` as they were
// before the step changed them. Both tiles are tileWidth x tileHeight, packed and top-down, with
// the tile's pixels at their top-left (tiles cut off by the image edge keep the full size).
//
// A record of a step that began while the processing worker still solved earlier steps has no
// result tile yet (its pixels are known only once the worker has got past them): it is written
// with `resultBytes` of zeros in their place, its trimap half at once, and `resultAt` is set to
// where its result bytes start in the journal. The worker's copy follows as a patch: a record with
// a result tile and no trimap tile, written over those bytes. So no record waits in memory for
// the worker, and none behind it waits either.
struct UndoRecord {
    kv::RasterRef resultTile;
    kv::RasterRef trimapTile;
    int32_t tile = 0;
    int32_t indexInStep = 0;
    // A deferred record (no result tile): the size of the result bytes it leaves for its patch.
    qint64 resultBytes = 0;
    // A deferred record: set by the writer to the journal offset of its result bytes (-1 until it
    // is written). A patch: the offset it is written at, read when it is written.
    std::shared_ptr<std::atomic<qint64>> resultAt;

    bool isPatch() const { return !trimapTile; }
    // Bytes of tile memory the record holds.
    uint64_t heldBytes() const;
};

// Puts `size` bytes at the journal's position and returns the count written or -1, as
// QIODevice::write does. Every write to the journal goes through one, so that a full disk can be
// put in place of the file (the default writes to the file).
using JournalWrite = std::function<qint64(QFile &journal, const char *data, qint64 size)>;

// The undo journal's writer: a low-priority thread that appends queued records at the journal's
// position and truncates the redo history behind them. Created and owned by UndoHandler, which
// shares the journal file with it and touches the file only while the writer is idle (after
// waitUntilIdle or discardQueued). enqueue, beginStep, waitUntilIdle, discardQueued and
// setPositions are for the GUI thread; the state getters may be called from any thread.
// The writer never frees a tile while a RasterMgr exists: written tiles go to RasterMgr::release
// (without one they are freed directly), queued ones are dropped by the GUI thread.
// After a failed write it truncates the journal, reports failed() and writes nothing more until
// the handler calls setFailed(false).
class UndoThread : public QThread {
    Q_OBJECT
public:
    UndoThread(QFile *journal, JournalWrite write, QObject *parent = nullptr);
    // Stops and joins the thread; records still queued are dropped on the calling thread.
    ~UndoThread() override;

    // Queues a record as the next one of the current step (GUI thread).
    void enqueue(const UndoRecord &record);
    // Any thread: queues the result pixels of a deferred record, written over its zeros once the
    // record is in the journal. May raise std::bad_alloc (nothing is queued then).
    void enqueuePatch(const UndoRecord &patch);
    // Any thread: the result pixels of a deferred record could not be copied (no memory). The
    // step can no longer be undone whole, so the writer stops journalling as after a failed write.
    void resultsLost();
    // Returns once the records queued hold at most `bytes` of tile memory (GUI thread). The
    // writer never waits for anything, so this is a wait for the disk alone.
    void waitUntilQueuedBelow(uint64_t bytes);
    // Bytes of tile memory held by the queued records (not the one in hand).
    uint64_t queuedBytes() const { return m_queuedBytes.load(std::memory_order_relaxed); }
    // The next record starts a step.
    void beginStep() { nextIndex = 0; }
    // Returns once every queued record has been written (or dropped after a failure).
    void waitUntilIdle();
    // Drops the queued records and returns once the record in hand, if any, is written; forgets
    // lost results.
    void discardQueued();
    // Records are queued or being written.
    bool hasPending();

    // The journal's position and size as last left by whoever wrote it (the writer after each
    // record, the handler after undo, redo and clear): readable without touching the file.
    qint64 position() const { return journalPosition.load(std::memory_order_acquire); }
    qint64 end() const { return journalEnd.load(std::memory_order_acquire); }
    void setPositions(qint64 position, qint64 end);

    bool hasFailed() const { return journalFailed.load(std::memory_order_acquire); }
    void setFailed(bool failed) { journalFailed.store(failed, std::memory_order_release); }

    // Writes all of a block at the journal's position through the write function. False on an
    // error or a short write, with `reason` saying what happened.
    bool writeBlock(const char *data, qint64 size, QString *reason);

signals:
    // The queue ran dry after the writer had been busy.
    void queueEmpty();
    // A record could not be written; `reason` is the file's error. The journal is empty now.
    void failed(const QString &reason);

protected:
    void run() override;

private:
    Q_DISABLE_COPY(UndoThread)
    bool writeRecord(const UndoRecord &record, QString *reason);
    bool writePatch(const UndoRecord &patch, QString *reason);
    // Writes `size` zero bytes at the journal's position.
    bool writeZeros(qint64 size, QString *reason);
    void stopJournalling(const QString &reason);
    static void handOver(UndoRecord &record);

    QFile *journal;
    // The records and patches in queue order. Its waiters are woken whenever the writer takes a
    // record, and when it becomes idle.
    WorkerQueue<UndoRecord> queue;
    int32_t nextIndex = 0;
    std::atomic<bool> journalFailed{false};
    std::atomic<bool> lostResults{false};
    std::atomic<uint64_t> m_queuedBytes{0};
    std::atomic<qint64> journalPosition{0};
    std::atomic<qint64> journalEnd{0};
    // Made on the GUI thread, so that reporting a failure on the writer needs no allocation.
    const QString outOfMemoryReason;
    const QString writeFailedReason;
    JournalWrite write;
};
