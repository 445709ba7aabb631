#include "matting/dabreceiver.h"
#include "matting/strokebuilder.h"
#include "matting/trimapstrokebuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Dab {
    QPointF position;
    float pressure;
};

class RecordingBuilder final : public StrokeBuilder {
public:
    std::vector<Dab> dabs;

protected:
    void dab(const QPointF &position, float pressure) override { dabs.push_back({position, pressure}); }
};

class RecordingReceiver final : public DabReceiver {
public:
    void addDab(const QPointF &point) override { points.push_back(point); }
    std::vector<QPointF> points;
};

double distance(const QPointF &a, const QPointF &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Feeds a stroke through the calling order of the paint controller and keeps apart the dabs that
// come from the curve and the one placed directly at the final point.
struct Stroke {
    std::vector<Dab> curve;
    Dab final{};
};

Stroke run(RecordingBuilder &b, const std::vector<QPointF> &points, float pressure = 1.0f)
{
    b.dabs.clear();
    b.reset();
    for (size_t i = 0; i + 1 < points.size(); ++i)
        b.addPoint(points[i], pressure, false);
    const size_t before = b.dabs.size();
    b.addPoint(points.back(), pressure, true);
    EXPECT_EQ(b.dabs.size(), before + 1) << "the final point dabs directly";
    b.finish();
    Stroke s;
    s.final = b.dabs[before];
    // Dab 0 is the direct dab at the first point.
    for (size_t i = 1; i < b.dabs.size(); ++i)
        if (i != before)
            s.curve.push_back(b.dabs[i]);
    return s;
}

std::vector<QPointF> line(QPointF from, QPointF step, int count)
{
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i)
        points.push_back(from + step * i);
    return points;
}

// Press at (0, 0), release at (10, 0), spacing 3: the phantoms (-10, 0) and (20, 0) make the
// closing segment the straight run from 0 to 10; its dabs fall every 3 pixels and the 2 pixels
// after the last one stay as the remainder.
TEST(StrokeBuilder, PressAndReleaseGiveEvenDabsBetweenThem)
{
    RecordingBuilder b;
    b.setSpacing(3.0f);
    b.reset();
    b.addPoint(QPointF(0, 0), 0.2f, false);
    b.addPoint(QPointF(10, 0), 0.8f, true);
    b.finish();
    const double xs[] = {0.0, 10.0, 0.0, 3.0, 6.0, 9.0};
    ASSERT_EQ(b.dabs.size(), std::size(xs));
    for (size_t i = 0; i < std::size(xs); ++i) {
        EXPECT_NEAR(b.dabs[i].position.x(), xs[i], 1e-6) << "dab " << i;
        EXPECT_NEAR(b.dabs[i].position.y(), 0.0, 1e-9);
    }
    EXPECT_NEAR(b.remainder(), 2.0, 1e-6);
    // Pressure is smoothed with the position: linear between the two points here.
    EXPECT_FLOAT_EQ(b.dabs[0].pressure, 0.2f);
    EXPECT_FLOAT_EQ(b.dabs[1].pressure, 0.8f);
    EXPECT_NEAR(b.dabs[3].pressure, 0.38, 1e-6);
    EXPECT_NEAR(b.dabs[5].pressure, 0.74, 1e-6);
}

TEST(StrokeBuilder, ClickGivesThreeDabsAtThePoint)
{
    RecordingBuilder b;
    b.setSpacing(2.5f);
    const Stroke s = run(b, {QPointF(7.25, -3.5), QPointF(7.25, -3.5)});
    ASSERT_EQ(b.dabs.size(), 3u);
    for (const Dab &d : b.dabs)
        EXPECT_LT(distance(d.position, QPointF(7.25, -3.5)), 1e-9);
}

TEST(StrokeBuilder, TrimapBuilderForwardsFromTheThirdDabOfEachStroke)
{
    RecordingReceiver receiver;
    TrimapStrokeBuilder b(&receiver);
    b.setSpacing(3.0f);
    for (int stroke = 0; stroke < 2; ++stroke) {
        receiver.points.clear();
        b.dabCount = 0;
        b.reset();
        b.addPoint(QPointF(5, 5), 1.0f, false);
        b.addPoint(QPointF(5, 5), 1.0f, true);
        b.finish();
        EXPECT_EQ(b.dabCount, 3);
        ASSERT_EQ(receiver.points.size(), 1u) << "stroke " << stroke;
        EXPECT_LT(distance(receiver.points[0], QPointF(5, 5)), 1e-9);
    }
}

