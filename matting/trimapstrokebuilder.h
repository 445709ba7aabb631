#pragma once

#include "strokebuilder.h"

class DabReceiver;

// The stroke builder of trimap painting: forwards the dabs of a stroke to the paint controller,
// except the first two of every stroke (the press point and the curve's start on it), so that the
// first stamp lies one spacing along the curve. The pressure is not used. Owned by the paint
// controller, which resets dabCount and ending when a stroke begins and sets ending when it ends.
// GUI thread only.
class TrimapStrokeBuilder final : public StrokeBuilder {
public:
    explicit TrimapStrokeBuilder(DabReceiver *receiver) : controller(receiver) {}

    DabReceiver *controller = nullptr;
    int dabCount = 0;
    bool ending = false;

protected:
    void dab(const QPointF &position, float pressure) override;
};
