#pragma once

#include "matting/dabreceiver.h"

#include <QPointF>
#include <QRect>

#include <array>
#include <memory>

class MatteProcessor;
class TrimapStrokeBuilder;

// Turns a stroke of the painting viewer (press, moves, release, in image pixels) into smoothed,
// evenly spaced dabs through a TrimapStrokeBuilder, has the matting controller stamp each one,
// and hands the union of the stamped dabs to the controller in small batches, so that the worker
// solves the matte while the stroke goes on: every 4 dabs while the worker is idle, every 32
// while it is busy, at once when the batch spans 256 pixels, and every dab once the stroke ends.
// Each stroke is one undo step. It also turns the direction of pointer motion into the angle of
// the split brush.
//
// Created and owned by its MatteProcessor; the viewer and the window reach it through the
// processor. GUI thread only. Errors of stamping and queueing (allocation failure) propagate.
class PaintController final : public DabReceiver {
public:
    explicit PaintController(MatteProcessor *processor);
    ~PaintController();

    PaintController(const PaintController &) = delete;
    PaintController &operator=(const PaintController &) = delete;

    void beginStroke(const QPointF &point);
    void moveStroke(const QPointF &point);
    // Also when the pointer leaves the viewer during a stroke: every stamped dab gets queued.
    void endStroke(const QPointF &point);
    // On every pointer move, painting or not.
    void updateBrushAngle(const QPointF &point);
    // Nothing to drop: the next stroke restarts the batch.
    void clear();

    // One dab of the builder.
    void addDab(const QPointF &point) override;

private:
    // Stamps a dab and queues the batch when it is due; false when the dab stamped nothing.
    bool stampDab(const QPointF &point);

    MatteProcessor *processor;
    std::unique_ptr<TrimapStrokeBuilder> builder;
    int dabCount = 0;
    std::array<QPointF, 3> history{};
    QRect dirtyRect;
};
