/*
 * Exercises the filter half of kv::ImageScaler, from a filter's name to the integer weights used
 * for one output sample. A name is looked up to get a table row, axisFilter turns that row and a
 * scale into a kernel scale, support and width, and makeWeightTable fills caller-supplied storage
 * with weights from those. Value tables drive the kernel, simplification and weight tests, and a
 * seeded random sweep then checks the rules that must hold for every row. The helpers at the top
 * go through findFilter, so parameter records are in place before a kernel reads them.
 */
#include "imaging/imagescaler.h"
#include "support/casename.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using kv::ImageScaler;

// The name must exist in the table: EXPECT_NE records a miss with the name but does not stop the
// test, and the reference is formed from the pointer either way.
const ImageScaler::Filter &filter(const char *name)
{
    const ImageScaler::Filter *f = ImageScaler::findFilter(name);
    EXPECT_NE(f, nullptr) << name;
    return *f;
}

// Passes the row's own clientData along, because kernels such as kaiser and mitchell take their
// coefficients from it.
double kernel(const char *name, double x)
{
    const ImageScaler::Filter &f = filter(name);
    return f.function(x, f.clientData);
}

TEST(ImageScalerFilters, LookupIsExactAndFindsEveryRowInOrder)
{
    // The order here is the table's order, since entry i is compared with filterTable() + i. A new
    // filter needs its name at the same position, and the two 14s below must follow.
    const char *names[] = {"point",    "box",  "triangle", "quadratic", "cubic",   "catrom",   "mitchell",
                           "gaussian", "sinc", "bessel",   "hanning",   "hamming", "blackman", "kaiser"};
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(ImageScaler::findFilter(names[i]), ImageScaler::filterTable() + i) << names[i];
    }
    EXPECT_EQ(ImageScaler::filterCount(), 14);
    EXPECT_EQ(ImageScaler::filterTable()[14].name, nullptr) << "the table ends with an all-zero row";

    // Matching respects case and trailing blanks, and a null name is accepted and simply finds
    // nothing.
    EXPECT_EQ(ImageScaler::findFilter("Cubic"), nullptr);
    EXPECT_EQ(ImageScaler::findFilter(""), nullptr);
    EXPECT_EQ(ImageScaler::findFilter("cubic "), nullptr);
    EXPECT_EQ(ImageScaler::findFilter(nullptr), nullptr);
}

TEST(ImageScalerFilters, ParameterRecordsAreFilledOnFirstLookup)
{
    // A lookup that misses must leave the row count as it was.
    ImageScaler::findFilter("no such filter");
    EXPECT_EQ(ImageScaler::filterCount(), 14);

    // Entry 0 is the window's shape value and entry 1 the reciprocal of the Bessel function at
    // that value. The latter is also the kernel's height at its edge, which is why kaiser_one
    // below expects the same 0.0094079698.
    const auto *kaiser = static_cast<const double *>(filter("kaiser").clientData);
    EXPECT_DOUBLE_EQ(kaiser[0], 6.5);
    // The library's Bessel function as the independent reference; the series stops at terms of
    // 1e-7 on a sum near 106, so they agree far below the tolerance.
    EXPECT_NEAR(kaiser[1], 1.0 / std::cyl_bessel_i(0.0, 6.5), 1e-11);
    EXPECT_NEAR(kaiser[1], 0.0094079698, 1e-10);

    const auto *m = static_cast<const double *>(filter("mitchell").clientData);
    // The first three belong to the inner piece, a + x²(b + cx), the last four to the outer cubic
    // in rising powers. Both pieces meet at x = 1: 8/9 - 2 + 7/6 = 1/18 and 16/9 - 10/3 + 2 - 7/18
    // = 1/18.
    const double expected[7] = {8.0 / 9.0, -2.0, 7.0 / 6.0, 16.0 / 9.0, -10.0 / 3.0, 2.0, -7.0 / 18.0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(m[i], expected[i], 1e-12) << "coefficient " << i;
    }
}

// One kernel sample. The rows pin edge rules as well as shapes: box includes -0.5 but excludes
// 0.5, so a sample on the border of two adjacent boxes counts once. The negative lobes of catrom
// (-0.0625 at 1.5) and sinc are expected as 0, while mitchell keeps its own.
struct KernelCase {
    const char *name;
    const char *filter;
    double x;
    double value;
};

