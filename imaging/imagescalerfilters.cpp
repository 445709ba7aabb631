// The resampler's filter table: named one-dimensional kernels with their support and flags, the
// name lookup, and the rule that turns a filter into point sampling where it would change nothing.

#include "imagescaler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kv {

namespace {

constexpr double Pi = 3.14159265358979323846;

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

// "point" and "box" share this kernel; only their supports differ.
double boxKernel(double x, void *) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }

double triangleKernel(double x, void *)
{
    if (x < -1.0)
        return 0.0;
    if (x < 0.0)
        return 1.0 + x;
    if (x < 1.0)
        return 1.0 - x;
    return 0.0;
}

double quadraticKernel(double x, void *)
{
    if (x < -1.5)
        return 0.0;
    if (x < -0.5)
        return 0.5 * (x + 1.5) * (x + 1.5);
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5)
        return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}

double cubicKernel(double x, void *)
{
    double v = 0.0;
    if (x < -2.0)
        v = 0.0;
    else if (x < -1.0)
        v = (x + 2.0) * (x + 2.0) * (x + 2.0) / 6.0;
    else if (x < 0.0)
        v = (4.0 - 6.0 * x * x - 3.0 * x * x * x) / 6.0;
    else if (x < 1.0)
        v = (4.0 - 6.0 * x * x + 3.0 * x * x * x) / 6.0;
    else if (x < 2.0)
        v = (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
    return clampUnit(v);
}

// Clamped, so the negative lobes between 1 and 2 vanish.
double catromKernel(double x, void *)
{
    double v = 0.0;
    if (x < -2.0)
        v = 0.0;
    else if (x < -1.0)
        v = 0.5 * (4.0 + 8.0 * x + 5.0 * x * x + x * x * x);
    else if (x < 0.0)
        v = 0.5 * (2.0 - 5.0 * x * x - 3.0 * x * x * x);
    else if (x < 1.0)
        v = 0.5 * (2.0 - 5.0 * x * x + 3.0 * x * x * x);
    else if (x < 2.0)
        v = 0.5 * (4.0 - 8.0 * x + 5.0 * x * x - x * x * x);
    return clampUnit(v);
}

// Mitchell-Netravali record: p0, p2, p3, q0, q1, q2, q3. Not clamped: its lobes are negative.
double mitchellKernel(double x, void *data)
{
    const double *m = static_cast<const double *>(data);
    const double p0 = m[0], p2 = m[1], p3 = m[2], q0 = m[3], q1 = m[4], q2 = m[5], q3 = m[6];
    if (x < -2.0)
        return 0.0;
    if (x < -1.0)
        return q0 - x * (q1 - x * (q2 - x * q3));
    if (x < 0.0)
        return p0 + x * x * (p2 - x * p3);
    if (x < 1.0)
        return p0 + x * x * (p2 + x * p3);
    if (x < 2.0)
        return q0 + x * (q1 + x * (q2 + x * q3));
    return 0.0;
}

double gaussianKernel(double x, void *) { return std::exp(-2.0 * x * x) * std::sqrt(2.0 / Pi); }

double sincKernel(double x, void *)
{
    if (x == 0.0)
        return 1.0;
    return clampUnit(std::sin(Pi * x) / (Pi * x));
}

double zeroKernel(double, void *) { return 0.0; }

double hanningKernel(double x, void *) { return 0.5 + 0.5 * std::cos(Pi * x); }
double hammingKernel(double x, void *) { return 0.54 + 0.46 * std::cos(Pi * x); }
double blackmanKernel(double x, void *) { return 0.42 + 0.5 * std::cos(Pi * x) + 0.08 * std::cos(2.0 * Pi * x); }

// Modified Bessel function of order 0, summed until the terms fall below 1e-7.
double besselI0(double z)
{
    double sum = 1.0;
    const double y = z * z / 4.0;
    double t = y;
    for (int i = 2; t > 1e-7; ++i) {
        sum += t;
        t = t * y / double(i * i);
    }
    return sum;
}

// Kaiser record: a, 1/I0(a). Outside |x| <= 1 the root has no value; the window is 0 there.
double kaiserKernel(double x, void *data)
{
    const double *k = static_cast<const double *>(data);
    const double r = 1.0 - x * x;
    if (r < 0.0)
        return 0.0;
    return besselI0(k[0] * std::sqrt(r)) * k[1];
}

double mitchellRecord[7] = {};
double kaiserRecord[2] = {};

ImageScaler::Filter filters[] = {
    {"point", boxKernel, 0.0, 1.0, 0, 1, 1, nullptr},
    {"box", boxKernel, 0.5, 1.0, 0, 1, 1, nullptr},
    {"triangle", triangleKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"quadratic", quadraticKernel, 1.5, 1.0, 0, 0, 1, nullptr},
    {"cubic", cubicKernel, 2.0, 1.0, 0, 0, 1, nullptr},
    {"catrom", catromKernel, 2.0, 1.0, 0, 1, 0, nullptr},
    {"mitchell", mitchellKernel, 2.0, 1.0, 0, 0, 0, mitchellRecord},
    {"gaussian", gaussianKernel, 1.25, 1.0, 0, 0, 1, nullptr},
    {"sinc", sincKernel, 4.0, 1.0, 1, 1, 0, nullptr},
    {"bessel", zeroKernel, 3.2383, 1.0, 1, 0, 0, nullptr},
    {"hanning", hanningKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"hamming", hammingKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"blackman", blackmanKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"kaiser", kaiserKernel, 1.0, 1.0, 0, 1, 1, kaiserRecord},
    {nullptr, nullptr, 0.0, 0.0, 0, 0, 0, nullptr},
};

constexpr int32_t MaxRows = 30;

// Published last by initFilters, so a reader that sees a count also sees the records.
std::atomic<int32_t> rowCount{0};
std::once_flag initOnce;

bool isInteger(double v) { return std::fabs(v - std::floor(v + 0.5)) < 1e-7; }

} // namespace

