#pragma once

#include "imaging/rasterref.h"
#include "imaging/rect.h"

#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class BoundarySampleList;
class ResultDeferral;
class FgColorSolver;
class ImageSource;
class MatteSolver;
class NeighborCost;
class PaintController;
class ProcessThread;
class RegionSolver;
class Trimap;
struct MatteSolverSettings;

// The matting controller: the only door between the editor and the engine, one per editor
// window. It owns every piece of working state kept for the loaded image (the source pixels, the
// result raster of estimated foreground colours plus matte, the trimap snapshots the worker solves
// against, the paint raster of brush marks not processed yet, the change masks, the neighbour
// weights at full and half resolution, the boundary sample lists, the solvers and their
// settings), its PaintController and its ProcessThread. Brush dabs come in through stamp() and
// batches of them through queueRect(); undo tiles are saved before anything changes, and the
// worker solves each batch while painting goes on and reports it through changed() (and
// solveRejected() when its matte solve was not accepted).
//
// Lives on the GUI thread; every operation here runs there. The trimap is the window's. Undo
// tiles go to UndoHandler::instance(); without a handler nothing is journalled. A RasterMgr must
// exist while the worker runs (it hands its rasters over there).
//
// Working state is replaced or cleared only while the worker is idle: setSource, reset and cancel
// cancel it first; undo, redo and the start of an undo step wait until it has processed what is
// queued, so that no undo tile is copied while the worker still writes the result for an earlier
// step and no undo swaps tiles under it. Lock order: nothing is taken while paintMutex is held
// (the worker takes it inside the trimap's mutex to clear processed marks); beginUndoStep
// waits for the worker, which may need the trimap's mutex, so it must not be called while that
// mutex is held.
class MatteProcessor : public QObject {
    Q_OBJECT
public:
    // How far around a dirty rectangle a change may reach, in pixels on every side: the worker
    // solves the rectangle grown by this and clipped to the image, and may rewrite any result pixel
    // there. One figure for everyone who depends on that area: queueRect saves the undo tiles of
    // it before the worker may touch them, and the editor counts a failed request's area as it.
    // With two figures, a wider solve would write tiles that no undo step saved.
    static constexpr int32_t reach = 128;

    // solverThreads: threads of the solvers' loops (0 is WorkerPool::defaultThreadCount(): one per
    // hardware thread less one, for the GUI thread).
    explicit MatteProcessor(Trimap *trimap, QObject *parent = nullptr, int solverThreads = 0);
    ~MatteProcessor() override;

    // Loads an image: cancels the worker, frees the old working state and builds the new one
    // (null: nothing). Weight tiles are only laid out; the worker computes them when first
    // needed. Ends with progress("", 0, 0). Images above 32767 pixels in width or height are
    // refused (std::invalid_argument); allocation failure raises std::bad_alloc. Either way the
    // processor is left without a source.
    void setSource(ImageSource *source);
    // Stored for the composite view; the engine never reads it.
    void setBackgroundSource(ImageSource *source) { backgroundSource = source; }
    ImageSource *source() const { return imageSource; }
    ImageSource *background() const { return backgroundSource; }

    // The image source's size; QSize() without a source.
    QSize imageSize() const;
    // The worker is processing a request or requests wait for it.
    bool isBusy() const;
    // The pixels the worker has still to solve (the grown areas of the requests queued or in
    // hand); 0 when idle.
    uint64_t workLeft() const;

    // One brush dab at an image point: saves the undo tiles under the brush, stamps the trimap and
    // the paint raster and returns the inclusive rectangle of trimap pixels written (QRect() when
    // the brush lies outside the image or the point repeats the last stamp).
    QRect stamp(const QPointF &point);
    // Queues the processing of an inclusive rectangle of trimap changes inside the image: saves the
    // undo tiles the worker may change in the area it solves (the rectangle grown by reach): those
    // the rectangle meets and those holding unknown pixels, every tile for a request over the whole
    // image; then hands the worker a copy of that area's codes.
    void queueRect(const QRect &rect);
    // Opens an undo step (a stroke; a fill) without waiting for the worker: every tile the step
    // changes is saved from the state the earlier steps leave. While the worker still solves
    // earlier steps, the result half of those tiles is copied by the worker once it has got past
    // them (ResultDeferral), so the start of a stroke does not wait for a solve, unless the codes
    // of the queued requests pass 64 MB or the tiles on their way to the journal 32 MB: then it
    // waits until the worker takes a request or the writer a record. A step that writes the
    // result itself (a fill) waits for the worker first.
    void beginUndoStep();
    void endUndoStep();
    // Returns once the worker has processed everything queued.
    void waitForWorker();

    // Locks the paint mutex and returns the paint raster; null, without locking, when there is
    // none. Hold the lock only to copy or clear pixels, and call unlockPaintRaster exactly once
    // after a non-null return.
    kv::RasterRef lockPaintRaster();
    void unlockPaintRaster();

    // The fill vote of the trimap (255, 50, or 0 when undecided).
    static unsigned char guessFillValue(const kv::Raster &trimap, int x, int y);