TEST(StrokeBuilder, TrimapBuilderDropsThePressPointOfAMovingStroke)
{
    RecordingReceiver receiver;
    TrimapStrokeBuilder b(&receiver);
    b.setSpacing(3.0f);
    b.reset();
    for (const QPointF &p : line(QPointF(0, 0), QPointF(10, 0), 4))
        b.addPoint(p, 1.0f, false);
    ASSERT_FALSE(receiver.points.empty());
    EXPECT_NEAR(receiver.points[0].x(), 3.0, 0.1) << "the first stamp lies one spacing along the curve";
}

struct SpacingCase {
    const char *name;
    std::vector<QPointF> points;
    float spacing;
};

class StrokeSpacing : public ::testing::TestWithParam<SpacingCase> {};

// Consecutive dabs from the curve lie one spacing apart, also where one segment hands over to the
// next: the distance left at the end of a segment is carried into the following one.
TEST_P(StrokeSpacing, DabsAreOneSpacingApartAcrossSegments)
{
    const SpacingCase &c = GetParam();
    RecordingBuilder b;
    b.setSpacing(c.spacing);
    const Stroke s = run(b, c.points);
    ASSERT_GT(s.curve.size(), 4u);
    for (size_t i = 1; i < s.curve.size(); ++i)
        EXPECT_NEAR(distance(s.curve[i].position, s.curve[i - 1].position), c.spacing, 0.1) << "dab " << i;
}

std::vector<QPointF> circle(double radius, int pointsPerTurn, int count)
{
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * 3.14159265358979 * i / pointsPerTurn;
        points.emplace_back(100 + radius * std::cos(a), 100 + radius * std::sin(a));
    }
    return points;
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, StrokeSpacing,
    ::testing::Values(
        SpacingCase{"horizontal_segments_longer_than_spacing", line(QPointF(0, 20), QPointF(5, 0), 21), 3.0f},
        SpacingCase{"diagonal_segments_shorter_than_spacing", line(QPointF(0, 0), QPointF(1, 1), 40), 4.0f},
        SpacingCase{"spacing_not_dividing_segments", line(QPointF(3, 9), QPointF(-7, 2), 15), 2.7f},
        SpacingCase{"circle", circle(50.0, 36, 37), 4.0f}, SpacingCase{"tight_curve", circle(10.0, 12, 25), 1.0f}),
    [](const ::testing::TestParamInfo<SpacingCase> &row) { return std::string(row.param.name); });

TEST(StrokeBuilder, ShortSegmentOnlyUsesUpTheRemainder)
{
    RecordingBuilder b;
    b.setSpacing(10.0f);
    b.reset();
    b.addPoint(QPointF(0, 0), 1.0f, false);
    b.addPoint(QPointF(1, 0), 1.0f, false);
    b.addPoint(QPointF(2, 0), 1.0f, false); // the first segment, 0 to 1: a dab at its start
    ASSERT_EQ(b.dabs.size(), 2u);
    EXPECT_NEAR(b.remainder(), 9.0, 1e-6);
    b.addPoint(QPointF(3, 0), 1.0f, false); // 1 to 2: shorter than the distance still to go
    EXPECT_EQ(b.dabs.size(), 2u);
    EXPECT_NEAR(b.remainder(), 8.0, 1e-6);
}

// With spacing 4 and points 1 pixel apart on a line, about every fourth point brings a dab.
TEST(StrokeBuilder, SlowStrokeDabsEveryFewPoints)
{
    RecordingBuilder b;
    b.setSpacing(4.0f);
    b.reset();
    std::vector<size_t> after;
    for (int x = 0; x <= 40; ++x) {
        b.addPoint(QPointF(x, 0), 1.0f, false);
        after.push_back(b.dabs.size());
    }
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_LE(after[i] - after[i - 1], 1u) << "point " << i;
    // The curve so far reaches x = 39 (one point behind): dabs at 0, 4, ..., 36 and the direct one.
    EXPECT_EQ(b.dabs.size(), 11u);
}