// Values from the textbook forms of each kernel (Mitchell-Netravali from its B, C polynomial).
const KernelCase kernelCases[] = {
    {"box_left_edge_inside", "box", -0.5, 1.0},
    {"box_right_edge_outside", "box", 0.5, 0.0},
    {"point_is_box", "point", 0.25, 1.0},
    {"triangle_minus_one", "triangle", -1.0, 0.0},
    {"triangle_quarter", "triangle", 0.25, 0.75},
    {"triangle_minus_quarter", "triangle", -0.25, 0.75},
    {"quadratic_zero", "quadratic", 0.0, 0.75},
    {"quadratic_one", "quadratic", 1.0, 0.125},
    {"cubic_zero", "cubic", 0.0, 4.0 / 6.0},
    {"cubic_one", "cubic", 1.0, 1.0 / 6.0},
    {"cubic_minus_one", "cubic", -1.0, 1.0 / 6.0},
    {"cubic_two", "cubic", 2.0, 0.0},
    {"cubic_minus_two", "cubic", -2.0, 0.0},
    {"cubic_half", "cubic", 0.5, 23.0 / 48.0},
    {"catrom_zero", "catrom", 0.0, 1.0},
    {"catrom_one", "catrom", 1.0, 0.0},
    {"catrom_half", "catrom", 0.5, 0.5625},
    {"catrom_lobe_clamped", "catrom", 1.5, 0.0},
    {"catrom_negative_lobe_clamped", "catrom", -1.5, 0.0},
    {"mitchell_zero", "mitchell", 0.0, 8.0 / 9.0},
    {"mitchell_one", "mitchell", 1.0, 1.0 / 18.0},
    {"mitchell_lobe_negative", "mitchell", 1.5, -0.0347222222222},
    {"mitchell_negative_lobe", "mitchell", -1.5, -0.0347222222222},
    {"gaussian_zero", "gaussian", 0.0, 0.7978845608},
    {"gaussian_half", "gaussian", 0.5, 0.7978845608 * 0.6065306597},
    {"gaussian_no_cutoff", "gaussian", 2.0, 0.7978845608 * 0.0003354626},
    {"sinc_zero", "sinc", 0.0, 1.0},
    {"sinc_half", "sinc", 0.5, 0.6366197724},
    {"sinc_lobe_clamped", "sinc", 1.5, 0.0},
    {"bessel_zero", "bessel", 0.0, 0.0},
    {"bessel_one", "bessel", 1.0, 0.0},
    {"hanning_zero", "hanning", 0.0, 1.0},
    {"hanning_half", "hanning", 0.5, 0.5},
    {"hamming_one", "hamming", 1.0, 0.08},
    {"blackman_zero", "blackman", 0.0, 1.0},
    {"blackman_half", "blackman", 0.5, 0.34},
    {"kaiser_zero", "kaiser", 0.0, 1.0},
    {"kaiser_one", "kaiser", 1.0, 0.0094079698},
    {"kaiser_outside_right", "kaiser", 1.25, 0.0},
    {"kaiser_outside_left", "kaiser", -3.0, 0.0},
};

class FilterKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(FilterKernel, ValueMatchesClosedForm)
{
    const KernelCase &c = GetParam();
    // The tolerance leaves room for the expected values that are written with only ten decimals.
    EXPECT_NEAR(kernel(c.filter, c.x), c.value, 1e-9) << c.filter << "(" << c.x << ")";
}

// The last argument produces each case's test name suffix, so names within one table must be
// unique.
INSTANTIATE_TEST_SUITE_P(Table, FilterKernel, ::testing::ValuesIn(kernelCases), CaseName());

// One request to swap a filter for point. At scale 1 triangle qualifies only when output centres
// fall on source centres, so offsets 0.5 and 3.5 pass and 0.75 does not. Cubic stays even there,
// because its value of 4/6 at 0 and 1/6 at 1 blurs an unscaled picture, whereas catrom gives 1 and
// 0.
struct SimplifyCase {
    const char *name;
    const char *filter;
    double axisScale;
    double axisOffset;
    bool coerce;
    const char *result;
};

