#include "imagescaler.h"

#include "prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv {

using Filter = ImageScaler::Filter;
using AxisFilter = ImageScaler::AxisFilter;
using Window = ImageScaler::Window;
using Mapping = ImageScaler::Mapping;
using WeightTable = ImageScaler::WeightTable;
using Scanline = ImageScaler::Scanline;

namespace {

// out[i] = in[map[i]] for a line of n pixels of Bytes bytes. The pixels are moved as single
// loads and stores of their size; memcpy keeps that valid on rows of any alignment. Unrolled:
// this is the editor's per-pixel display cost. Ahead: the rows come from memory rather than a
// line buffer, so the reads are hinted ahead (once per four pixels, which share a cache line at
// the scales that matter).
template <size_t Bytes, bool Ahead = false>
void pick(const uint8_t *__restrict in, const int32_t *__restrict map, uint8_t *__restrict out, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if constexpr (Ahead)
            prefetch(in + size_t(map[i]) * Bytes + prefetchDistance);
        std::memcpy(out + size_t(i) * Bytes, in + size_t(map[i]) * Bytes, Bytes);
        std::memcpy(out + size_t(i + 1) * Bytes, in + size_t(map[i + 1]) * Bytes, Bytes);
        std::memcpy(out + size_t(i + 2) * Bytes, in + size_t(map[i + 2]) * Bytes, Bytes);
        std::memcpy(out + size_t(i + 3) * Bytes, in + size_t(map[i + 3]) * Bytes, Bytes);
    }
    for (; i < n; ++i)
        std::memcpy(out + size_t(i) * Bytes, in + size_t(map[i]) * Bytes, Bytes);
}

