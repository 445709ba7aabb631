#pragma once

#include "imaging/rasterref.h"
#include "imaging/rect.h"
#include "matting/workerqueue.h"

#include <QRect>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class MatteProcessor;
class WorkerPool;

// One batch of trimap edits for the worker: the dirty rectangle as queued (inclusive, inside the
// image) and the trimap codes of that rectangle grown by MatteProcessor::reach on every side and
// clipped to the image, taken on the GUI thread when it was queued.
struct ProcessRequest {
    QRect rect;
    kv::RasterRef codes;
    // A place in the queue rather than a request (enqueueBarrier): run there with null, nothing
    // solved; run with an area before a request queued behind it writes there ahead of it.
    std::function<void(const kv::Rect *)> barrier;
    // Pixels the requests merged into this one would have cost solved one after the other (the
    // sum of their grown areas); 0 for a request queued alone.
    uint64_t separateArea = 0;
};

// Where the time of the latest request went, in milliseconds; measured on the worker for the
// benchmarks. The weights are those of the solve's area that were not computed yet.
struct ProcessTimings {
    bool wholeImage = false;
    double changeMask = 0; // snapshot update, first pass and the half-resolution region solve
    double samples = 0;
    double weights = 0;
    double matte = 0;
    double colours = 0;
    double total = 0;
    // The matte solve was not accepted: the unknowns of the area kept their old alpha.
    bool matteRejected = false;
};

// The engine's solving thread. The matting controller queues a request for every batch of trimap
// edits; the worker takes them one at a time, in the order queued but for the newest: that one is
// taken first when no request queued before it writes a tile (256 x 256, the undo grid) that it
// writes, so that what was just painted is solved before older work far away, and each tile still
// sees its requests in the order queued. The worker brings the controller's working
// snapshot of the trimap up to date over the request's area, works out which pixels are to be
// solved again (the change mask, with a region solve at half resolution to find how far a change
// reaches), rebuilds the boundary samples there, solves the matte and the foreground colours into
// the controller's result raster, clears the marks of the paint raster it has processed (where the
// codes it solved still are the trimap's) and reports the rectangle.
//
// Owned by its MatteProcessor (its parent object), whose working state it uses directly; the
// processor never replaces or clears that state while the worker is busy (cancel or
// waitUntilIdle come first). enqueue, cancel, waitUntilIdle, isBusy and setHooks run on the GUI
// thread; run and everything it calls on the worker. Signals are emitted on the worker and reach
// the processor queued (under WorkerEmit, as the undo writer's are; the processor takes that lock
// before it dispatches them). While processing, the worker holds no queue lock; it takes the
// trimap's mutex (whole-image requests, paint clearing) and, for paint clearing only, the
// processor's paint mutex inside it.
// It never frees raster memory while a RasterMgr exists: the request's codes go to
// RasterMgr::release; without one (an editor window torn down after it) they are freed directly.
//
// An error escaping a solve, or anything else the worker does for a request (allocation failure
// above all), drops that request: the working snapshot of its area is put back so that a later
// request over it solves it again, failed() reports it, and the worker carries on with the next
// request. No exception leaves the thread. A matte solve that is not accepted is no error: the
// request is reported, and solveRejected() follows.
class ProcessThread : public QThread {
    Q_OBJECT
public:
    // Points at which tests and benchmarks look in; empty functions are skipped.
    struct Hooks {
        // Worker thread, before a request is processed (a test may hold the worker here).
        std::function<void(const ProcessRequest &)> beforeProcess;
        // Worker thread, after a request was processed or failed.
        std::function<void(const ProcessRequest &, const ProcessTimings &)> afterProcess;
        // GUI thread, in cancel once the queue is emptied, before waiting for the request in hand.
        std::function<void()> cancelRequested;
        // GUI thread, in waitUntilIdle when it is about to wait for a busy worker.
        std::function<void()> waitingForIdle;
        // GUI thread, in enqueue right before the request is queued (a merged one included).
        std::function<void(const ProcessRequest &)> queued;
    };

    // solverThreads: threads of the solvers' loops, the worker included; 0 is one per hardware
    // thread less one (WorkerPool::defaultThreadCount()).
    explicit ProcessThread(MatteProcessor *processor, int solverThreads = 0);
    // Stops and joins the thread after the request in hand (unreported); requests still queued
    // are dropped on the calling thread.
    ~ProcessThread() override;

