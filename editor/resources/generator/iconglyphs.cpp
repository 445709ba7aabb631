/*
 * Draws the editor's icons as vector pictures with QPainter instead of loading bitmaps. The table
 * pairs a name and a pixel size with a drawing function; drawIcon makes a transparent canvas of
 * that size, runs the function on it and returns the image. The emblem and the gears scale
 * themselves to the size they are given, while the other pictures ignore it and use fixed
 * coordinates for a 24 or 32 pixel square. Pictures are built from small shared shapes painted
 * back to front, so the order of calls decides what covers what. The shapes leave their pen and
 * brush set on the painter, so code that follows one sets its own before drawing.
 */
#include "iconglyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace iconglyphs {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Greys of the glyphs: the factory's x1.5 at rest turns 112 into 168 on the dark tool bar.
const QColor kInk(112, 112, 112);
// By the same factor 64 becomes 96 and 150 becomes 225, so outlines stay darker and highlights
// lighter than the ink.
const QColor kDark(64, 64, 64);
const QColor kLight(150, 150, 150);
// The painting colours of the trimap brushes: foreground green, background red, unknown grey.
const QColor kForeground(36, 150, 46);
const QColor kBackground(160, 38, 38);
const QColor kUnknown(92, 92, 92);
// Lighter than the unknown fill, so that grey bristles stand out; the touch-up brush uses the two
// greys the other way round.
const QColor kUnknownRim(132, 132, 132);

// Round caps reach half the width past the end points: a line of width 2.8 is 1.4 longer at each
// end. Coordinates near the canvas edge have to leave room for that.
QPen roundPen(const QColor &color, double width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The brush is cleared first because drawPath also fills, and it would fill an open path as if its
// ends were joined.
void strokePath(QPainter &p, const QPainterPath &path, const QColor &color, double width)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(color, width));
    p.drawPath(path);
}

// An outline left at its default is an invalid colour and means no outline; the pen must then be
// switched off, or the one from the previous shape would draw. A valid outline is centred on the
// path, so it enlarges the shape by half its width.
void fillPath(QPainter &p, const QPainterPath &path, const QColor &fill, const QColor &outline = QColor(),
              double width = 1.0)
{
    p.setBrush(fill);
    if (outline.isValid())
        p.setPen(roundPen(outline, width));
    else
        p.setPen(Qt::NoPen);
    p.drawPath(path);
}

void line(QPainter &p, QPointF a, QPointF b, const QColor &color, double width)
{
    p.setPen(roundPen(color, width));
    p.drawLine(a, b);
}

void disc(QPainter &p, QPointF centre, double radius, const QColor &fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
}

