#include "strokebuilder.h"

#include <cmath>

namespace {

// The end of a segment is evaluated just short of 1: parameter 1 is the next segment's start.
constexpr double segmentEnd = 0.99999999;

double distance(const StrokeBuilder::Sample &a, const StrokeBuilder::Sample &b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The arc over a chord whose ends turn by the angle a: noticeably longer than the chord only once
// the turn passes about 9 degrees.
double arcOverChord(double chord, double a) { return a >= 0.1570796325 ? chord * 0.5 * a / std::sin(0.5 * a) : chord; }

StrokeBuilder::ControlPoint mirrored(const StrokeBuilder::ControlPoint &centre, const StrokeBuilder::ControlPoint &p)
{
    return {2.0f * centre.x - p.x, 2.0f * centre.y - p.y, 2.0f * centre.pressure - p.pressure};
}

} // namespace

void StrokeBuilder::setSpacing(float spacing) { m_spacing = spacing >= minSpacing ? spacing : minSpacing; }

void StrokeBuilder::reset()
{
    m_pointCount = 0;
    m_controlCount = 0;
    m_remainder = 0.0;
}

void StrokeBuilder::addPoint(const QPointF &point, float pressure, bool last)
{
    if (m_pointCount == 0) {
        addControlPoint(point, pressure, false);
        m_lastPoint = point;
        m_lastPressure = pressure;
        dab(point, pressure);
    } else if (!last) {
        addControlPoint(point, pressure, false);
    } else {
        m_lastPoint = point;
        m_lastPressure = pressure;
        dab(point, pressure);
    }
    ++m_pointCount;
}

void StrokeBuilder::finish()
{
    addControlPoint(m_lastPoint, m_lastPressure, true);
    m_pointCount = 0;
}

void StrokeBuilder::addControlPoint(const QPointF &point, float pressure, bool closing)
{
    ControlPoints &p = m_controlPoints;
    const ControlPoint incoming{float(point.x()), float(point.y()), pressure};
    if (m_controlCount == 0) {
        p[2] = incoming;
    } else if (m_controlCount == 1) {
        p[3] = incoming;
        // A phantom before the first point, so that the first segment starts exactly there.
        p[1] = mirrored(p[2], p[3]);
        m_controlCount = 2;
    }
    if (!closing) {
        if (m_controlCount >= 3) {
            p[0] = p[1];
            p[1] = p[2];
            p[2] = p[3];
            p[3] = incoming;
            // The third point emits the first segment, from the first point toward the second.
            emitSegment(m_controlCount == 3);
        }
    } else {
        p[0] = p[1];
        p[1] = p[2];
        p[2] = p[3];
        // A phantom after the last point, so that the closing segment ends exactly on it.
        p[3] = mirrored(p[2], p[1]);
        emitSegment(m_controlCount == 2);
    }
    ++m_controlCount;
}

void StrokeBuilder::emitSegment(bool restartRemainder)
{
    const ControlPoints c = m_controlPoints;
    if (restartRemainder)
        m_remainder = 0.0;
    m_dabParameters.clear();
    computeDabParameters(c, 0.1);
    for (const double t : m_dabParameters) {
        const Sample s = splinePoint(t, c);
        m_lastPoint = QPointF(s.x, s.y);
        m_lastPressure = float(s.pressure);
        dab(m_lastPoint, m_lastPressure);
    }
}

void StrokeBuilder::computeDabParameters(const ControlPoints &c, double tolerance)
{
    const double s = m_spacing;
    double r = m_remainder;

    // Arc length from two half chords, each lengthened by how far the curve turns over it.
    const Sample p0 = splinePoint(0.0, c);
    const Sample pm = splinePoint(0.5, c);
    const Sample p1 = splinePoint(segmentEnd, c);
    const Sample t0 = splineTangent(0.0, c);
    const Sample tm = splineTangent(0.5, c);
    const Sample t1 = splineTangent(segmentEnd, c);
    const double a1 = std::acos(0.999 * (tm.x * t0.x + tm.y * t0.y));
    const double a2 = std::acos(0.999 * (t1.x * tm.x + t1.y * tm.y));
    const double length = arcOverChord(distance(pm, p0), a1) + arcOverChord(distance(pm, p1), a2);

    // At least four samples per spacing, more where the curve turns.
    const double turn = 8.0 * (a1 + a2) / 3.14159265;
    const int n = int(4.0 * (turn + (length > s ? length / s : 1.0)));

    if (r <= 0.0) {
        m_dabParameters.push_back(0.0);
        r = s;
    }
    Sample prev = p0;
    double tprev = 0.0;
    const double dt = 1.0 / n;
    for (int i = 1; i <= n; ++i) {
        const double t = i == n ? segmentEnd : tprev + dt;
        const Sample pt = splinePoint(t, c);
        const double d = distance(pt, prev);
        if (d < r) {
            r -= d;
        } else {
            double tp = tprev;
            if (d > 1e-10) {
                // Newton steps on the distance from the previous sample, from the linear guess.
                tp = tprev + dt * r / d;
                for (int step = 1; step <= 10; ++step) {
                    const Sample q = splinePoint(tp, c);
                    const double qx = q.x - prev.x;
                    const double qy = q.y - prev.y;
                    const double dq = std::sqrt(qx * qx + qy * qy);
                    if (std::abs(dq - r) <= tolerance)
                        break;
                    const Sample derivative = splineDerivative(tp, c);
                    const double g = qx * derivative.x + qy * derivative.y;
                    if (std::abs(g) <= 1e-20)
                        break;
                    tp -= (dq - r) * dq / g;
                    if (tp < tprev || tp > t || step == 10) {
                        tp = t;
                        break;
                    }
                }
            }
            m_dabParameters.push_back(tp);
            // A step longer than the spacing leaves r negative: the next step places its dab at once.
            r = s - (d - r);
        }
        prev = pt;
        tprev = t;
    }
    m_remainder = r;
}

StrokeBuilder::Sample StrokeBuilder::splinePoint(double t, const ControlPoints &c)
{
    const double u = t - std::floor(t);
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double b0 = (3.0 * u2 - u3 - 3.0 * u + 1.0) / 6.0;
    const double b1 = (3.0 * u3 - 6.0 * u2 + 4.0) / 6.0;
    const double b2 = (-3.0 * u3 + 3.0 * u2 + 3.0 * u + 1.0) / 6.0;
    const double b3 = u3 / 6.0;
    return {b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x,
            b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y,
            b0 * c[0].pressure + b1 * c[1].pressure + b2 * c[2].pressure + b3 * c[3].pressure};
}

StrokeBuilder::Sample StrokeBuilder::splineDerivative(double t, const ControlPoints &c)
{
    const double u = t - std::floor(t);
    const double u2 = u * u;
    const double d0 = (6.0 * u - 3.0 * u2 - 3.0) / 6.0;
    const double d1 = (9.0 * u2 - 12.0 * u) / 6.0;
    const double d2 = (6.0 * u - 9.0 * u2 + 3.0) / 6.0;
    const double d3 = 3.0 * u2 / 6.0;
    return {d0 * c[0].x + d1 * c[1].x + d2 * c[2].x + d3 * c[3].x,
            d0 * c[0].y + d1 * c[1].y + d2 * c[2].y + d3 * c[3].y,
            d0 * c[0].pressure + d1 * c[1].pressure + d2 * c[2].pressure + d3 * c[3].pressure};
}

StrokeBuilder::Sample StrokeBuilder::splineTangent(double t, const ControlPoints &c)
{
    Sample d = splineDerivative(t, c);
    const double length = std::sqrt(d.x * d.x + d.y * d.y);
    if (length > 1e-10) {
        d.x /= length;
        d.y /= length;
    } else {
        d.x = 1.0;
        d.y = 0.0;
    }
    return d;
}