// The reader behind scale(): a raster in its own format, whose point samples are picked
// straight from its rows. Final, so that no subclass converting in readRow is bypassed.
class RasterReader final : public ImageScaler::ImageReadInterface {
public:
    using ImageReadInterface::ImageReadInterface;
    bool readPoints(int32_t y, int32_t x, const int32_t *columns, int32_t count, void *dst) override
    {
        if (count <= 0)
            return true;
        const uint8_t *row = raster->pixel(x, y);
        auto *out = static_cast<uint8_t *>(dst);
        switch (raster->bytesPerPixel) {
        case 1:
            pick<1, true>(row, columns, out, count);
            return true;
        case 2:
            pick<2, true>(row, columns, out, count);
            return true;
        case 4:
            pick<4, true>(row, columns, out, count);
            return true;
        case 8:
            pick<8, true>(row, columns, out, count);
            return true;
        default:
            return false;
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Row interfaces and line buffers

void ImageScaler::ImageReadInterface::readRow(int32_t y, int32_t x, int32_t count, void *dst)
{
    if (count > 0)
        std::memcpy(dst, raster->pixel(x, y), size_t(count) * size_t(raster->bytesPerPixel));
}

void ImageScaler::ImageWriteInterface::writeRow(int32_t y, int32_t x, int32_t count, const void *src)
{
    if (count > 0)
        std::memcpy(raster->pixel(x, y), src, size_t(count) * size_t(raster->bytesPerPixel));
}

ImageScaler::Scanline::Scanline(int32_t ch, int32_t element, int32_t len, int32_t lineCount)
    : channels(ch), elementSize(element), pixelBytes(ch * element),
      lineBytes(size_t(std::max(len, 0)) * size_t(ch * element)), length(len), lines(lineCount), borrowed(false),
      data(nullptr)
{
    const size_t count = size_t(std::max(lineCount, 1));
    if (lineBytes > std::numeric_limits<size_t>::max() / count)
        throw std::bad_alloc();
    data = ::operator new(std::max<size_t>(lineBytes * count, 1));
}

ImageScaler::Scanline::Scanline(const Scanline &block, int32_t line)
    : channels(block.channels), elementSize(block.elementSize), pixelBytes(block.pixelBytes),
      lineBytes(block.lineBytes), length(block.length), lines(1), borrowed(true),
      data(static_cast<uint8_t *>(block.data) + size_t(line) * block.lineBytes)
{
}

ImageScaler::Scanline::Scanline(Scanline &&o) noexcept
    : channels(o.channels), elementSize(o.elementSize), pixelBytes(o.pixelBytes), lineBytes(o.lineBytes),
      length(o.length), lines(o.lines), y(o.y), borrowed(o.borrowed), data(std::exchange(o.data, nullptr))
{
}

ImageScaler::Scanline::~Scanline()
{
    if (!borrowed)
        ::operator delete(data);
}

// ---------------------------------------------------------------------------------------------
// Weight tables

void ImageScaler::makeWeightTable(double cen, const Filter &filter, const AxisFilter &axis, int32_t len, bool trim,
                                  WeightTable &table)
{
    const double lo = std::trunc(cen - axis.support + 0.5);
    const double hi = std::trunc(cen + axis.support + 0.5);
    int32_t i0 = lo > 0.0 ? (lo < double(len) ? int32_t(lo) : len) : 0;
    int32_t i1 = hi < double(len) ? (hi > 0.0 ? int32_t(hi) : 0) : len;
    // The caller provides room for width + 1 weights, which is the most any support can cover.
    i1 = int32_t(std::min<int64_t>(i1, int64_t(i0) + axis.width + 1));
    int32_t *w = table.weight;
    if (i0 >= i1) {
        // The support covers no sample (a call outside the resampler's domain): take the nearest.
        const double nearest = std::clamp(std::floor(cen), 0.0, double(std::max(len - 1, 0)));
        table.i0 = int32_t(nearest);
        table.i1 = table.i0 + 1;
        w[0] = WeightOne;
        return;
    }

    double den = 0.0;
    for (int32_t i = i0; i < i1; ++i)
        den += filter.function((i + 0.5 - cen) / axis.scale, filter.clientData);
    const double sc = den != 0.0 ? WeightOne / den : WeightOne;

    int32_t first = i0;
    int32_t last = i0 - 1;
    int32_t stored = 0;
    int64_t sum = 0;
    for (int32_t i = i0; i < i1; ++i) {
        const auto v = int32_t(std::floor(sc * filter.function((i + 0.5 - cen) / axis.scale, filter.clientData) + 0.5));
        if (trim && stored == 0 && v == 0) {
            first = i + 1;
            continue;
        }
        w[stored++] = v;
        sum += v;
        if (v != 0)
            last = i;
    }

    if (sum == 0) {
        // Nothing in reach weighs anything: one tap in the middle of the support.
        table.i0 = (i0 + i1) >> 1;
        table.i1 = table.i0 + 1;
        w[0] = WeightOne;
        return;
    }
    table.i0 = trim ? first : i0;
    table.i1 = trim ? last + 1 : i1;
    if (sum != WeightOne) {
        const double c = std::trunc(cen + 0.5);
        const int32_t tap = int32_t(std::clamp(c, double(table.i0), double(table.i1 - 1)));
        w[tap - table.i0] += int32_t(WeightOne - sum);
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Fixed-point formats. Weights are 2^14 on each axis. Between the passes an 8-bit value is
// carried as value * 64 (16 bits) and a 16-bit value as value / 4 (13 bits of full scale), so
// the two passes together scale by 2^20 and 2^12 respectively. The carried lines and the
// accumulators are signed, so overshoot of kernels with negative lobes clamps rather than wraps.

template <class T>
struct Fixed;

template <>
struct Fixed<uint8_t> {
    using Mid = int16_t; // x-filtered line of the x-first path
    using Acc = int32_t;
    static constexpr int PassShift = 8;
    static constexpr int FinalShift = 20;
    static constexpr int32_t Max = 255;
};

template <>
struct Fixed<uint16_t> {
    using Mid = int32_t;
    using Acc = int64_t;
    static constexpr int PassShift = 16;
    static constexpr int FinalShift = 12;
    static constexpr int32_t Max = 32768;
};

// Shift right by s after adding half a unit.
template <int Shift, class Acc>
inline Acc roundShift(Acc v)
{
    if constexpr (Shift == 0)
        return v;
    else
        return (v + (Acc(1) << (Shift - 1))) >> Shift;
}

struct XTables {
    std::vector<int32_t> i0, i1, weights;
    size_t stride = 0;
    const int32_t *weight(int32_t i) const { return weights.data() + size_t(i) * stride; }
};

// Filters a line of C-channel pixels through the x tables: out[i] = (sum over the table of
// pre-shifted in[j] * w) shifted by Shift and limited to [lo, hi]. Channels keep their order.
template <int C, int PreShift, int Shift, class Acc, class In, class Out>
void filterAlongX(const In *__restrict in, Out *__restrict out, const XTables &tables, int32_t n, Acc lo, Acc hi)
{
    for (int32_t i = 0; i < n; ++i) {
        const int32_t taps = tables.i1[i] - tables.i0[i];
        const int32_t *w = tables.weight(i);
        const In *p = in + ptrdiff_t(tables.i0[i]) * C;
        Acc s[C] = {};
        for (int32_t k = 0; k < taps; ++k)
            for (int c = 0; c < C; ++c)
                s[c] += roundShift<PreShift>(Acc(p[ptrdiff_t(k) * C + c])) * w[k];
        for (int c = 0; c < C; ++c)
            out[ptrdiff_t(i) * C + c] = Out(std::clamp(roundShift<Shift>(s[c]), lo, hi));
    }
}

// acc += line * w, element by element, without rounding.
template <class Acc, class In>
void accumulate(const In *__restrict line, Acc *__restrict acc, size_t count, int32_t w)
{
    for (size_t k = 0; k < count; ++k)
        acc[k] += Acc(line[k]) * w;
}

template <int Shift, class Acc, class Out>
void shiftClamp(const Acc *__restrict acc, Out *__restrict out, size_t count, Acc hi)
{
    for (size_t k = 0; k < count; ++k)
        out[k] = Out(std::clamp(roundShift<Shift>(acc[k]), Acc(0), hi));
}

// Everything one call needs once the windows are settled.
struct Plan {
    ImageBuffer &src;
    ImageBuffer &dst;
    Window sw, dw; // clipped (and the destination trimmed to the source's reach)
    Mapping m;
    const Filter *xf;
    const Filter *yf;
    AxisFilter ax, ay;
    int32_t snx, sny, dnx, dny;
    int32_t channels, bytesPerChannel;
    std::vector<int32_t> order; // destination rows in the order they are produced

    // Source row (relative to the clipped source window) under destination row g.
    int32_t sourceRow(int32_t g) const { return sampleIndex(g, m.uy, m.sy, sny); }
    static int32_t sampleIndex(int32_t i, double u, double s, int32_t len)
    {
        return int32_t(std::clamp(std::trunc((i + u) / s), 0.0, double(len - 1)));
    }
};

// Destination rows in an order that never overwrites a source row still to be read when source
// and destination are one picture: for enlarging the rows above the fixed point go top-down and
// the rest bottom-up, for shrinking outward from the fixed point.
std::vector<int32_t> rowOrder(bool overlap, double s, double t, double c, int32_t a0, int32_t b0, int32_t n)
{
    std::vector<int32_t> order(size_t(std::max(n, 0)));
    if (!overlap) {
        std::iota(order.begin(), order.end(), 0);
        return order;
    }
    double k;
    if (s == 1.0) {
        k = a0 < b0 ? 0.0 : double(n);
    } else if (s > 1.0) {
        k = std::trunc(std::floor((s * c + t - 0.5) / (1.0 - s) - b0 + 1.0));
    } else {
        k = std::trunc(std::ceil((s * c + t) / (1.0 - s) - b0));
        if (std::trunc((b0 - (a0 - 0.5) * s - t + (k - 1.0)) / s - c + 0.5) + a0 >= b0 + k)
            k -= 1.0;
    }
    if (std::isnan(k))
        k = 0.0;
    const auto split = int32_t(std::clamp(k, 0.0, double(n)));
    size_t at = 0;
    if (s >= 1.0) {
        for (int32_t g = 0; g < split; ++g)
            order[at++] = g;
        for (int32_t g = n - 1; g >= split; --g)
            order[at++] = g;
    } else {
        for (int32_t g = split - 1; g >= 0; --g)
            order[at++] = g;
        for (int32_t g = split; g < n; ++g)
            order[at++] = g;
    }
    return order;
}

XTables buildXTables(const Plan &p)
{
    XTables t;
    t.stride = size_t(p.ax.width) + 1;
    t.i0.resize(size_t(p.dnx));
    t.i1.resize(size_t(p.dnx));
    t.weights.resize(size_t(p.dnx) * t.stride);
    for (int32_t i = 0; i < p.dnx; ++i) {
        WeightTable w;
        w.weight = t.weights.data() + size_t(i) * t.stride;
        ImageScaler::makeWeightTable((i + p.m.ux) / p.m.sx, *p.xf, p.ax, p.snx, ImageScaler::trimZeros != 0, w);
        t.i0[size_t(i)] = w.i0;
        t.i1[size_t(i)] = w.i1;
    }
    return t;
}

// Both axes point: every needed source row is read once and its pixels picked through a column
// map, whole (Bytes is the pixel's size), so channel order is kept. A source that can pick
// (readPoints) reads only the mapped columns.
template <size_t Bytes>
void pointPath(Plan &p)
{
    std::vector<int32_t> map(size_t(p.dnx));
    for (int32_t i = 0; i < p.dnx; ++i)
        map[size_t(i)] = Plan::sampleIndex(i, p.m.ux, p.m.sx, p.snx);
    // At a horizontal scale of 1 the map is a run of consecutive columns: the source row is read
    // straight into the destination line.
    bool run = true;
    for (int32_t i = 0; i < p.dnx && run; ++i)
        run = map[size_t(i)] == map[0] + i;

    Scanline dstRow(p.channels, p.bytesPerChannel, p.dnx);
    std::vector<uint8_t> srcRow; // the whole span, for a source that cannot pick
    auto *out = dstRow.as<uint8_t>();
    int32_t previous = -1;
    for (const int32_t g : p.order) {
        const int32_t h = p.sourceRow(g);
        if (h != previous) {
            const int32_t y = p.sw.y0 + h;
            if (run) {
                p.src.readRow(y, p.sw.x0 + map[0], p.dnx, out);
            } else if (!p.src.readPoints(y, p.sw.x0, map.data(), p.dnx, out)) {
                srcRow.resize(size_t(p.snx) * Bytes);
                p.src.readRow(y, p.sw.x0, p.snx, srcRow.data());
                pick<Bytes>(srcRow.data(), map.data(), out, p.dnx);
            }
            previous = h;
        }
        p.dst.writeRow(p.dw.y0 + g, p.dw.x0, p.dnx, out);
    }
}

// Lines of the ring: one block, viewed line by line, each tagged with the source row it holds.
std::vector<Scanline> ringOf(const Scanline &block)
{
    std::vector<Scanline> ring;
    ring.reserve(size_t(block.lines));
    for (int32_t l = 0; l < block.lines; ++l)
        ring.emplace_back(block, l);
    return ring;
}

// Both pass orders. Every destination row weighs its source rows down each column into an
// accumulator, each row taken through a ring of lines so that one shared by neighbouring
// destination rows is read once. XFirst: the ring holds the rows x-filtered into carried lines and
// the sum is only shifted back; otherwise the ring holds the rows as read and the sum is
// x-filtered.
template <int C, class T, bool XFirst>
void twoPass(Plan &p, const XTables &xt, int32_t ringLines)
{
    using F = Fixed<T>;
    using Acc = typename F::Acc;
    using Carried = std::conditional_t<XFirst, typename F::Mid, T>;
    // The width of the ring lines and the accumulator: the destination's x first, else the source's.
    const int32_t width = XFirst ? p.dnx : p.snx;
    // The finished row; x first, also the row read before it is filtered into the ring.
    Scanline line(C, int32_t(sizeof(T)), XFirst ? std::max(p.snx, p.dnx) : p.dnx);
    Scanline acc(C, int32_t(sizeof(Acc)), width);
    Scanline block(C, int32_t(sizeof(Carried)), width, ringLines);
    std::vector<Scanline> ring = ringOf(block);
    std::vector<int32_t> yWeights(size_t(p.ay.width) + 1);
    const size_t count = size_t(width) * C;

    for (const int32_t g : p.order) {
        WeightTable yt;
        yt.weight = yWeights.data();
        ImageScaler::makeWeightTable((g + p.m.uy) / p.m.sy, *p.yf, p.ay, p.sny, false, yt);
        std::fill_n(acc.as<Acc>(), count, Acc(0));
        for (int32_t j = yt.i0; j < yt.i1; ++j) {
            const int32_t w = yt.weight[j - yt.i0];
            if (w == 0)
                continue;
            Scanline &r = ring[size_t(j % ringLines)];
            if (r.y != j) {
                if constexpr (XFirst) {
                    p.src.readRow(p.sw.y0 + j, p.sw.x0, p.snx, line.data);
                    filterAlongX<C, 0, F::PassShift>(line.as<T>(), r.as<Carried>(), xt, p.dnx,
                                                     Acc(std::numeric_limits<Carried>::min()),
                                                     Acc(std::numeric_limits<Carried>::max()));
                } else {
                    p.src.readRow(p.sw.y0 + j, p.sw.x0, p.snx, r.data);
                }
                r.y = j;
            }
            accumulate(r.as<Carried>(), acc.as<Acc>(), count, w);
        }
        if constexpr (XFirst)
            shiftClamp<F::FinalShift>(acc.as<Acc>(), line.as<T>(), count, Acc(F::Max));
        else
            filterAlongX<C, F::PassShift, F::FinalShift>(acc.as<Acc>(), line.as<T>(), xt, p.dnx, Acc(0), Acc(F::Max));
        p.dst.writeRow(p.dw.y0 + g, p.dw.x0, p.dnx, line.data);
    }
}

template <int C, class T>
void filteredPath(Plan &p, bool xFirst)
{
    const XTables xt = buildXTables(p);
    // More ring lines than source rows would never be used.
    const int32_t ringLines = std::max(1, std::min(p.ay.width, p.sny));
    if (xFirst)
        twoPass<C, T, true>(p, xt, ringLines);
    else
        twoPass<C, T, false>(p, xt, ringLines);
}

Window clipped(const Window &w, int32_t width, int32_t height)
{
    return Window{std::max(w.x0, 0), std::max(w.y0, 0), std::min(w.x1, width - 1), std::min(w.y1, height - 1)};
}

// Limits [lo, hi] of one axis of the destination window to [first, last] (doubles, possibly out
// of the int32 range); false when nothing is left.
bool trimmed(int32_t &lo, int32_t &hi, double first, double last)
{
    const double a = std::max(double(lo), first);
    const double b = std::min(double(hi), last);
    if (!(a <= b))
        return false;
    lo = int32_t(a);
    hi = int32_t(b);
    return true;
}

bool isPoint(const Filter *f) { return std::strcmp(f->name, "point") == 0; }

void runEngine(ImageBuffer &src, const Window &srcWindow, ImageBuffer &dst, const Window &dstWindow,
               const Mapping &mapping, const Filter *xf, const Filter *yf)
{
    Mapping m = mapping;
    if (!(m.sx > 0.0) || !(m.sy > 0.0))
        return;

    // Rows are moved as whole runs of pixels in the source's format, so the destination must
    // present the same one: anything else would read or write past a line buffer.
    const int32_t channels = src.channels(), bytesPerChannel = src.bytesPerChannel();
    if ((channels != 1 && channels != 4) || (bytesPerChannel != 1 && bytesPerChannel != 2))
        return;
    if (dst.channels() != channels || dst.bytesPerChannel() != bytesPerChannel)
        return;

    AxisFilter ax = ImageScaler::axisFilter(*xf, m.sx);
    AxisFilter ay = ImageScaler::axisFilter(*yf, m.sy);

    int32_t srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
    src.size(srcWidth, srcHeight);
    dst.size(dstWidth, dstHeight);
    Window sw = clipped(srcWindow, srcWidth, srcHeight);
    Window dw = clipped(dstWindow, dstWidth, dstHeight);
    if (sw.nx() < 1 || sw.ny() < 1 || dw.nx() < 1 || dw.ny() < 1)
        return;

    // Only destination samples that some source sample reaches are written.
    const double reachX0 = std::ceil((sw.x0 - ax.support) * m.sx + m.tx + 1e-7);
    const double reachY0 = std::ceil((sw.y0 - ay.support) * m.sy + m.ty + 1e-7);
    const double reachX1 = std::floor((sw.x1 + ax.support) * m.sx + m.tx - 1e-7);
    const double reachY1 = std::floor((sw.y1 + ay.support) * m.sy + m.ty - 1e-7);
    if (!trimmed(dw.x0, dw.x1, reachX0, reachX1) || !trimmed(dw.y0, dw.y1, reachY0, reachY1))
        return;

    m.ux = dw.x0 - (sw.x0 - 0.5) * m.sx - m.tx;
    m.uy = dw.y0 - (sw.y0 - 0.5) * m.sy - m.ty;

    xf = ImageScaler::simplifyFilter(ImageScaler::coerce != 0, xf, ax, m.sx, m.ux);
    yf = ImageScaler::simplifyFilter(ImageScaler::coerce != 0, yf, ay, m.sy, m.uy);

    Plan p{src,
           dst,
           sw,
           dw,
           m,
           xf,
           yf,
           ax,
           ay,
           int32_t(sw.nx()),
           int32_t(sw.ny()),
           int32_t(dw.nx()),
           int32_t(dw.ny()),
           channels,
           bytesPerChannel,
           {}};
    // No table can hold more taps than the clipped source has samples.
    p.ax.width = std::min(p.ax.width, p.snx + 1);
    p.ay.width = std::min(p.ay.width, p.sny + 1);

    const bool point = isPoint(xf) && isPoint(yf);
    // One picture on both sides: rows must be produced in an order that reads every source row
    // before it is overwritten. Two row interfaces over the same raster are one picture too.
    const bool samePicture = &src == &dst || (src.raster && src.raster == dst.raster);
    const bool overlap = samePicture && dw.x1 >= sw.x0 && sw.x1 >= dw.x0 && dw.y1 >= sw.y0 && sw.y1 >= dw.y0;
    p.order = rowOrder(overlap, m.sy, m.ty, point ? 0.5 : p.ay.support, sw.y0, dw.y0, p.dny);

    if (point) {
        switch (channels * bytesPerChannel) {
        case 1:
            pointPath<1>(p);
            break;
        case 2:
            pointPath<2>(p);
            break;
        case 4:
            pointPath<4>(p);
            break;
        case 8:
            pointPath<8>(p);
            break;
        default:
            break;
        }
        return;
    }

    bool xFirst;
    if (ImageScaler::passOrder == ImageScaler::Undefined) {
        // Products in 64 bits: large windows overflow 32.
        const int64_t costX = int64_t(p.dnx) * (int64_t(p.sny) * p.ax.width + int64_t(p.dny) * p.ay.width);
        const int64_t costY = int64_t(p.dny) * (int64_t(p.dnx) * p.ax.width + int64_t(p.snx) * p.ay.width);
        xFirst = costX < costY;
    } else {
        xFirst = ImageScaler::passOrder != 0;
    }

    if (channels == 1 && bytesPerChannel == 1)
        filteredPath<1, uint8_t>(p, xFirst);
    else if (channels == 4 && bytesPerChannel == 1)
        filteredPath<4, uint8_t>(p, xFirst);
    else if (channels == 1 && bytesPerChannel == 2)
        filteredPath<1, uint16_t>(p, xFirst);
    else
        filteredPath<4, uint16_t>(p, xFirst);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

void ImageScaler::scale(const Raster &src, const Rect &srcRect, Raster &dst, const Rect &dstRect, int32_t mode)
{
    RasterReader in(src);
    ImageWriteInterface out(dst);
    scaleBuffer(in, srcRect, out, dstRect, mode);
}

void ImageScaler::scaleBuffer(ImageBuffer &src, const Rect &srcRect, ImageBuffer &dst, const Rect &dstRect,
                              int32_t mode)
{
    if (srcRect.isEmpty() || dstRect.isEmpty())
        return;
    const Filter *xf = nullptr;
    const Filter *yf = nullptr;
    switch (mode) {
    case 0:
    case 4:
        xf = yf = findFilter("point");
        break;
    case 1:
        xf = yf = findFilter("triangle");
        break;
    case 2:
    case 3:
        xf = yf = findFilter("cubic");
        break;
    case 5: {
        // By the picture sizes, not the rectangles: shrinking uses the triangle, otherwise cubic.
        int32_t sw = 0, sh = 0, dw = 0, dh = 0;
        src.size(sw, sh);
        dst.size(dw, dh);
        xf = findFilter(dw < sw ? "triangle" : "cubic");
        yf = findFilter(dh < sh ? "triangle" : "cubic");
        break;
    }
    default:
        return;
    }
    zoom(src, Window::fromRect(srcRect), dst, Window::fromRect(dstRect), xf, yf);
}

void ImageScaler::zoom(ImageBuffer &src, const Window &srcWindow, ImageBuffer &dst, const Window &dstWindow,
                       const Filter *xFilter, const Filter *yFilter)
{
    // The undefined window names no pixels; a missing filter selects nothing.
    if (!xFilter || !yFilter || dstWindow.x0 == Undefined)
        return;
    if (srcWindow.nx() < 1 || srcWindow.ny() < 1)
        return;
    Mapping m;
    m.sx = double(dstWindow.nx()) / double(srcWindow.nx());
    m.sy = double(dstWindow.ny()) / double(srcWindow.ny());
    m.tx = dstWindow.x0 - 0.5 - (srcWindow.x0 - 0.5) * m.sx;
    m.ty = dstWindow.y0 - 0.5 - m.sy * (srcWindow.y0 - 0.5);
    runEngine(src, srcWindow, dst, dstWindow, m, xFilter, yFilter);
}

} // namespace kv