// A filled triangle arrowhead with its point at tip, pointing along the angle (radians, screen y down).
void arrowHead(QPainter &p, QPointF tip, double angle, double length, double halfWidth, const QColor &color)
{
    // Worked example from the undo arrow: angle pi gives dir (-1, 0), so a tip at (1.8, 9) with
    // length 7 has its base at (8.8, 9), and halfWidth 5 puts the corners at y 4 and 14.
    const QPointF dir(std::cos(angle), std::sin(angle));
    const QPointF normal(-dir.y(), dir.x());
    const QPointF base = tip - dir * length;
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(base + normal * halfWidth);
    head.lineTo(base - normal * halfWidth);
    head.closeSubpath();
    // The thin pen in the fill's own colour rounds the three corners and adds 0.4 on each side.
    p.setPen(QPen(color, 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(head);
}

// ---- shared glyph parts -------------------------------------------------------------------

// A paint brush lying from the top right to its tip at the lower left: handle, metal band and a
// bristle tip of the given colour. Drawn in 24-pixel design units.
void brush(QPainter &p, QPointF top, double length, const QColor &tip)
{
    // The shift and turn below must not reach what the caller draws next, hence the save and the
    // restore at the end.
    p.save();
    p.translate(top);
    // A turn of 45 degrees is clockwise on the screen, so the local y axis, along which the brush
    // is drawn, points to the lower left.
    p.rotate(45.0);
    // The shape is 17 units long, so its point lands exactly length away from top. From (22.5,
    // 1.5) with length 17 that is 12.02 along each axis, at about (10.5, 13.5).
    const double s = length / 17.0;
    // Handle, slimmer towards the band.
    QPainterPath handle;
    handle.moveTo(-1.7 * s, 1.2 * s);
    handle.quadTo(0, -0.9 * s, 1.7 * s, 1.2 * s);
    handle.lineTo(1.1 * s, 8.2 * s);
    handle.lineTo(-1.1 * s, 8.2 * s);
    handle.closeSubpath();
    fillPath(p, handle, kInk, kDark, 0.6);
    // Metal band.
    QPainterPath band;
    // The band starts at 8.0, a little above the handle's end at 8.2, and is painted later, so it
    // hides the joint. The bristles begin at 10.6, where the band ends.
    band.addRect(QRectF(-1.9 * s, 8.0 * s, 3.8 * s, 2.6 * s));
    fillPath(p, band, kLight, kDark, 0.6);
    // A full tuft of bristles to a point.
    QPainterPath bristles;
    bristles.moveTo(-1.9 * s, 10.6 * s);
    bristles.cubicTo(-3.3 * s, 13.0 * s, -1.4 * s, 15.6 * s, 0, 17.0 * s);
    bristles.cubicTo(1.4 * s, 15.6 * s, 3.3 * s, 13.0 * s, 1.9 * s, 10.6 * s);
    bristles.closeSubpath();
    fillPath(p, bristles, tip, kDark, 0.6);
    p.restore();
}

// The painted dab of a brush as the viewer outlines it: its fill and a rim (or two half rims).
void dab(QPainter &p, QPointF centre, double radius, const QColor &fill, const QColor &rim1,
         const QColor &rim2 = QColor())
{
    // The rim is drawn after the fill and centred on its edge, so half of the rim's width lies
    // outside the radius. Without a valid rim2 it is one closed ring.
    disc(p, centre, radius, fill);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setBrush(Qt::NoBrush);
    if (!rim2.isValid()) {
        p.setPen(QPen(rim1, 2.0));
        p.drawEllipse(box);
        return;
    }
    // Upper left half in the first colour, lower right half in the second (angles in 1/16 degree).
    p.setPen(QPen(rim1, 2.2, Qt::SolidLine, Qt::FlatCap));
    // Qt counts arc angles counter-clockwise from 3 o'clock, so 45 to 225 degrees passes over the
    // top and the left. The flat caps keep the two colours from running over each other where the
    // halves meet.
    p.drawArc(box, 45 * 16, 180 * 16);
    p.setPen(QPen(rim2, 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(box, 225 * 16, 180 * 16);
}

void paintBrushIcon(QPainter &p, const QColor &fill, const QColor &rim1, const QColor &rim2, const QColor &tip)
{
    // The dab goes first so that the brush lies over it. The bristles end at about (10.5, 13.5),
    // 5.2 from the dab's centre, which is just inside its radius of 5.3.
    dab(p, QPointF(6.8, 17.2), 5.3, fill, rim1, rim2);
    brush(p, QPointF(22.5, 1.5), 17.0, tip);
}

// A magnifier with its lens centred at c and the handle to the lower right.
void magnifier(QPainter &p, QPointF c, double radius, double handle)
{
    // Offset in x and in y of the rim point at 45 degrees: radius 6.8 gives about 4.81. The handle
    // is measured from there along each axis, not along the diagonal.
    const double d = radius / std::sqrt(2.0);
    line(p, c + QPointF(d + 0.8, d + 0.8), c + QPointF(d + handle, d + handle), kInk, 3.4);
    // The lens is only tinted, with alpha 50 of 255, so what was drawn beneath it still shows
    // through.
    p.setBrush(QColor(112, 112, 112, 50));
    p.setPen(QPen(kInk, 2.0));
    p.drawEllipse(c, radius, radius);
}

// A paint bucket tipped to the right, pouring a drop; scale 1 fills a 24-pixel square.
void bucket(QPainter &p, QPointF origin, double scale)
{
    p.save();
    p.translate(origin);
    p.scale(scale, scale);
    // Poured paint and the drop below the lip.
    QPainterPath drop;
    // The drop is drawn before the tilt below, so it hangs straight down while the bucket leans.
    drop.moveTo(18.0, 11.0);
    drop.cubicTo(19.0, 12.5, 21.8, 16.5, 21.8, 18.8);
    drop.cubicTo(21.8, 22.0, 16.6, 22.0, 16.6, 18.8);
    drop.cubicTo(16.6, 17.0, 17.6, 15.0, 18.0, 11.0);
    fillPath(p, drop, QColor(70, 110, 160));
    p.translate(9.5, 11.5);
    // The tilt brings the right rim corner (6.5, -4.5) to about (17.4, 11.5), next to the drop's
    // start at (18, 11). Changing the angle or the shift means moving the drop as well.
    p.rotate(35.0);
    // Body: wider at the open top.
    QPainterPath body;
    body.moveTo(-6.5, -4.5);
    body.lineTo(6.5, -4.5);
    body.lineTo(5.2, 7.0);
    body.quadTo(0, 8.6, -5.2, 7.0);
    body.closeSubpath();
    fillPath(p, body, kInk, kDark, 0.8);
    // The opening, with paint in it.
    p.setPen(QPen(kDark, 0.8));
    p.setBrush(QColor(70, 110, 160));
    // The ellipse is centred on y -4.5, the body's top edge, so its lower half covers that edge
    // and the upper half forms the far rim.
    p.drawEllipse(QRectF(-6.5, -6.3, 13.0, 3.6));
    // Handle over the top.
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(kLight, 1.3));
    p.drawArc(QRectF(-5.0, -10.5, 10.0, 11.0), 0, 180 * 16);
    p.restore();
}

// A capital A of strokes inside the box.
void letterA(QPainter &p, const QRectF &box, const QColor &color, double width)
{
    QPainterPath a;
    a.moveTo(box.left(), box.bottom());
    a.lineTo(box.center().x(), box.top());
    a.lineTo(box.right(), box.bottom());
    const double bar = box.top() + box.height() * 0.62;
    // At 62 percent of the height the legs are 62 percent of the half width from the middle, so
    // the bar ends exactly on them. In a box 7 wide the inset is 2.17.
    const double inset = box.width() * 0.5 * 0.62;
    a.moveTo(box.center().x() - inset, bar);
    a.lineTo(box.center().x() + inset, bar);
    strokePath(p, a, color, width);
}

// A four-pointed sparkle.
void sparkle(QPainter &p, QPointF c, double radius, const QColor &color)
{
    QPainterPath star;
    // The control points lie only 0.112 of the radius from the centre, which pulls the sides
    // inwards between the points. Moving them outwards would fatten the star towards a diamond.
    const double w = radius * 0.28;
    star.moveTo(c.x(), c.y() - radius);
    star.quadTo(c.x() + w * 0.4, c.y() - w * 0.4, c.x() + radius, c.y());
    star.quadTo(c.x() + w * 0.4, c.y() + w * 0.4, c.x(), c.y() + radius);
    star.quadTo(c.x() - w * 0.4, c.y() + w * 0.4, c.x() - radius, c.y());
    star.quadTo(c.x() - w * 0.4, c.y() - w * 0.4, c.x(), c.y() - radius);
    fillPath(p, star, color);
}

// A question mark of strokes, centred horizontally on x, from top to bottom.
void questionMark(QPainter &p, double x, double top, double height, const QColor &color, double width)
{
    const double r = height * 0.24;
    QPainterPath q;
    q.moveTo(x - r, top + r);
    // The controls lie 0.35 r above top so that the curve itself peaks at about top: a quarter of
    // r less three quarters of 0.35 r is nearly nothing.
    q.cubicTo(x - r, top - r * 0.35, x + r, top - r * 0.35, x + r, top + r);
    q.cubicTo(x + r, top + r * 1.7, x, top + r * 1.6, x, top + height * 0.68);
    strokePath(p, q, color, width);
    // The dot is a little wider than the stroke, 1.24 times its width. With height 12.5 the stem
    // ends 8.5 below top and the dot's centre is 11.6 below it, which leaves a gap.
    disc(p, QPointF(x, top + height * 0.93), width * 0.62, color);
}

// A gear of teeth teeth around c; rotation in degrees.
QPainterPath gearPath(QPointF c, double outer, double inner, double hole, int teeth, double rotation)
{
    QPainterPath path;
    const double step = 2 * kPi / teeth;
    const double start = rotation * kPi / 180.0;
    for (int i = 0; i < teeth; ++i) {
        const double a = start + i * step;
        // Each tooth runs foot, tip, tip, foot. With 8 teeth the step is 45 degrees: a foot spans
        // 27, a tip 15.3, and the straight line to the next foot bridges the remaining 18.
        const double pts[4][2] = {
            {a - step * 0.30, inner}, {a - step * 0.17, outer}, {a + step * 0.17, outer}, {a + step * 0.30, inner}};
        for (int k = 0; k < 4; ++k) {
            const QPointF q = c + QPointF(std::cos(pts[k][0]), std::sin(pts[k][0])) * pts[k][1];
            // Only the very first point starts the outline. A move at each tooth would break the
            // gear into separate pieces with no body.
            if (i == 0 && k == 0)
                path.moveTo(q);
            else
                path.lineTo(q);
        }
    }
    path.closeSubpath();
    path.addEllipse(c, hole, hole);
    // Odd-even filling leaves the inner circle empty whichever way the two outlines run.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// Head and shoulders of a person filling most of a 32-pixel square.
QPainterPath bustPath(double scale = 1.0, QPointF offset = QPointF())
{
    // Points are scaled before the offset is added, so the offset is in canvas units. Scale 0.9
    // with (1.6, 3.2) takes the head's centre (16, 11.5) to (16, 13.55), still on the middle of
    // the square.
    QPainterPath bust;
    bust.addEllipse(QPointF(16, 11.5) * scale + offset, 5.6 * scale, 6.2 * scale);
    QPainterPath shoulders;
    shoulders.moveTo(QPointF(4.5, 29) * scale + offset);
    shoulders.cubicTo(QPointF(4.5, 20) * scale + offset, QPointF(10, 18.5) * scale + offset,
                      QPointF(16, 18.5) * scale + offset);
    shoulders.cubicTo(QPointF(22, 18.5) * scale + offset, QPointF(27.5, 20) * scale + offset,
                      QPointF(27.5, 29) * scale + offset);
    shoulders.closeSubpath();
    return bust.united(shoulders);
}

void checkerboard(QPainter &p, const QRectF &area, double cell, const QColor &a, const QColor &b)
{
    p.setPen(Qt::NoPen);
    int row = 0;
    // The margin of 0.01 stops rounding in the repeated additions from starting a sliver of an
    // extra row or column. Cells of 4.5 give 4 by 4 in an 18 square and 6 by 6 in a 27 square.
    for (double y = area.top(); y < area.bottom() - 0.01; y += cell, ++row) {
        int col = 0;
        for (double x = area.left(); x < area.right() - 0.01; x += cell, ++col) {
            // The top left cell has row + col 0 and takes colour b.
            p.setBrush((row + col) % 2 ? a : b);
            p.drawRect(QRectF(x, y, std::min(cell, area.right() - x), std::min(cell, area.bottom() - y)));
        }
    }
}

// The hair-coloured subject with a few loose strands.
void subject(QPainter &p, double scale, QPointF offset)
{
    const QPainterPath bust = bustPath(scale, offset);
    fillPath(p, bust, QColor(150, 104, 64), QColor(90, 60, 36), 0.8);
    // Dark hair over the top of the head, falling to the shoulders.
    QPainterPath hair;
    // The same mapping as in bustPath, so the hair stays on the head at any scale and offset.
    const auto at = [&](double x, double y) { return QPointF(x, y) * scale + offset; };
    hair.moveTo(at(9.6, 17.5));
    hair.cubicTo(at(8.6, 9.0), at(10.5, 4.2), at(16, 4.2));
    hair.cubicTo(at(21.5, 4.2), at(23.4, 9.0), at(22.4, 17.5));
    hair.cubicTo(at(21.4, 13.0), at(21.0, 9.5), at(19.5, 8.0));
    hair.cubicTo(at(17.0, 9.5), at(13.0, 9.5), at(11.2, 8.5));
    hair.cubicTo(at(10.4, 11.0), at(10.2, 14.0), at(9.6, 17.5));
    fillPath(p, hair, QColor(72, 44, 24));
}

// ---- the pictures -------------------------------------------------------------------------

void drawEmblem(QPainter &p, int size)
{
    // The window emblem is shown as drawn, so it uses full colours: a rounded teal tile with
    // three light strands sweeping across it, like hair lifted from a background.
    p.scale(size / 48.0, size / 48.0);
    // The gradient is given in the 48-unit space, so it shrinks with the tile.
    QLinearGradient tile(0, 0, 48, 48);
    tile.setColorAt(0.0, QColor(32, 150, 160));
    tile.setColorAt(1.0, QColor(22, 56, 104));
    QPainterPath square;
    square.addRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    p.setPen(QPen(QColor(14, 40, 70), 1.5));
    p.setBrush(tile);
    p.drawPath(square);
    // A light disc whose right side fades out: a matte's soft edge.
    QLinearGradient fade(12, 0, 38, 0);
    // Only alpha changes along the fade. It is full up to x = 12 + 0.45 * 26 = 23.7 and has
    // dropped to about 14 percent at the disc's right edge, x = 36.
    fade.setColorAt(0.0, QColor(244, 248, 250, 255));
    fade.setColorAt(0.45, QColor(244, 248, 250, 255));
    fade.setColorAt(1.0, QColor(244, 248, 250, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(fade);
    p.drawEllipse(QPointF(22, 25), 14, 14);
    // At 16 pixels a unit is a third of a pixel, so the strands would be thinner than one pixel
    // and only blur the picture.
    if (size > 16) {
        // Fine strands leaving the edge.
        QPainterPath strands;
        strands.moveTo(30, 16);
        strands.cubicTo(34, 12, 38, 11, 42, 12);
        strands.moveTo(33, 22);
        strands.cubicTo(37, 19, 40, 19, 43, 21);
        strands.moveTo(33, 30);
        strands.cubicTo(37, 30, 39, 32, 42, 35);
        // The smaller icon gets the larger width in units: 2.0 is about 1.3 pixels at size 32, and
        // 1.6 is 1.6 pixels at size 48.
        strokePath(p, strands, QColor(244, 248, 250, 200), size >= 48 ? 1.6 : 2.0);
    }
}

// Eight teeth repeat after 45 degrees, so the table's three pictures at 0, 15 and 30 degrees form
// an even loop: the next step would look like the first.
void drawGear(QPainter &p, int size, double rotation)
{
    p.scale(size / 16.0, size / 16.0);
    fillPath(p, gearPath(QPointF(8, 8), 7.4, 5.2, 2.2, 8, rotation), kInk, kDark, 0.6);
}

// In these calls the arguments are the dab's fill, its first and second rim colour, and the
// bristles. An invalid second rim gives a ring of one colour.
void drawPaintUMix(QPainter &p, int) { paintBrushIcon(p, kUnknown, kForeground, kBackground, kUnknownRim); }
void drawPaintUFG(QPainter &p, int) { paintBrushIcon(p, kUnknown, kForeground, QColor(), kUnknownRim); }
void drawPaintUBG(QPainter &p, int) { paintBrushIcon(p, kUnknown, kBackground, QColor(), kUnknownRim); }
// The rim has to differ from a fill of the same colour: darker(140) divides the brightness by 1.4,
// taking the green's 150 to about 107.
void drawPaintFG(QPainter &p, int) { paintBrushIcon(p, kForeground, kForeground.darker(140), QColor(), kForeground); }
void drawPaintBG(QPainter &p, int) { paintBrushIcon(p, kBackground, kBackground.darker(140), QColor(), kBackground); }
void drawPaintUnknown(QPainter &p, int)
{
    // Touch-up: a small unknown dab and a fine brush.
    dab(p, QPointF(6.0, 18.0), 3.6, kUnknownRim, kUnknown);
    brush(p, QPointF(22.5, 1.5), 17.0, kUnknownRim);
}

void drawEraser(QPainter &p, int)
{
    line(p, QPointF(3, 21), QPointF(21, 21), kInk, 1.4);
    p.save();
    p.translate(12.5, 12.0);
    // The turn is counter-clockwise, so positive x points to the upper right: the sleeve lies up
    // there, and the rubber's lowest rounded corner comes down at about y 20.9, on the line at 21.
    p.rotate(-45.0);
    QPainterPath sleeve;
    sleeve.addRoundedRect(QRectF(-2.0, -4.5, 10.5, 9.0), 1.5, 1.5);
    fillPath(p, sleeve, kInk, kDark, 0.8);
    QPainterPath rubber;
    // The rubber reaches to -1.5 and the sleeve starts at -2.0; painted last, the rubber covers
    // the overlap and no gap shows.
    rubber.addRoundedRect(QRectF(-9.0, -4.5, 7.5, 9.0), 1.5, 1.5);
    fillPath(p, rubber, QColor(170, 120, 130), kDark, 0.8);
    p.restore();
}

void drawPaintAuto(QPainter &p, int)
{
    // A magic wand with a sparkle at its tip, and an A for "automatic".
    line(p, QPointF(3.5, 20.5), QPointF(14.5, 9.5), kInk, 2.6);
    // Paints the wand's last piece again in the light grey. Both points lie on the first line,
    // where x + y is 24.
    line(p, QPointF(12.8, 11.2), QPointF(14.5, 9.5), kLight, 2.6);
    sparkle(p, QPointF(17.0, 7.0), 5.2, kLight);
    letterA(p, QRectF(14.5, 14.0, 7.5, 8.0), kInk, 1.8);
}

void drawAutoFill(QPainter &p, int)
{
    // The smaller bucket is moved right and down to leave the upper left corner for the letter.
    // Its drop, 21.8 at the right, ends at 6 + 0.76 * 21.8, about 22.6.
    bucket(p, QPointF(6.0, 5.5), 0.76);
    letterA(p, QRectF(1.0, 1.0, 7.0, 8.0), kInk, 1.8);
}

void drawFill(QPainter &p, int) { bucket(p, QPointF(0, 0), 1.0); }

void drawBrushSize(QPainter &p, int)
{
    disc(p, QPointF(4.0, 15.0), 1.6, kInk);
    disc(p, QPointF(9.5, 14.0), 2.8, kInk);
    disc(p, QPointF(17.0, 12.5), 4.6, kInk);
    line(p, QPointF(2.5, 20.5), QPointF(21.5, 20.5), kDark, 1.0);
}

void drawOpacity(QPainter &p, int)
{
    const QRectF area(3, 3, 18, 18);
    checkerboard(p, area, 4.5, QColor(60, 60, 60), QColor(120, 120, 120));
    QLinearGradient fade(area.topLeft(), area.topRight());
    fade.setColorAt(0.0, QColor(150, 150, 150, 255));
    fade.setColorAt(1.0, QColor(150, 150, 150, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(fade);
    p.drawRect(area);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kDark, 1.0));
    // Moved out by half a pixel, the frame runs along 2.5 and 21.5, so its 1-wide pen fills whole
    // pixels just outside the area instead of blurring over two.
    p.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));
}

void drawHelp24(QPainter &p, int)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 2.0));
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    questionMark(p, 12.0, 6.0, 12.5, kInk, 2.3);
}

void drawShowPaint(QPainter &p, int)
{
    // An eye whose iris is the painted colours.
    QPainterPath eye;
    eye.moveTo(1.5, 12);
    // A quadratic curve goes only halfway to its control point: the lids reach y 6.5 and 17.5, and
    // the iris, from 7.5 to 16.5, fits between them.
    eye.quadTo(12, 1.0, 22.5, 12);
    eye.quadTo(12, 23.0, 1.5, 12);
    fillPath(p, eye, QColor(112, 112, 112, 60), kInk, 1.8);
    const QRectF iris(7.5, 7.5, 9, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(kForeground);
    p.drawPie(iris, 45 * 16, 180 * 16);
    p.setBrush(kBackground);
    p.drawPie(iris, 225 * 16, 180 * 16);
    disc(p, QPointF(12, 12), 2.0, QColor(20, 20, 20));
}

void undoArrow(QPainter &p, bool mirrored)
{
    p.save();
    if (mirrored) {
        // Shift and flip together map x to 24 - x, so the tip at 1.8 moves to 22.2. The arrowhead
        // is flipped with the rest, which is why its angle is the same for both directions.
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    QPainterPath path;
    path.moveTo(7.0, 9.0);
    path.lineTo(13.5, 9.0);
    path.cubicTo(22.0, 9.0, 22.0, 20.0, 13.5, 20.0);
    path.lineTo(9.0, 20.0);
    strokePath(p, path, kInk, 2.8);
    // The head covers x 1.8 to 8.8 and the shaft starts at 7.0, so the shaft's round cap is hidden
    // under it.
    arrowHead(p, QPointF(1.8, 9.0), kPi, 7.0, 5.0, kInk);
    p.restore();
}

void drawUndo(QPainter &p, int) { undoArrow(p, false); }
void drawRedo(QPainter &p, int) { undoArrow(p, true); }

void drawReset(QPainter &p, int)
{
    // A circular arrow: an open circle, clockwise, ending in an arrowhead at the top.
    const QPointF c(12, 12.5);
    const double r = 7.5;
    QPainterPath arc;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Moves to the arc's start without drawing; arcTo alone would first draw a line from the
    // path's origin.
    arc.arcMoveTo(box, 95);
    // Positive sweeps run counter-clockwise: from 95 degrees, just left of the top, through 9 and
    // 6 o'clock to 360. The upper right quarter stays open.
    arc.arcTo(box, 95, 265);
    strokePath(p, arc, kInk, 2.6);
    // The arc ends at 0 degrees (3 o'clock) going counter-clockwise, which is up on the screen.
    const QPointF end = c + QPointF(r, 0);
    // The tip is 4.6 above the arc's end and the head is 6.4 long, so its base lies 1.8 below that
    // end and covers the round cap of 1.3.
    arrowHead(p, end + QPointF(0, -4.6), -kPi / 2, 6.4, 4.4, kInk);
}

void drawSettings(QPainter &p, int) { fillPath(p, gearPath(QPointF(12, 12), 10.5, 7.5, 3.2, 8, 0), kInk, kDark, 0.8); }

void drawEdgeColor(QPainter &p, int)
{
    // A soft edge between a dark and a light area, and a brush with coloured bristles on it.
    const QRectF frame(1.5, 6.5, 16, 16);
    QPainterPath dark;
    dark.moveTo(frame.bottomLeft());
    dark.lineTo(frame.topLeft());
    dark.lineTo(5.0, frame.top());
    dark.cubicTo(8, 12, 13, 16, frame.right(), 18.5);
    dark.lineTo(frame.bottomRight());
    dark.closeSubpath();
    fillPath(p, dark, kInk);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.0));
    p.drawRect(frame);
    // A brush of length 16 ends at about (11.2, 12.8), close to the middle of the curved edge at
    // (10.7, 13.6).
    brush(p, QPointF(22.5, 1.5), 16.0, QColor(200, 120, 40));
}

void drawSpill(QPainter &p, int)
{
    // A drop, green on one side and blue on the other, struck through.
    QPainterPath drop;
    drop.moveTo(12, 2);
    drop.cubicTo(16, 8, 19, 11, 19, 15);
    drop.cubicTo(19, 23.5, 5, 23.5, 5, 15);
    drop.cubicTo(5, 11, 8, 8, 12, 2);
    QLinearGradient split(5, 0, 19, 0);
    split.setColorAt(0.0, QColor(30, 150, 50));
    // The stops at 0.49 and 0.51 squeeze the change of colour into 0.28 units around x = 12, which
    // looks like a sharp but smooth border.
    split.setColorAt(0.49, QColor(30, 150, 50));
    split.setColorAt(0.51, QColor(40, 80, 170));
    split.setColorAt(1.0, QColor(40, 80, 170));
    p.setPen(QPen(kDark, 0.8));
    p.setBrush(split);
    p.drawPath(drop);
    // The wide dark line goes under the light one and leaves a border of 1.0 on both sides, so the
    // stroke reads against either colour.
    line(p, QPointF(3.5, 21.5), QPointF(20.5, 4.5), kDark, 4.2);
    line(p, QPointF(3.5, 21.5), QPointF(20.5, 4.5), kLight, 2.2);
}

void drawDone(QPainter &p, int)
{
    QPainterPath check;
    check.moveTo(3.5, 12.5);
    check.lineTo(9.5, 18.5);
    check.lineTo(20.5, 5.5);
    strokePath(p, check, QColor(50, 60, 50), 5.0);
    strokePath(p, check, QColor(70, 140, 70), 3.2);
}

void drawOneToOne(QPainter &p, int)
{
    QPainterPath ones;
    for (const double x : {6.0, 18.0}) {
        ones.moveTo(x - 2.5, 8.0);
        ones.lineTo(x, 5.5);
        ones.lineTo(x, 18.5);
    }
    strokePath(p, ones, kInk, 2.4);
    disc(p, QPointF(12, 9.5), 1.5, kInk);
    disc(p, QPointF(12, 16.0), 1.5, kInk);
    line(p, QPointF(2.5, 21.5), QPointF(21.5, 21.5), kDark, 1.0);
}

void drawZoom(QPainter &p, bool in)
{
    // The sign's bars reach 3.2 from the lens centre, or 4.3 with their round caps, and stay clear
    // of the ring's inner edge at 5.8.
    magnifier(p, QPointF(9.5, 9.5), 6.8, 10.0);
    line(p, QPointF(6.3, 9.5), QPointF(12.7, 9.5), kInk, 2.2);
    if (in)
        line(p, QPointF(9.5, 6.3), QPointF(9.5, 12.7), kInk, 2.2);
}

void drawZoomIn(QPainter &p, int) { drawZoom(p, true); }
void drawZoomOut(QPainter &p, int) { drawZoom(p, false); }

void drawFit(QPainter &p, int)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.4));
    p.drawRect(QRectF(1.5, 1.5, 21, 21));
    // Four arrows from the middle out into the corners.
    const QPointF c(12, 12);
    // The directions are steps in x and y, not unit vectors: times 7 the first gives the tip (5,
    // 5). The barbs then go back 4.2 along each axis, forming a right angle that points into the
    // corner.
    for (const QPointF dir : {QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)}) {
        const QPointF tip = c + dir * 7.0;
        QPainterPath arrow;
        arrow.moveTo(c + dir * 2.2);
        arrow.lineTo(tip);
        arrow.moveTo(tip.x() - dir.x() * 4.2, tip.y());
        arrow.lineTo(tip);
        arrow.lineTo(tip.x(), tip.y() - dir.y() * 4.2);
        strokePath(p, arrow, kInk, 2.0);
    }
}

