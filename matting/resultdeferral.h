#pragma once

#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "imaging/rect.h"

#include <QMutex>
#include <QSize>

#include <atomic>
#include <memory>
#include <vector>

class UndoThread;
struct UndoRecord;

// The result half of the undo records of a step that began while the processing worker still had
// requests of earlier steps to solve. Those requests may still write the result in the step's
// tiles, so a tile's result pixels are copied only once the worker has got past them: the worker
// calls complete() at the step's place in its queue, after every request queued before the step
// and before any of the step's own, and completeArea() for the tiles a later request is about to
// write before it gets there (no earlier request writes those). Meanwhile the records go to the
// journal with their trimap half (copied at once, since only the GUI thread writes the trimap)
// and room for the result half, which the writer fills in from the copy made at completion. No
// result pixels are held before then. A tile saved after completion is copied at once by the
// caller, as in a step that began with the worker idle.
//
// defer() runs on the GUI thread; complete() and completeArea() on the worker, or on the GUI
// thread once the worker is idle (after a cancel dropped the worker's call); detach() by the undo
// handler before its writer goes or its history is dropped. None of them throws: a copy that
// cannot be allocated turns the journal off (UndoThread::resultsLost). The copies' last references
// never go on the worker: they are handed to the writer, or to RasterMgr.
class ResultDeferral {
public:
    explicit ResultDeferral(UndoThread *writer) : m_writer(writer) {}
    ~ResultDeferral();
    ResultDeferral(const ResultDeferral &) = delete;
    ResultDeferral &operator=(const ResultDeferral &) = delete;

    // Queues `record` (its trimap tile set, no result tile) with the writer, its result half to
    // come from the pixels of `area` at completion, in a tile of `tileSize` and the depth given.
    // False, queueing nothing, once completed or detached: the caller copies at once. May raise
    // std::bad_alloc before anything is queued.
    bool defer(UndoRecord record, const kv::Rect &area, QSize tileSize, int32_t bytesPerChannel);
    // Copies the tiles registered so far that meet `area` from the result and hands them to the
    // writer; the others wait for complete().
    void completeArea(const kv::Raster *result, const kv::Rect &area);
    // Copies every tile still registered from the result (a null result gives them none: the
    // history they belong to is being dropped) and ends the deferral. Only the first call does
    // anything.
    void complete(const kv::Raster *result);
    bool isComplete() const;
    // The writer is going, or its history: nothing more is handed to it.
    void detach();

    // Copies the image pixels of `area` to the top-left of the packed tile, zeroing the rest of a
    // tile that the image edge cuts off.
    static void copyTile(const kv::Raster &image, const kv::Rect &area, kv::Raster &tile);

private:
    struct Entry {
        kv::Rect area;
        QSize tileSize;
        int32_t bytesPerChannel;
        std::shared_ptr<std::atomic<qint64>> resultAt;
    };
    // With the mutex held.
    void copyOut(const kv::Raster &result, const Entry &entry);

    mutable QMutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_complete = false;
    UndoThread *m_writer;
};
