#pragma once

#include "imaging/rasterref.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>

// One saved tile of the undo journal: the result and trimap pixels of tile `tile` as they were
// before the step changed them. Both tiles are tileWidth x tileHeight, packed and top-down, with
// the tile's pixels at their top-left (tiles cut off by the image edge keep the full size).
struct UndoRecord {
    kv::RasterRef resultTile;
    kv::RasterRef trimapTile;
    int32_t tile = 0;
    int32_t indexInStep = 0;
    // Set while the result tile waits for the worker to copy it (ResultDeferral); the record is
    // written once it reads true. Null: the tile is complete.
    std::shared_ptr<std::atomic<bool>> resultReady;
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

    // Queues a record as the next one of the current step.
    void enqueue(const UndoRecord &record);
    // Any thread: result tiles of queued records became ready. A record whose tile is not ready
    // waits at the front of the queue, still queued (a discard drops it), and the records behind
    // it wait with it, so the journal keeps their order.
    void resultsReady();
    // The next record starts a step.
    void beginStep() { nextIndex = 0; }
    // Returns once every queued record has been written (or dropped after a failure).
    void waitUntilIdle();
    // Drops the queued records and returns once the record in hand, if any, is written.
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
    void stopJournalling(const QString &reason);
    static void handOver(UndoRecord &record);

    QFile *journal;
    QMutex queueMutex;
    // Waited on with queueMutex; the toolkit's wait condition is invisible to the race detector.
    std::condition_variable_any queueCondition;
    // Woken whenever the writer becomes idle (queue empty, nothing in hand).
    std::condition_variable_any idleCondition;
    QList<UndoRecord> records;
    int32_t nextIndex = 0;
    std::atomic<bool> busy{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> journalFailed{false};
    std::atomic<qint64> journalPosition{0};
    std::atomic<qint64> journalEnd{0};
    // Made on the GUI thread, so that reporting a failure on the writer needs no allocation.
    const QString outOfMemoryReason;
    const QString writeFailedReason;
    JournalWrite write;
};