void drawZoomRegion(QPainter &p, int)
{
    p.setBrush(Qt::NoBrush);
    QPen dashed(kInk, 1.4, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths count in pen widths: at width 1.4 these are dashes of 2.8 and gaps of 2.1. The
    // flat caps matter, as round ones would eat into the gaps.
    dashed.setDashPattern({2.0, 1.5});
    p.setPen(dashed);
    p.drawRect(QRectF(1.5, 1.5, 15, 11));
    magnifier(p, QPointF(13.5, 13.5), 5.2, 7.5);
}

void drawPan(QPainter &p, int)
{
    // An open hand, palm towards the viewer.
    const struct {
        double x, top;
    } fingers[4] = {{7.2, 6.5}, {10.4, 3.5}, {13.6, 4.0}, {16.8, 6.0}};
    for (const auto &f : fingers) {
        QPainterPath finger;
        // The fingers differ in their tops, but each ends at y 13, below the palm's upper edge at
        // 11.5, so the palm painted later hides their lower ends.
        finger.addRoundedRect(QRectF(f.x - 1.5, f.top, 3.0, 13.0 - f.top), 1.5, 1.5);
        fillPath(p, finger, kInk, kDark, 0.8);
    }
    QPainterPath thumb;
    thumb.moveTo(6.0, 15.5);
    thumb.lineTo(3.4, 11.2);
    thumb.cubicTo(2.6, 9.8, 4.3, 8.8, 5.2, 10.0);
    thumb.lineTo(8.0, 13.0);
    thumb.closeSubpath();
    fillPath(p, thumb, kInk, kDark, 0.8);
    QPainterPath palm;
    palm.moveTo(5.7, 11.5);
    palm.lineTo(18.3, 11.5);
    palm.lineTo(18.3, 16.0);
    palm.cubicTo(18.3, 19.5, 16.5, 21.5, 14.5, 21.5);
    palm.lineTo(10.0, 21.5);
    palm.cubicTo(7.5, 21.5, 5.7, 19.0, 5.7, 16.0);
    palm.closeSubpath();
    fillPath(p, palm, kInk, kDark, 0.8);
    // Cover the palm's top edge between the fingers so the hand reads as one piece.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // The strip covers the palm's upper outline, which spans y 11.1 to 11.9. Its sides at 6.1 and
    // 17.9 stop where the side outlines begin, so those stay visible.
    p.drawRect(QRectF(6.1, 10.8, 11.8, 1.6));
}

void drawViewForeground(QPainter &p, int) { subject(p, 1.0, QPointF()); }

void drawViewBackground(QPainter &p, int)
{
    // A scene: sky, sun, hills.
    const QRectF frame(2.5, 4.5, 27, 23);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 96, 140));
    p.drawRect(frame);
    disc(p, QPointF(22.5, 10.5), 3.2, QColor(170, 150, 60));
    QPainterPath hills;
    hills.moveTo(frame.bottomLeft());
    hills.lineTo(2.5, 20);
    hills.cubicTo(8, 13, 12, 14, 16, 19);
    hills.cubicTo(20, 15, 25, 15, 29.5, 19.5);
    hills.lineTo(frame.bottomRight());
    hills.closeSubpath();
    fillPath(p, hills, QColor(56, 112, 56));
    // The frame comes last because the hills run right up to the border and would cover its inner
    // half.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.0));
    p.drawRect(frame);
}

