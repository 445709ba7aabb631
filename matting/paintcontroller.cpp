#include "paintcontroller.h"

#include "matteprocessor.h"
#include "trimap.h"
#include "trimapstrokebuilder.h"

#include <cmath>

namespace {

// Dabs per request while the worker is idle and while it is busy, and the span at which a batch
// goes out whatever its count.
constexpr int idleBatch = 4;
constexpr int busyBatch = 32;
constexpr int batchSpan = 256;

constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

} // namespace

PaintController::PaintController(MatteProcessor *matteProcessor)
    : processor(matteProcessor), builder(std::make_unique<TrimapStrokeBuilder>(this))
{
    builder->setSpacing(4.0f);
}

PaintController::~PaintController() { clear(); }

void PaintController::beginStroke(const QPointF &point)
{
    processor->beginUndoStep();
    const float h = float(processor->imageSize().height());
    Trimap *trimap = processor->trimap();
    const float s = trimap->brushSize();
    dabCount = 0;
    builder->setSpacing(s / 4.0f);
    builder->dabCount = 0;
    builder->ending = false;
    // A click exactly where the last stroke ended is a new dab, not a repeat of the last one.
    trimap->forgetLastStamp();
    builder->reset();
    builder->addPoint(point, s / h, false);
}

void PaintController::moveStroke(const QPointF &point)
{
    const float h = float(processor->imageSize().height());
    const float s = processor->trimap()->brushSize();
    // The size may change during a stroke; the spacing follows it.
    builder->setSpacing(h * (s / h) * 0.25f);
    builder->addPoint(point, s / h, false);
}

void PaintController::endStroke(const QPointF &point)
{
    const float h = float(processor->imageSize().height());
    const float s = processor->trimap()->brushSize();
    builder->ending = true;
    builder->addPoint(point, s / h, true);
    builder->finish();
    // The final dab at the release point. When it stamps nothing, dabs stamped before the
    // pointer left the image may still wait for their batch.
    if (!stampDab(point) && dabCount > 0) {
        processor->queueRect(dirtyRect);
        dabCount = 0;
    }
    processor->endUndoStep();
}

void PaintController::addDab(const QPointF &point) { stampDab(point); }

bool PaintController::stampDab(const QPointF &point)
{
    const QRect r = processor->stamp(point);
    if (r.isNull())
        return false;
    ++dabCount;
    dirtyRect = dabCount == 1 ? r : dirtyRect.united(r);
    const int limit = processor->isBusy() ? busyBatch : idleBatch;
    if (dabCount >= limit || dirtyRect.width() >= batchSpan || dirtyRect.height() >= batchSpan || builder->ending) {
        processor->queueRect(dirtyRect);
        dabCount = 0;
    }
    return true;
}

void PaintController::updateBrushAngle(const QPointF &point)
{
    history[0] = history[1];
    history[1] = history[2];
    history[2] = point;
    const QPointF &b = history[0];
    const QPointF &c = history[1];
    const QPointF &n = history[2];
    // The bisector of the turn at C: perpendicular to the motion on a straight stroke, so that the
    // split brush keeps its foreground on the right of the direction of motion.
    const float a = std::atan2(float(b.y() - c.y()), float(b.x() - c.x()));
    float d = std::atan2(float(n.y() - c.y()), float(n.x() - c.x()));
    while (a > d)
        d += twoPi;
    float m = (a + d) * 0.5f;
    if (m < 0.0f)
        m += twoPi;
    processor->trimap()->setBrushAngle(180.0f - m * 180.0f / pi);
}

void PaintController::clear() {}
