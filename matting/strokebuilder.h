#pragma once

#include <QPointF>

#include <array>
#include <vector>

// Turns the pointer positions of a brush stroke into evenly spaced dabs along a smooth curve: the
// positions are the control points of a uniform cubic B-spline, each new position adds one curve
// segment, and along each segment dabs are placed at equal arc distances (the spacing), the
// unfinished distance being carried into the next segment. Each point carries a third value
// (pressure) that is smoothed along with x and y. Positions are in image pixels; the builder knows
// nothing of images. GUI thread only. The owner destroys it as its concrete type.
//
// One stroke: reset(), addPoint(first, p, false), addPoint(..., false) for every move,
// addPoint(final, p, true), finish(). setSpacing may be called between points.
class StrokeBuilder {
public:
    struct ControlPoint {
        float x = 0.0f;
        float y = 0.0f;
        float pressure = 0.0f;
    };
    using ControlPoints = std::array<ControlPoint, 4>;
    // A point, or a direction, on the curve.
    struct Sample {
        double x = 0.0;
        double y = 0.0;
        double pressure = 0.0;
    };

    // The smallest spacing taken: a zero brush gives a spacing of 0, which would ask for
    // infinitely many dabs.
    static constexpr float minSpacing = 0.1f;

    // Takes effect from the next segment on; values below minSpacing (and NaN) become minSpacing.
    void setSpacing(float spacing);
    float spacing() const { return m_spacing; }
    void reset();
    void addPoint(const QPointF &point, float pressure, bool last);
    // Closes the curve through the last dab's point.
    void finish();
    // Arc distance still to travel before the next dab.
    double remainder() const { return m_remainder; }

    // The segment of the four control points at parameter t (its fractional part is used).
    static Sample splinePoint(double t, const ControlPoints &c);
    // Unit direction of the segment at t; (1, 0) where the curve does not move.
    static Sample splineTangent(double t, const ControlPoints &c);

protected:
    StrokeBuilder() = default;
    ~StrokeBuilder() = default;
    StrokeBuilder(const StrokeBuilder &) = default;
    StrokeBuilder &operator=(const StrokeBuilder &) = default;

    // Called synchronously from addPoint and finish for every dab.
    virtual void dab(const QPointF &position, float pressure) = 0;

private:
    static Sample splineDerivative(double t, const ControlPoints &c);
    void addControlPoint(const QPointF &point, float pressure, bool closing);
    void emitSegment(bool restartRemainder);
    void computeDabParameters(const ControlPoints &c, double tolerance);

    float m_spacing = 0.1f;
    int m_pointCount = 0;
    ControlPoints m_controlPoints;
    int m_controlCount = 0;
    double m_remainder = 0.0;
    std::vector<double> m_dabParameters;
    QPointF m_lastPoint{0.0, 0.0};
    float m_lastPressure = 0.0f;
};