void drawViewMask(QPainter &p, int)
{
    const QRectF frame(2.5, 2.5, 27, 27);
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(QColor(12, 12, 12));
    p.drawRect(frame);
    // The clip leaves out the inner half of the frame's pen. The shoulders end at 29 * 0.9 + 3.2 =
    // 29.3 and would otherwise paint over the lower border at 29 to 30. It need not be undone,
    // since drawIcon uses a new painter for each icon.
    p.setClipRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    fillPath(p, bustPath(0.9, QPointF(1.6, 3.2)), QColor(170, 170, 170));
}

void drawViewComposite(QPainter &p, int)
{
    const QRectF frame(2.5, 2.5, 27, 27);
    checkerboard(p, frame, 4.5, QColor(56, 56, 56), QColor(110, 110, 110));
    p.setClipRect(frame);
    subject(p, 0.9, QPointF(1.6, 3.2));
    // Clipping has to end before the frame is drawn, or the outer half of its pen would be cut
    // off.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.0));
    p.drawRect(frame);
}

void drawViewTrimap(QPainter &p, int)
{
    const QRectF frame(2.5, 2.5, 27, 27);
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(QColor(24, 24, 24));
    p.drawRect(frame);
    p.setClipRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    const QPainterPath bust = bustPath(0.9, QPointF(1.6, 3.2));
    // The unknown band along the outline, the sure foreground inside it.
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so the band reaches 2.5 to either side of it.
    p.setPen(QPen(QColor(96, 96, 96), 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(bust);
    // The smaller bust keeps the same axis, as 16 * 0.62 + 6.1 is about 16, and its shoulders end
    // at 27.6, above the outline's 29.3.
    QPainterPath inner = bustPath(0.62, QPointF(6.1, 9.6));
    fillPath(p, inner, QColor(170, 170, 170));
}

void drawInformation(QPainter &p, int)
{
    disc(p, QPointF(16, 16), 13.5, QColor(36, 84, 160));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 44, 90), 1.0));
    p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
    disc(p, QPointF(16, 9.5), 2.2, QColor(170, 170, 170));
    line(p, QPointF(16, 14.5), QPointF(16, 24), QColor(170, 170, 170), 3.8);
}

