#pragma once

#include <QPointF>

// Receiver of the dabs a trimap stroke produces: the paint controller, which stamps each one into
// the trimap. GUI thread only; the receiver outlives the builder that calls it.
class DabReceiver {
public:
    virtual void addDab(const QPointF &point) = 0;

protected:
    DabReceiver() = default;
    ~DabReceiver() = default;
    DabReceiver(const DabReceiver &) = default;
    DabReceiver &operator=(const DabReceiver &) = default;
};