    // Fill: one undo step in which the 4-connected region of the seed's code takes `value` (as a
    // byte) and the result's alpha under it is set at once, so the mask shows the fill before any
    // solving; then the region's bounding box is queued (queueRect, in the same step), since the
    // unknown pixels beside it were solved against the codes it had before. Then the trimap's
    // changed() and changed() for the whole image, also when nothing was filled (a seed outside
    // the image or on a pixel of that code; nothing is queued then). A value that is no trimap
    // code (0, 50, 128, 255) is refused with std::invalid_argument before anything changes.
    void fill(const QPoint &seed, int value);
    // Auto Fill: one undo step in which every unpainted region takes its vote, region after region
    // in raster order; a region whose vote is undecided stays unpainted and the fill goes on with
    // the next. Holds the trimap's mutex from the first search to the last fill, then queues the
    // bounding box of every filled region, one request each. Signals as fill() does, but only when
    // a region was filled. Returns the number of regions left undecided. An undo tile that cannot
    // be allocated ends it with std::bad_alloc; what was filled until then stays filled, is in the
    // step and is queued.
    size_t autoFill();

    Trimap *trimap() const { return trimapModel; }
    PaintController *paintController() const { return paintControl.get(); }
    // The result (B, G, R, A of the source's depth; alpha is the matte). Written by the worker
    // without a lock: readers may see a rectangle half solved until its changed().
    const kv::RasterRef &resultRaster() const { return resultPixels; }
    bool fgProcessing() const { return fgProcessingOn; }
    ProcessThread *worker() const { return processThread; }

    // Working state for tests and benchmarks; read while the worker is idle.
    const kv::RasterRef &sourcePixels() const { return sourceRaster; }
    const kv::RasterRef &workingSnapshot() const { return snapshot; }
    const kv::RasterRef &changeMask() const { return solveMask; }
    NeighborCost *fullResolutionWeights() const { return neighborCost.get(); }
    // The matte solver's settings; change them only while the worker is idle.
    MatteSolverSettings *matteSolverSettings() const { return solverSettings.get(); }

signals:
    // The inclusive image rectangle whose result (and display) changed.
    void changed(const QRect &rect);
    // The worker reported a request (rect as queued), right before the changed() of its area;
    // solveRejected() for the same request follows when its matte solve was not accepted.
    void processed(const QRect &rect);
    void progress(const QString &name, int value, int total);
    void processingStarted();
    void processingStopped();
    // A request could not be solved (its area keeps its old result and is solved again by the
    // next request over it); message says what failed.
    void processingFailed(const QRect &rect, const QString &message);
    // The matte solve of a request was not accepted (its residual stayed too high or was not
    // finite): the request was reported through changed() and its marks cleared, but the unknown
    // pixels of its area keep their old alpha. rect is the request's rectangle as queued.
    void solveRejected(const QRect &rect);

public slots:
    void reset();
    void cancel();
    void setFgProcessing(bool state);
    void undo();
    void redo();

private slots:
    void rectProcessed(const QRect &rect);

protected:
    // Orders the worker's queued signals where the race detector sees it: takes the worker-emit
    // lock (WorkerEmit::received) before any event is dispatched.
    bool event(QEvent *event) override;

private:
    Q_DISABLE_COPY(MatteProcessor)
    friend class ProcessThread;

    QRect wholeImage() const;
    // An inclusive rectangle grown by the worker's reach and clipped to the image.
    kv::Rect grownArea(const QRect &rect) const;
    // What a request costs to solve: its grown area, or what the requests merged into it cost one
    // by one (separate, when not 0).
    uint64_t costOf(const QRect &rect, uint64_t separate) const;
    // Whether `later` is solved together with `earlier` (costing earlierCost): their grown areas
    // meet and the merged one costs no more than the two one after the other.
    bool worthMerging(const QRect &earlier, uint64_t earlierCost, const QRect &later) const;
    // queueRect for a rectangle that already stands for merged ones costing `separate` (0: alone).
    void queueRequest(const QRect &rect, uint64_t separate);
    void releaseWorkingState();
    void buildWorkingState(ImageSource *source);
    void clearResultAlpha();
    void applyJournal(bool forward);
    // Completes, from the result as it stands, the deferrals whose worker call a cancel dropped
    // (or that are done), and forgets them. GUI thread, worker idle.
    void finishDeferrals();

    Trimap *trimapModel = nullptr;
    std::unique_ptr<PaintController> paintControl;
    ImageSource *imageSource = nullptr;
    ImageSource *backgroundSource = nullptr;
    kv::RasterRef sourceRaster;
    kv::RasterRef resultPixels;
    kv::RasterRef snapshot;
    kv::RasterRef previousSnapshot;
    kv::RasterRef paintRaster;
    kv::RasterRef solveMask;
    kv::RasterRef halfMask;
    std::unique_ptr<NeighborCost> halfNeighborCost;
    std::unique_ptr<RegionSolver> regionSolver;
    bool fgProcessingOn = true;
    ProcessThread *processThread = nullptr;
    std::unique_ptr<NeighborCost> neighborCost;
    std::unique_ptr<BoundarySampleList> foregroundSamples;
    std::unique_ptr<BoundarySampleList> backgroundSamples;
    std::unique_ptr<MatteSolverSettings> solverSettings;
    std::unique_ptr<MatteSolver> matteSolver;
    std::unique_ptr<FgColorSolver> fgColorSolver;
    QMutex paintMutex;
    // The deferrals of steps begun while the worker was busy, until their worker call has run.
    std::vector<std::shared_ptr<ResultDeferral>> deferrals;
    // The grown areas of failed requests: unsolved, so a later request over them rewrites them.
    QRect unsettled;
    // Set by the worker after every request it reports or drops; queueRect clears it and redraws
    // the whole image, which covers the worker's writes beyond the reported rectangles.
    std::atomic<bool> refreshAll{false};
};