TEST(StrokeBuilder, NewStrokeStartsAfreshAndSpacingChangesApplyToLaterSegments)
{
    RecordingBuilder b;
    b.setSpacing(3.0f);
    run(b, {QPointF(0, 0), QPointF(10, 0)});
    EXPECT_NEAR(b.remainder(), 2.0, 1e-6);
    // The second stroke places its first curve dab on its own first point again.
    const Stroke second = run(b, {QPointF(50, 0), QPointF(51, 0)});
    ASSERT_FALSE(second.curve.empty());
    EXPECT_NEAR(second.curve[0].position.x(), 50.0, 1e-6);

    b.dabs.clear();
    b.reset();
    for (int x = 0; x <= 20; x += 10)
        b.addPoint(QPointF(x, 0), 1.0f, false); // first segment, 0 to 10, at spacing 3
    b.setSpacing(5.0f);
    b.addPoint(QPointF(30, 0), 1.0f, false); // 10 to 20: the 2 pixels left over, then spacing 5
    const double xs[] = {0.0, 0.0, 3.0, 6.0, 9.0, 12.0, 17.0};
    ASSERT_EQ(b.dabs.size(), std::size(xs));
    for (size_t i = 0; i < std::size(xs); ++i)
        EXPECT_NEAR(b.dabs[i].position.x(), xs[i], 1e-6) << "dab " << i;
}

// A zero brush gives a zero spacing, which would ask for infinitely many dabs.
TEST(StrokeBuilder, SpacingIsClampedAboveZero)
{
    RecordingBuilder b;
    for (const float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        b.setSpacing(bad);
        EXPECT_FLOAT_EQ(b.spacing(), StrokeBuilder::minSpacing);
    }
    const Stroke s = run(b, {QPointF(0, 0), QPointF(10, 0)});
    EXPECT_NEAR(double(s.curve.size()), 10.0 / StrokeBuilder::minSpacing, 2.0);
    b.setSpacing(0.5f);
    EXPECT_FLOAT_EQ(b.spacing(), 0.5f);
}

TEST(StrokeBuilder, SegmentRunsBetweenTheWeightedControlPoints)
{
    const StrokeBuilder::ControlPoints c{
        {{0.0f, 0.0f, 0.0f}, {6.0f, 12.0f, 1.0f}, {12.0f, 0.0f, 0.5f}, {30.0f, 6.0f, 0.0f}}};
    const auto start = StrokeBuilder::splinePoint(0.0, c);
    EXPECT_NEAR(start.x, (0 + 4 * 6 + 12) / 6.0, 1e-9);
    EXPECT_NEAR(start.y, (0 + 4 * 12 + 0) / 6.0, 1e-9);
    EXPECT_NEAR(start.pressure, (0 + 4 * 1 + 0.5) / 6.0, 1e-9);
    const auto end = StrokeBuilder::splinePoint(0.99999999, c);
    EXPECT_NEAR(end.x, (6 + 4 * 12 + 30) / 6.0, 1e-6);
    EXPECT_NEAR(end.y, (12 + 0 + 6) / 6.0, 1e-6);
    // Only the fraction of the parameter counts.
    EXPECT_NEAR(StrokeBuilder::splinePoint(2.0, c).x, start.x, 1e-9);

    const auto t = StrokeBuilder::splineTangent(0.0, c);
    EXPECT_NEAR(std::hypot(t.x, t.y), 1.0, 1e-12);
    EXPECT_NEAR(t.x, 1.0, 1e-12) << "at the start the curve heads from P0 to P2";
    const StrokeBuilder::ControlPoints still{
        {{4.0f, 4.0f, 1.0f}, {4.0f, 4.0f, 1.0f}, {4.0f, 4.0f, 1.0f}, {4.0f, 4.0f, 1.0f}}};
    const auto none = StrokeBuilder::splineTangent(0.3, still);
    EXPECT_EQ(none.x, 1.0);
    EXPECT_EQ(none.y, 0.0);
}

} // namespace