const SimplifyCase simplifyCases[] = {
    {"point_enlarging", "point", 3.0, 0.5, true, "point"},
    {"point_shrinking", "point", 0.25, 0.5, true, "point"},
    {"box_enlarging", "box", 2.0, 0.5, true, "point"},
    {"box_at_scale_one", "box", 1.0, 0.5, true, "point"},
    {"box_shrinking_filters", "box", 0.5, 0.5, true, "box"},
    {"triangle_scale_one", "triangle", 1.0, 0.5, true, "point"},
    {"triangle_scale_one_integral_shift", "triangle", 1.0, 3.5, true, "point"},
    {"triangle_scale_one_fractional_shift", "triangle", 1.0, 0.75, true, "triangle"},
    {"triangle_enlarging", "triangle", 2.0, 0.5, true, "triangle"},
    {"triangle_shrinking", "triangle", 0.5, 0.5, true, "triangle"},
    {"catrom_scale_one", "catrom", 1.0, 0.5, true, "point"},
    {"cubic_never", "cubic", 1.0, 0.5, true, "cubic"},
    {"gaussian_not_cardinal", "gaussian", 1.0, 0.5, true, "gaussian"},
    {"coerce_off_keeps_box", "box", 2.0, 0.5, false, "box"},
    {"coerce_off_keeps_triangle", "triangle", 1.0, 0.5, false, "triangle"},
};

class SimplifyFilter : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(SimplifyFilter, ReplacesOnlyWhereFilteringChangesNothing)
{
    const SimplifyCase &c = GetParam();
    const ImageScaler::Filter &f = filter(c.filter);
    const ImageScaler::AxisFilter before = ImageScaler::axisFilter(f, c.axisScale);
    // simplifyFilter may rewrite the axis it is given, so it works on a copy and the original
    // remains for comparison.
    ImageScaler::AxisFilter axis = before;
    const ImageScaler::Filter *result = ImageScaler::simplifyFilter(c.coerce, &f, axis, c.axisScale, c.axisOffset);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->name, c.result);
    if (std::strcmp(c.result, "point") == 0 && std::strcmp(c.filter, "point") != 0) {
        EXPECT_EQ(result, ImageScaler::findFilter("point"));
    }
    // A replaced filter must bring the axis values of point with it; otherwise the old, wider
    // support would still be used with the new kernel.
    if (result != &f) {
        EXPECT_EQ(axis.scale, 1.0);
        EXPECT_EQ(axis.support, 0.5);
        EXPECT_EQ(axis.width, 1);
    } else if (std::strcmp(c.filter, "point") != 0) {
        EXPECT_EQ(axis.scale, before.scale);
        EXPECT_EQ(axis.support, before.support);
        EXPECT_EQ(axis.width, before.width);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SimplifyFilter, ::testing::ValuesIn(simplifyCases), CaseName());

TEST(ImageScalerFilters, AxisFilterWidensWhenShrinking)
{
    // Enlarging leaves the kernel at its natural size, so cubic keeps support 2 and width 4.
    // Shrinking to 0.25 stretches triangle by 1 / 0.25 = 4, giving support 4 and width 8. These
    // values are exact in binary, so plain equality is enough.
    const ImageScaler::AxisFilter enlarge = ImageScaler::axisFilter(filter("cubic"), 2.0);
    EXPECT_EQ(enlarge.scale, 1.0);
    EXPECT_EQ(enlarge.support, 2.0);
    EXPECT_EQ(enlarge.width, 4);
    const ImageScaler::AxisFilter shrink = ImageScaler::axisFilter(filter("triangle"), 0.25);
    EXPECT_EQ(shrink.scale, 4.0);
    EXPECT_EQ(shrink.support, 4.0);
    EXPECT_EQ(shrink.width, 8);
    const ImageScaler::AxisFilter point = ImageScaler::axisFilter(filter("point"), 0.5);
    EXPECT_EQ(point.support, 0.5) << "the support never drops below half a pixel";
}

// One expected weight table. Source sample i has its centre at i + 0.5, so cen 5.5 sits on sample
// 5. At the right edge only samples 9 and 10 remain, with 1/6 and 4/6; normalising gives 0.2 and
// 0.8, or 3277 and 13107 out of 16384.
struct TableCase {
    const char *name;
    const char *filter;
    double axisScale;
    double cen;
    int32_t len;
    // When set, zero weights at the end are dropped; sample 7 lies exactly 2 from cen 5.5, where
    // cubic is 0.
    bool trim;
    int32_t i0;
    std::vector<int32_t> weights;
};

