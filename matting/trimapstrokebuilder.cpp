/*
 * Counts every dab, even without a receiver, and forwards from the third.
 */
#include "trimapstrokebuilder.h"

#include "dabreceiver.h"

void TrimapStrokeBuilder::dab(const QPointF &position, float /*pressure*/)
{
    ++dabCount;
    if (dabCount > 2 && controller)
        controller->addDab(position);
}