void drawWarning(QPainter &p, int)
{
    QPainterPath triangle;
    triangle.moveTo(16, 3);
    triangle.lineTo(30, 28);
    triangle.lineTo(2, 28);
    triangle.closeSubpath();
    p.setBrush(QColor(170, 124, 16));
    // The wide pen with round joins softens the corners and adds 1 on each side, taking the base
    // from y 28 to 29.
    p.setPen(QPen(QColor(90, 64, 8), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(triangle);
    line(p, QPointF(16, 11), QPointF(16, 19.5), QColor(24, 24, 24), 3.2);
    disc(p, QPointF(16, 24), 1.9, QColor(24, 24, 24));
}

void drawStop(QPainter &p, int)
{
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right instead of
        // corners. They lie 14 * cos(22.5) = 12.9 from the centre.
        const double a = (22.5 + 45.0 * i) * kPi / 180.0;
        octagon << QPointF(16 + 14.0 * std::cos(a), 16 + 14.0 * std::sin(a));
    }
    p.setBrush(QColor(160, 30, 30));
    p.setPen(QPen(QColor(80, 14, 14), 1.0));
    p.drawPolygon(octagon);
    line(p, QPointF(10.5, 10.5), QPointF(21.5, 21.5), QColor(170, 170, 170), 3.6);
    line(p, QPointF(21.5, 10.5), QPointF(10.5, 21.5), QColor(170, 170, 170), 3.6);
}

void drawQuestion(QPainter &p, int)
{
    disc(p, QPointF(16, 16), 13.5, QColor(40, 110, 110));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 56, 56), 1.0));
    p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
    questionMark(p, 16.0, 7.5, 17.5, QColor(170, 170, 170), 3.4);
}

} // namespace