const TableCase tableCases[] = {
    // The rounded cubic weights sum to 16385; the tap right of the centre gives up the unit.
    {"cubic_scale_one_interior", "cubic", 1.0, 5.5, 11, true, 4, {2731, 10923, 2730}},
    {"cubic_scale_one_untrimmed_keeps_zero", "cubic", 1.0, 5.5, 11, false, 4, {2731, 10923, 2730, 0}},
    {"cubic_scale_one_right_edge", "cubic", 1.0, 10.5, 11, true, 9, {3277, 13107}},
    {"cubic_scale_one_left_edge", "cubic", 1.0, 0.5, 11, true, 0, {13107, 3277}},
    {"triangle_shrink_by_two_left_edge", "triangle", 0.5, 1.0, 10, true, 0, {7022, 7021, 2341}},
    {"triangle_shrink_by_two_interior", "triangle", 0.5, 5.0, 10, true, 3, {2048, 6144, 6144, 2048}},
    {"triangle_enlarge_by_two", "triangle", 2.0, 2.25, 10, true, 1, {4096, 12288}},
    // All weights zero: one tap in the middle of the support.
    {"bessel_single_tap", "bessel", 1.0, 5.5, 11, true, 5, {16384}},
    // A support that covers no sample: one tap at the nearest sample.
    {"support_before_the_source", "triangle", 1.0, -5.0, 10, true, 0, {16384}},
    {"support_after_the_source", "triangle", 1.0, 40.0, 10, true, 9, {16384}},
};

// Shares its name with ImageScaler::WeightTable, so the test body has to qualify the scaler's
// type.
class WeightTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(WeightTable, WeightsAreTheRoundedNormalisedKernel)
{
    const TableCase &c = GetParam();
    const ImageScaler::Filter &f = filter(c.filter);
    const ImageScaler::AxisFilter axis = ImageScaler::axisFilter(f, c.axisScale);
    // Holds one tap more than the width, and the -1 fill makes a slot that was never written show
    // up as a mismatch.
    std::vector<int32_t> room(size_t(axis.width) + 1, -1);
    ImageScaler::WeightTable t;
    t.weight = room.data();
    ImageScaler::makeWeightTable(c.cen, f, axis, c.len, c.trim, t);
    EXPECT_EQ(t.i0, c.i0);
    // Must be fatal, because the comparison below uses this count to step through the buffer.
    ASSERT_EQ(t.i1 - t.i0, int32_t(c.weights.size()));
    EXPECT_EQ(std::vector<int32_t>(room.begin(), room.begin() + (t.i1 - t.i0)), c.weights);
}

INSTANTIATE_TEST_SUITE_P(Table, WeightTable, ::testing::ValuesIn(tableCases), CaseName());

// Every filter, at random scales and centres (including ones near and past the picture's ends),
// yields a table inside the source that sums to exactly 1.0 and fits the room reserved for it.
TEST(ImageScalerFilters, EveryWeightTableSumsToOne)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 gen(20240611);
    // Drawing the logarithm evenly gives shrinking about 61% of the trials; drawing the scale
    // itself evenly would give it about 8%.
    std::uniform_real_distribution<double> logScale(std::log(0.02), std::log(12.0));
    std::uniform_int_distribution<int32_t> length(1, 300);
    for (int32_t row = 0; row < ImageScaler::filterCount(); ++row) {
        const ImageScaler::Filter &f = ImageScaler::filterTable()[row];
        for (int trial = 0; trial < 200; ++trial) {
            const double axisScale = std::exp(logScale(gen));
            const int32_t len = length(gen);
            const ImageScaler::AxisFilter axis = ImageScaler::axisFilter(f, axisScale);
            // Reaches one support beyond both ends, so some kernels barely touch the source or
            // miss it.
            std::uniform_real_distribution<double> centre(-axis.support, len + axis.support);
            std::vector<int32_t> room(size_t(axis.width) + 1);
            for (int k = 0; k < 20; ++k) {
                const double cen = centre(gen);
                ImageScaler::WeightTable t;
                t.weight = room.data();
                // Even trials trim and odd ones do not, so both modes run for each filter.
                ImageScaler::makeWeightTable(cen, f, axis, len, trial % 2 == 0, t);
                // These bounds are fatal so that the sum below never reads past the buffer.
                ASSERT_GE(t.i0, 0) << f.name << " cen " << cen;
                ASSERT_LE(t.i1, len) << f.name << " cen " << cen;
                ASSERT_GT(t.i1, t.i0) << f.name << " cen " << cen;
                ASSERT_LE(t.i1 - t.i0, axis.width + 1) << f.name << " cen " << cen;
                // The weights are integers, so the sum is compared without a tolerance: rounding
                // leftovers must already have been absorbed by a tap.
                EXPECT_EQ(std::accumulate(room.begin(), room.begin() + (t.i1 - t.i0), int64_t(0)),
                          ImageScaler::WeightOne)
                    << f.name << " scale " << axisScale << " cen " << cen << " len " << len;
            }
        }
    }
}

} // namespace