    void enqueue(const QRect &rect, const kv::RasterRef &codes, uint64_t separateArea = 0);
    // Takes the last entry off the queue when it is a request the worker has not taken, with
    // nothing queued behind it, and `mergeable` accepts it: the caller queues the merge of it and
    // its own request in its place. Nothing otherwise.
    std::optional<ProcessRequest> takeLastRequest(const std::function<bool(const ProcessRequest &)> &mergeable);
    // Has the worker run `barrier(nullptr)` once it has processed every request queued now, before
    // any queued later, and returns true; returns false, keeping nothing, when the worker is idle
    // with nothing queued. A request queued later that is taken ahead of it first runs
    // `barrier(&area)` with the grown area it is about to write (no request queued before the
    // barrier writes there), with the queue's lock held. A cancel drops it unrun. The worker emits
    // nothing for it.
    bool enqueueBarrier(std::function<void(const kv::Rect *)> barrier);
    // Drops the queued requests and returns once the request in hand, if any, has finished; that
    // one is not reported. Returns at once on an idle worker.
    void cancel();
    // Returns once every queued request has been processed and reported.
    void waitUntilIdle();
    // Returns once the queued requests (not the one in hand) cover at most `pixels`.
    void waitUntilQueuedBelow(uint64_t pixels);
    // A request is being processed or waits in the queue.
    bool isBusy() const;
    // The pixels still to be solved: the grown areas of the queued requests and of the one in hand.
    uint64_t workLeft() const;

    // The threads the controller gives the solvers.
    WorkerPool *workerPool() const { return pool.get(); }
    // The controller has made new, zeroed change masks (worker idle).
    void forgetMasks();
    // Call while the worker is idle.
    void setHooks(Hooks hooks);

signals:
    // A request was processed and reported; rect is its rectangle as queued.
    void update(const QRect &rect);
    // The worker took a request after being idle (hides QThread's signal of the same name).
    void started();
    // The worker found its queue empty after being busy.
    void stopped();
    // A request was dropped because its solve failed; message says what failed.
    void failed(const QRect &rect, const QString &message);
    // A request was processed and reported, but its matte solve was not accepted (emitted right
    // after its update).
    void solveRejected(const QRect &rect);

protected:
    void run() override;

private:
    Q_DISABLE_COPY(ProcessThread)

    void process(const ProcessRequest &request, ProcessTimings &timings);
    // With the queue's lock held: the grown area of a request's rectangle, and that area widened
    // to the undo grid.
    kv::Rect grownArea(const QRect &rect) const;
    static kv::Rect tileSpan(const kv::Rect &area);
    // With the queue's lock held: the index of the request to take next (the first entry is a
    // request).
    int nextRequest() const;
    void solve(const kv::Rect &grown, const kv::Rect &clipped, ProcessTimings &timings);
    void updateChangeMask(const kv::Rect &grown, const kv::Rect &clipped);
    void restoreSnapshot(const kv::Rect &grown, const kv::Rect &clipped);
    void clearPaint(const kv::Rect &grown);
    static void handOver(ProcessRequest &request);
    // Emits under WorkerEmit; a signal whose event cannot be allocated is lost, not fatal.
    template <class Emit>
    void emitOrdered(Emit emitSignals);
    static void clearArea(kv::Raster &raster, const kv::Rect &area);

    MatteProcessor *processor;
    // The requests and barriers in queue order. Its waiters are woken whenever the worker takes a
    // request, and when it becomes idle (queue empty, nothing in hand); its lock also guards the
    // members below that say so.
    WorkerQueue<ProcessRequest> queue;
    std::atomic<bool> cancelled{false};
    // Under the queue's lock: the grown areas of the queued requests, and of the one in hand.
    uint64_t queuedPixels = 0;
    uint64_t pixelsInHand = 0;
    std::unique_ptr<WorkerPool> pool;
    // Replaced whole by setHooks; the worker takes a handle without allocating.
    std::shared_ptr<const Hooks> hooks;
    // Made on the GUI thread, so that reporting a failure on the worker needs no allocation.
    const QString outOfMemoryMessage;
    const QString solveFailedMessage;
    // Worker only (after forgetMasks): the parts of the full- and half-resolution change masks
    // that may hold values other than 0. Clearing only these keeps a request's cost to its area.
    kv::Rect maskArea;
    kv::Rect cellArea;
};