const std::vector<IconSpec> &iconTable()
{
    // Built on the first call and kept, so references to the table and its entries stay valid. An
    // entry's size must fit the coordinates its function draws in: a 24-unit picture entered with
    // 32 would not grow but sit in the upper left corner. The gear entries use lambdas to supply
    // the rotation that the common signature has no place for.
    static const std::vector<IconSpec> table = {
        {"vlt_16", 16, drawEmblem},
        {"vlt_32", 32, drawEmblem},
        {"vlt_48", 48, drawEmblem},
        {"gear16_1", 16, [](QPainter &p, int size) { drawGear(p, size, 0.0); }},
        {"gear16_2", 16, [](QPainter &p, int size) { drawGear(p, size, 15.0); }},
        {"gear16_3", 16, [](QPainter &p, int size) { drawGear(p, size, 30.0); }},
        {"paintUMix", 24, drawPaintUMix},
        {"paintUFG", 24, drawPaintUFG},
        {"paintUBG", 24, drawPaintUBG},
        {"paintFG", 24, drawPaintFG},
        {"paintBG", 24, drawPaintBG},
        {"paintUnknown", 24, drawPaintUnknown},
        {"eraser", 24, drawEraser},
        {"paintAuto", 24, drawPaintAuto},
        {"autoFill", 24, drawAutoFill},
        {"fill", 24, drawFill},
        {"brushSize", 24, drawBrushSize},
        {"opacity", 24, drawOpacity},
        {"help_24", 24, drawHelp24},
        {"foreground", 32, drawViewForeground},
        {"background", 32, drawViewBackground},
        {"mask", 32, drawViewMask},
        {"composite", 32, drawViewComposite},
        {"trimap", 32, drawViewTrimap},
        {"showPaint", 24, drawShowPaint},
        {"undo_24", 24, drawUndo},
        {"redo_24", 24, drawRedo},
        {"reset", 24, drawReset},
        {"confg_24", 24, drawSettings},
        {"paint_24", 24, drawEdgeColor},
        {"spillSuppress", 24, drawSpill},
        {"apps_24", 24, drawDone},
        {"1to1", 24, drawOneToOne},
        {"zoomi_24", 24, drawZoomIn},
        {"zoomo_24", 24, drawZoomOut},
        {"fitImage", 24, drawFit},
        {"srch_24", 24, drawZoomRegion},
        {"pan", 24, drawPan},
        {"sinfo_32", 32, drawInformation},
        {"cancl_32", 32, drawWarning},
        {"stop_32", 32, drawStop},
        {"help_32", 32, drawQuestion},
    };
    return table;
}

QImage drawIcon(const IconSpec &spec)
{
    QImage canvas(spec.size, spec.size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas is read below, so that the drawing is
        // finished by then.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        spec.draw(painter, spec.size);
    }
    // Painting uses premultiplied alpha, which suits QPainter's blending; callers get plain ARGB,
    // where the colour values are independent of alpha.
    return canvas.convertToFormat(QImage::Format_ARGB32);
}

} // namespace iconglyphs
