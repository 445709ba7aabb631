#pragma once

#include "imaging/raster.h"
#include "imaging/rect.h"
#include "matting/resultdeferral.h"
#include "matting/undothread.h"

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QFile;

// Undo and redo of the two rasters editing changes, the result (B, G, R, A, 8 or 16 bits) and the
// trimap (one byte of code per pixel). Both are saved tile by tile, in a grid of tiles of at most
// 256 x 256 pixels, into a journal: a private temporary file of this handler, created empty and
// (on Linux) unnamed at once, so that nothing outlives it whatever ends the run. A tile is saved
// the first time it is about to change within an undo step; the copy is taken on the calling
// thread (the result half of a step behind a busy worker by the worker: deferResults) and
// appended to the journal by the low-priority UndoThread.
// Undo walks the journal back from its position swapping each saved tile with the rasters, which
// also turns the record into its redo state; redo walks forward and swaps back.
//
// One handler per editing window, its child; the latest constructed is instance(). Every
// operation runs on the GUI thread. Undo, redo and clear first wait until the writer has written
// what is queued, so they never touch the file while it writes.
//
// When the journal cannot be created, written or read back, journalling stops: the history is
// dropped, Undo and Redo are no longer offered, the rasters keep their current pixels and
// journalFailed() says what happened. clear() starts a new history.
class UndoHandler : public QObject {
    Q_OBJECT
public:
    // `write` replaces the writes to the journal file (tests simulate a full disk with it).
    explicit UndoHandler(QObject *parent = nullptr, JournalWrite write = JournalWrite());
    ~UndoHandler() override;

    static UndoHandler *instance();

    // Lays out the tile grid for an image of this size and starts a new history: called for every
    // load, whose image the old records never belong to, whatever its size.
    void setImageSize(const QSize &size);

    // Something can be undone: the journal position is past its start, or records are on their
    // way. Never waits for the writer.
    bool canUndo() const;
    // Records after the journal position can be redone (none while records are on their way:
    // writing them drops the redo history).
    bool canRedo() const;

    // Starts an undo step: every tile may be saved once again.
    void beginStep();
    // For the step just begun while the processing worker may still write the result: the step's
    // records go to the journal at once with their trimap half and room for the result half,
    // which the writer fills in from the worker's copy when the returned deferral completes (the
    // caller has the worker complete it once it has got past what was queued before the step).
    // Until then undo and redo must not be asked for (the journal's records are not whole); the
    // matting controller waits for its worker first. A clear drops the deferral's records.
    std::shared_ptr<ResultDeferral> deferResults();
    // Nothing: a step ends where the next one begins.
    void endStep() {}

    // Saves tile `tile` of both rasters unless it was saved in this step already. Call before
    // changing the tile. The rasters must have the image's size: `result` 4 channels of 1 or 2
    // bytes (the depth of the saved records), `trimap` 1 channel of 1 byte (else
    // std::invalid_argument). A tile outside the grid is ignored. May raise std::bad_alloc, in
    // which case nothing is saved.
    void saveTile(const kv::Raster &result, const kv::Raster &trimap, int tile);
    // saveTile for every tile the inclusive rectangle touches within the image.
    void saveRect(const kv::Raster &result, const kv::Raster &trimap, const QRect &rect);
    // saveTile for the tile holding the point; a point outside the image is ignored.
    void saveTileAt(const kv::Raster &result, const kv::Raster &trimap, const QPoint &point);

    // Undoes the last step (redoes the next one) in both rasters, then emits changed(). The
    // rasters are checked as in saveTile. Both end the current step.
    void undo(kv::Raster &result, kv::Raster &trimap);
    void redo(kv::Raster &result, kv::Raster &trimap);

    // Returns once every queued record is in the journal.
    void waitForWriter();
    // Returns once the records on their way to the journal hold at most `bytes` of tile memory.
    void waitForRoom(uint64_t bytes);
    uint64_t queuedBytes() const;

    // The grid: the tile size (full tiles; edge tiles are cut off by the image), the number of
    // tiles and the image pixels of tile `tile` (half-open; empty outside the grid).
    QSize tileSize() const { return QSize(tileWidth, tileHeight); }
    int tileCount() const { return tileColumns * tileRows; }
    kv::Rect tileRect(int tile) const;

    // The journal's path (empty when it could not be created).
    QString journalFileName() const { return journalName; }
    // A path that opens the journal as it is now, for tests: on Linux the name is removed right
    // after the file is created (the open file lives on), so this is the handle's path under
    // /proc; elsewhere the name. Empty without a journal.
    QString journalAccessPath() const;

public slots:
    // Drops the whole history and starts journalling again after a failure.
    void clear();

signals:
    // Undo or redo availability may have changed.
    void changed();
    // Journalling stopped; `message` says what failed and what the user can do.
    void journalFailed(const QString &message);

protected:
    // Orders the writer's queued signals where the race detector sees it: takes the worker-emit
    // lock (WorkerEmit::received) before any event is dispatched.
    bool event(QEvent *event) override;

private:
    Q_DISABLE_COPY(UndoHandler)

    // A record: its start in the journal and its tile.
    struct RecordAt {
        qint64 offset;
        int32_t tile;
    };

    void checkRasters(const kv::Raster &result, const kv::Raster &trimap) const;
    qint64 recordSize(int32_t bytesPerChannel) const;
    void endCurrentStep();
    bool readHeader(qint64 offset, int32_t *indexInStep, int32_t *tile, QString *reason);
    bool swapRecord(const RecordAt &record, kv::Raster &result, kv::Raster &trimap, kv::Raster &resultBuffer,
                    kv::Raster &trimapBuffer, QString *reason);
    // Swaps the records in the order given; the journal position ends at `finalPosition` when all
    // of them were applied.
    void applyStep(const std::vector<RecordAt> &step, kv::Raster &result, kv::Raster &trimap, qint64 finalPosition,
                   bool forward);
    void dropHistory();
    void stopJournalling(const QString &message);
    QString readFailure(const QString &reason) const;

    int32_t tileWidth = -1;
    int32_t tileHeight = -1;
    int32_t imageWidth = -1;
    int32_t imageHeight = -1;
    int32_t tileColumns = 0;
    int32_t tileRows = 0;
    QString journalName;
    // The name was removed once the file was open: nothing is left behind whatever ends the run.
    bool journalUnlinked = false;
    QFile *journal = nullptr;
    std::vector<bool> savedTiles;
    // The current step's deferral (null: results are copied at once) and every deferral handed
    // out that may still complete, to be detached before the writer goes.
    std::shared_ptr<ResultDeferral> currentDeferral;
    std::vector<std::weak_ptr<ResultDeferral>> deferrals;
    UndoThread *writer = nullptr;
    // Bytes per channel of the result tiles in the journal; 0 while it holds none.
    int32_t recordBytesPerChannel = 0;

    static UndoHandler *s_instance;
};