void ImageScaler::initFilters()
{
    rowCount.store(0, std::memory_order_relaxed);
    int32_t n = 0;
    while (n < MaxRows && filters[n].name)
        ++n;

    const double b = 1.0 / 3.0, c = 1.0 / 3.0;
    mitchellRecord[0] = (6.0 - 2.0 * b) / 6.0;
    mitchellRecord[1] = (-18.0 + 12.0 * b + 6.0 * c) / 6.0;
    mitchellRecord[2] = (12.0 - 9.0 * b - 6.0 * c) / 6.0;
    mitchellRecord[3] = (8.0 * b + 24.0 * c) / 6.0;
    mitchellRecord[4] = (-12.0 * b - 48.0 * c) / 6.0;
    mitchellRecord[5] = (6.0 * b + 30.0 * c) / 6.0;
    mitchellRecord[6] = (-b - 6.0 * c) / 6.0;

    kaiserRecord[0] = 6.5;
    kaiserRecord[1] = 1.0 / besselI0(kaiserRecord[0]);

    rowCount.store(n, std::memory_order_release);
}

const ImageScaler::Filter *ImageScaler::findFilter(const char *name)
{
    if (rowCount.load(std::memory_order_acquire) == 0)
        std::call_once(initOnce, initFilters);
    if (!name)
        return nullptr;
    const int32_t n = rowCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i)
        if (std::strcmp(filters[i].name, name) == 0)
            return &filters[i];
    return nullptr;
}

const ImageScaler::Filter *ImageScaler::filterTable() { return filters; }

int32_t ImageScaler::filterCount() { return rowCount.load(std::memory_order_acquire); }

ImageScaler::AxisFilter ImageScaler::axisFilter(const Filter &filter, double axisScale)
{
    AxisFilter axis;
    axis.scale = std::max(1.0, 1.0 / axisScale) * filter.blur;
    axis.support = std::max(0.5, axis.scale * filter.support);
    // Kept in range here; the engine further limits it to what the clipped source can use.
    const double width = std::ceil(2.0 * axis.support);
    axis.width = width < double(INT32_MAX - 1) ? int32_t(width) : INT32_MAX - 1;
    return axis;
}

const ImageScaler::Filter *ImageScaler::simplifyFilter(bool coerceFlag, const Filter *filter, AxisFilter &axis,
                                                       double axisScale, double axisOffset)
{
    if (!coerceFlag || !filter)
        return filter;
    bool point = axis.support <= 0.5;
    if (!point && filter->cardinal) {
        // A cardinal kernel sampled exactly at its integers is the identity.
        point = isInteger(1.0 / axis.scale) && isInteger(1.0 / (axis.scale * axisScale))
            && isInteger((axisOffset / axisScale - 0.5) / axis.scale);
    }
    if (!point)
        return filter;
    axis.scale = 1.0;
    axis.support = 0.5;
    axis.width = 1;
    return findFilter("point");
}

} // namespace kv
