#pragma once

#include <QPoint>
#include <QPointF>
#include <Qt>

class QPainter;
class Trimap;

// The two pieces of the painting viewer that depend only on the trimap: which brush the next
// left-button stroke paints with, and the outline that shows it under the pointer. GUI thread only.

// The brush type a left-button stroke started at `point` (image pixels, rounded) with `modifiers`
// held paints with. With the automatic brush the trimap under the brush chooses (Ctrl forces the
// split brush, Shift turns an undecided choice into the touch-up brush); otherwise the trimap's
// brush type. Then Ctrl turns a one-sided brush (1, 2) into the split brush (0) and Shift into the
// solid foreground (4) or background (5) brush. May raise std::bad_alloc (the automatic choice
// renders the brush mask).
int effectiveBrushType(Trimap &trimap, bool autoBrush, const QPoint &point, Qt::KeyboardModifiers modifiers);

// Draws the outline of a brush of `type` and `diameter` screen pixels centred on `centre` in the
// trimap display colours (Trimap::colorTable); `angle` (degrees) turns the split brush's two halves.
// No brush; the painter's render hints are left as they are.
void drawBrushOutline(QPainter &painter, const QPointF &centre, float diameter, int type, float angle);
