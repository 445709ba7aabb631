#pragma once

#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "imaging/rect.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <vector>

class UndoThread;

// The result half of the undo records of a step that began while the processing worker still had
// requests of earlier steps to solve. Those requests may still write the result in the step's
// tiles, so a tile's result pixels are copied only once the worker has got past them: the worker
// calls complete() at the step's place in its queue, after every request queued before the step
// and before any of the step's own. Until then the records wait in the journal writer's queue, in
// their order; the trimap half of each is copied at once, since only the GUI thread writes the
// trimap. A tile saved after completion is copied at once by the caller, as in a step that began
// with the worker idle.
//
// add() runs on the GUI thread; complete() on the worker, or on the GUI thread once the worker is
// idle (after a cancel dropped the worker's call); detach() by the undo handler before its writer
// goes. The tiles' last references never go on the worker: they are handed to RasterMgr.
class ResultDeferral {
public:
    explicit ResultDeferral(UndoThread *writer) : m_writer(writer) {}
    ~ResultDeferral();
    ResultDeferral(const ResultDeferral &) = delete;
    ResultDeferral &operator=(const ResultDeferral &) = delete;

    // Registers a record's result tile (the pixels of `area`, packed at its top-left) to be copied
    // at completion and `ready` to be set then. False once completed: the caller copies at once.
    bool add(const kv::RasterRef &tile, const kv::Rect &area, const std::shared_ptr<std::atomic<bool>> &ready);
    // Copies every registered tile from the result (a null result leaves the tiles as they are),
    // marks them ready and tells the writer. Only the first call does anything.
    void complete(const kv::Raster *result);
    bool isComplete() const;
    // The writer is going: completion no longer tells it.
    void detach();

    // Copies the image pixels of `area` to the top-left of the packed tile, zeroing the rest of a
    // tile that the image edge cuts off.
    static void copyTile(const kv::Raster &image, const kv::Rect &area, kv::Raster &tile);

private:
    struct Entry {
        kv::RasterRef tile;
        kv::Rect area;
        std::shared_ptr<std::atomic<bool>> ready;
    };

    mutable QMutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_complete = false;
    UndoThread *m_writer;
};
