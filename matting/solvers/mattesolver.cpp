#include "mattesolver.h"

#include "boundarysamplelist.h"
#include "pixeldepth.h"
#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t codeUnassigned = 0;
constexpr uint8_t codeUnknown = 128;

constexpr float solveTolerance = 1e-4f;
constexpr float estimateSigma = 0.01f;

// Grain of the loops over unknowns: a product costs a few tens of nanoseconds per unknown, a
// data-term estimate a few microseconds per gathering group.
constexpr size_t productGrain = 2048;
constexpr size_t groupGrain = 16;

} // namespace

MatteSolver::MatteSolver(MemoryManager *memoryManager)
    : memory(memoryManager), m_index(memoryManager), dataTerm(memoryManager), x(memoryManager), b(memoryManager),
      gatherStarts(memoryManager), diagonal(memoryManager), m_product(memoryManager),
      m_foregroundRings(memoryManager), m_backgroundRings(memoryManager)
{
}

MatteSolver::~MatteSolver()
{
    releaseLanes();
}

void MatteSolver::setImages(MatteSolverSettings *solverSettings, const kv::RasterRef &sourceRaster,
                            const kv::RasterRef &resultRaster, const kv::RasterRef &trimapRaster,
                            const kv::RasterRef &maskRaster, NeighborCost *cost, BoundarySampleList *foreground,
                            BoundarySampleList *background)
{
    settings = solverSettings;
    source = sourceRaster;
    result = resultRaster;
    trimap = trimapRaster;
    mask = maskRaster;
    neighborCost = cost;
    foregroundSamples = foreground;
    backgroundSamples = background;
    m_foregroundRings.forget();
    m_backgroundRings.forget();
    width = source->width;
    height = source->height;
    alphaMap = new kv::Raster(width, height, 1, 1);
    estimateMap = new kv::Raster(width, height, 1, 1);
    clearMaps();
    releaseLanes();
    allocateLanes(1);
}

void MatteSolver::clearMaps()
{
    for (kv::Raster *map : {alphaMap.get(), estimateMap.get()})
        if (map && map->buffer)
            std::memset(map->buffer, 0, map->byteCount());
}

void MatteSolver::allocateLanes(size_t count)
{
    if (m_laneSamples != settings->samples)
        releaseLanes();
    m_laneSamples = std::max(settings->samples, 0);
    const size_t s = size_t(m_laneSamples);
    const size_t pointers = 2 * s * sizeof(const BoundarySample *);
    const size_t floats = (12 * s * s) * sizeof(float) + s * s * sizeof(int32_t);
    const size_t visits = SampleRings::scratchWords * sizeof(uint64_t);
    while (m_lanes.size() < count) {
        Lane lane;
        lane.block = memory->allocate(visits + pointers + floats);
        lane.visits = static_cast<uint64_t *>(lane.block);
        auto *p = reinterpret_cast<const BoundarySample **>(lane.visits + SampleRings::scratchWords);
        lane.foreground = p;
        lane.background = p + s;
        std::fill(lane.foreground, lane.foreground + 2 * s, nullptr);
        auto *f = reinterpret_cast<float *>(p + 2 * s);
        lane.pairAlpha = f;
        lane.pairDistortion = f + s * s;
        for (size_t k = 0; k < 9; ++k)
            lane.pairColor[k] = f + (2 + k) * s * s;
        lane.pairSpread = f + 11 * s * s;
        lane.pairChoice = reinterpret_cast<int32_t *>(f + 12 * s * s);
        m_lanes.push_back(lane);
    }
}

void MatteSolver::releaseLanes()
{
    for (Lane &lane : m_lanes)
        memory->free(lane.block);
    m_lanes.clear();
}

uint8_t *MatteSolver::resultPixel(int32_t px, int32_t py) const
{
    return result->pixel(px, py);
}

int32_t MatteSolver::unknownAt(int32_t px, int32_t py) const
{
    return m_index.at(px, py);
}

float MatteSolver::solve(const kv::Rect &rect)
{
    m_report = Report();
    Clock::time_point start = Clock::now();
    auto lap = [&start] {
        const Clock::time_point now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - start).count();
        start = now;
        return ms;
    };
    build(rect);
    m_report.indexMs = lap();
    computeDataTerm();
    m_report.dataTermMs = lap();
    const size_t n = unknowns.size();
    m_report.unknowns = n;
    if (n == 0)
        return 0.0f;

    prepareProducts();
    if (m_product.bandedLastBuild()) {
        // A solve this large returns what only the tables needed before the iterations' scratch
        // is taken: the data term is in the diagonal and b, the coordinates follow from unknowns.
        dataTerm.release();
        for (SolverBuffer<int32_t> *v : {&unknownX, &unknownY, &gatherStarts})
            v->release();
    }
    m_report.tablesMs = lap();
    x.resize(n);
    const uint8_t *estimates = estimateMap->data;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            x[i] = float(estimates[size_t(unknowns[i])]) / 255.0f;
    });
    rightHandSide();

    int iterations = 100;
    const float rho = solveConjugateGradient(int(n), this, x.data(), b.data(), solveTolerance, &iterations, memory, m_pool);
    m_report.iterations = iterations;
    m_report.residual = rho;
    m_report.accepted = acceptsResidual(rho);
    m_report.solveMs = lap();
    if (m_report.accepted)
        writeSolution();
    if (m_product.bandedLastBuild())
        releaseSolve(); // too large to keep beside the next solver's buffers
    m_report.writeMs = lap();
    return rho;
}

template <class D>
int32_t MatteSolver::writeKnownRow(int32_t py)
{
    const uint8_t *codes = trimap->row(py);
    const uint8_t *solveMask = mask->row(py);
    uint8_t *alphas = alphaMap->row(py);
    constexpr size_t colourBytes = 3 * sizeof(typename D::Sample);
    int32_t count = 0;
    for (int32_t px = m_rect.left; px < m_rect.right; ++px) {
        const uint8_t code = codes[px];
        count += code == codeUnknown && solveMask[px] == 255;
        uint8_t *out = resultPixel(px, py);
        switch (code) {
        case 0:
            std::memcpy(out, source->pixel(px, py), colourBytes);
            D::setChannel(out, 3, 0);
            break;
        case 49:
        case 50:
            alphas[px] = 0;
            D::setChannel(out, 3, 0);
            break;
        case 254:
        case 255:
            alphas[px] = 255;
            std::memcpy(out, source->pixel(px, py), colourBytes);
            D::setChannel(out, 3, D::full);
            break;
        default:
            break;
        }
    }
    return count;
}

void MatteSolver::build(const kv::Rect &rect)
{
    m_rect = rect.intersected(kv::Rect(0, 0, height, width));
    m_tablesBuilt = false;
    // Rows are written and their unknowns counted in parallel, then the unknowns are numbered
    // from the counts, so they keep their row-major order.
    withDepth(result->bytesPerChannel, [&](auto depth) {
        m_index.build(
            m_pool, m_rect, width, height, false,
            [&](int32_t py) { return writeKnownRow<decltype(depth)>(py); },
            [&](int32_t px, int32_t py) { return trimap->row(py)[px] == codeUnknown && mask->row(py)[px] == 255; });
    });
}

void MatteSolver::computeDataTerm()
{
    const size_t n = unknowns.size();
    const float gamma = settings->gamma;
    if (gamma == 0.0f) {
        dataTerm.assign(2 * n, 0.0f);
        return;
    }
    dataTerm.resize(2 * n);
    if (n == 0)
        return;

    // Which unknowns gather samples depends only on the order of the unknowns: the first, and each
    // one more than 2 pixels away in x or y from the last gathering pixel. The groups that follow
    // are independent of one another.
    gatherStarts.resize(n + 1);
    size_t groups = 0;
    int32_t gx = 0, gy = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t px = unknownX[i], py = unknownY[i];
        if (i == 0 || std::abs(px - gx) > 2 || std::abs(py - gy) > 2) {
            gatherStarts[groups++] = int32_t(i);
            gx = px;
            gy = py;
        }
    }
    gatherStarts[groups] = int32_t(n);

    allocateLanes(size_t(m_pool ? m_pool->threadCount() : 1));
    buildSampleTables();
    const bool wide = result->bytesPerChannel == 2;
    uint8_t *estimates = estimateMap->data;
    WorkerPool::forRange(m_pool, groups, groupGrain, [&](size_t begin, size_t end) {
        Lane &lane = m_lanes[size_t(WorkerPool::currentWorker())];
        for (size_t g = begin; g < end; ++g) {
            const size_t first = size_t(gatherStarts[g]), last = size_t(gatherStarts[g + 1]);
            const int c = gatherSamples(lane, unknownX[first], unknownY[first]);
            for (size_t i = first; i < last; ++i) {
                const int32_t px = unknownX[i], py = unknownY[i];
                const Estimate e = estimateAlpha(lane, px, py, c, estimateSigma);
                uint8_t *out = resultPixel(px, py);
                const uint8_t *in = source->pixel(px, py);
                if (wide) {
                    auto *out16 = reinterpret_cast<uint16_t *>(out);
                    if (e.hasColor)
                        std::copy(e.color, e.color + 3, out16);
                    else
                        std::memcpy(out, in, 6);
                } else if (e.hasColor) {
                    for (int ch = 0; ch < 3; ++ch)
                        out[ch] = uint8_t(e.color[ch] & 0xff);
                } else {
                    std::memcpy(out, in, 3);
                }
                estimates[size_t(unknowns[i])] = uint8_t(int(e.alpha * 255.0f));
                dataTerm[2 * i] = e.alpha * e.confidence * e.confidence * gamma;
                dataTerm[2 * i + 1] = (1.0f - e.alpha) * e.confidence * e.confidence * gamma;
            }
        }
    });
}

void MatteSolver::buildSampleTables()
{
    m_foregroundRings.build(*foregroundSamples);
    m_backgroundRings.build(*backgroundSamples);
}

int MatteSolver::gatherSamples(int32_t px, int32_t py)
{
    buildSampleTables();
    return gatherSamples(m_lanes[0], px, py);
}

MatteSolver::Estimate MatteSolver::estimateAlpha(int32_t px, int32_t py, int c, float sigma)
{
    return estimateAlpha(m_lanes[0], px, py, c, sigma);
}

// The walk visits the samples of the two lists ring by ring, and a list's picks depend on its own
// visits only: they are the visits 0, t, 2t, ... of that list, in ring order. The result is the
// number of pairs, min(nF, nB), and only that many picks of each kind are ever read. So the lists
// are walked one after the other, the second only until it has as many picks as the first: the
// same picks and count as the walk of both together, which runs on until both are full or the
// ring encloses the image.
int MatteSolver::gatherSamples(Lane &lane, int32_t x0, int32_t y0) const
{
    lane.pairCount = -1;
    const int S = settings->samples;
    const int t = settings->stride;
    const bool foregroundFirst = m_foregroundRings.count() <= m_backgroundRings.count();
    const SampleRings &first = foregroundFirst ? m_foregroundRings : m_backgroundRings;
    const SampleRings &second = foregroundFirst ? m_backgroundRings : m_foregroundRings;
    const BoundarySample **firstPicks = foregroundFirst ? lane.foreground : lane.background;
    const BoundarySample **secondPicks = foregroundFirst ? lane.background : lane.foreground;
    const int n = first.pick(x0, y0, S, t, firstPicks, lane.visits);
    if (n == 0)
        return 0; // also when a list holds no sample at all
    return second.pick(x0, y0, n, t, secondPicks, lane.visits);
}

namespace {

// D = F − B and h = |D|² of every pair, four pairs at a time where the compiler can.
void pairSpreads(size_t count, const float *__restrict F0, const float *__restrict F1, const float *__restrict F2,
                 const float *__restrict B0, const float *__restrict B1, const float *__restrict B2,
                 float *__restrict D0, float *__restrict D1, float *__restrict D2, float *__restrict H)
{
    for (size_t i = 0; i < count; ++i) {
        D0[i] = F0[i] - B0[i];
        D1[i] = F1[i] - B1[i];
        D2[i] = F2[i] - B2[i];
        H[i] = 0.0f + D0[i] * D0[i] + D1[i] * D1[i] + D2[i] * D2[i];
    }
}

} // namespace

void MatteSolver::preparePairs(Lane &lane, int c) const
{
    // Raw colours as floats: every value is an integer below 2^24, so each difference and product
    // is the exact integer rounded once to single precision, as integer arithmetic converted to
    // float gives. Sums start from +0 so that a zero product adds no negative zero.
    float *const *pc = lane.pairColor;
    const size_t row = size_t(c);
    for (size_t k = 0; k < row; ++k) {
        pc[3][k] = float(lane.background[k]->c0);
        pc[4][k] = float(lane.background[k]->c1);
        pc[5][k] = float(lane.background[k]->c2);
    }
    for (size_t j = 0; j < row; ++j) {
        const BoundarySample *f = lane.foreground[j];
        std::fill(pc[0] + j * row, pc[0] + (j + 1) * row, float(f->c0));
        std::fill(pc[1] + j * row, pc[1] + (j + 1) * row, float(f->c1));
        std::fill(pc[2] + j * row, pc[2] + (j + 1) * row, float(f->c2));
        if (j > 0)
            for (int ch = 3; ch < 6; ++ch)
                std::memcpy(pc[ch] + j * row, pc[ch], row * sizeof(float));
    }
    pairSpreads(row * row, pc[0], pc[1], pc[2], pc[3], pc[4], pc[5], pc[6], pc[7], pc[8], lane.pairSpread);
    lane.pairCount = c;
}

namespace {

// Alpha and distortion of every pair for the pixel colour C. Four pairs at a time where SSE2 is
// there, with exactly the operations, in the same order, of the one-pair code below.
void pairArithmetic(int count, float C0, float C1, float C2, const float *const pc[9], const float *H,
                    float *pairAlpha, float *pairDistortion)
{
    const float *F0 = pc[0], *F1 = pc[1], *F2 = pc[2], *B0 = pc[3], *B1 = pc[4], *B2 = pc[5];
    const float *D0 = pc[6], *D1 = pc[7], *D2 = pc[8];
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 c0 = _mm_set1_ps(C0), c1 = _mm_set1_ps(C1), c2 = _mm_set1_ps(C2);
    auto select = [](__m128 mask, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128 h = _mm_loadu_ps(H + i);
        const __m128 b0 = _mm_loadu_ps(B0 + i), b1 = _mm_loadu_ps(B1 + i), b2 = _mm_loadu_ps(B2 + i);
        __m128 l = _mm_add_ps(zero, _mm_mul_ps(_mm_sub_ps(c0, b0), _mm_loadu_ps(D0 + i)));
        l = _mm_add_ps(l, _mm_mul_ps(_mm_sub_ps(c1, b1), _mm_loadu_ps(D1 + i)));
        l = _mm_add_ps(l, _mm_mul_ps(_mm_sub_ps(c2, b2), _mm_loadu_ps(D2 + i)));
        const __m128 equal = _mm_cmpeq_ps(h, zero);
        const __m128 hs = select(equal, one, h);
        __m128 a = _mm_div_ps(l, hs);
        a = _mm_andnot_ps(_mm_cmplt_ps(a, zero), a);
        a = select(_mm_cmpgt_ps(a, one), one, a);
        a = select(equal, half, a);
        const __m128 ia = _mm_sub_ps(one, a);
        const __m128 e0 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(F0 + i)), _mm_mul_ps(ia, b0)), c0);
        const __m128 e1 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(F1 + i)), _mm_mul_ps(ia, b1)), c1);
        const __m128 e2 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(F2 + i)), _mm_mul_ps(ia, b2)), c2);
        const __m128 sq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e0, e0), _mm_mul_ps(e1, e1)), _mm_mul_ps(e2, e2));
        _mm_storeu_ps(pairAlpha + i, a);
        _mm_storeu_ps(pairDistortion + i, select(equal, largest, _mm_div_ps(sq, hs)));
    }
#endif
    for (; i < count; ++i) {
        const float h = H[i];
        const float l = 0.0f + (C0 - B0[i]) * D0[i] + (C1 - B1[i]) * D1[i] + (C2 - B2[i]) * D2[i];
        // Equal colours give no alpha; 0.5 keeps the estimate defined should such a pair be chosen
        // (its distortion makes the confidence 0).
        const bool equal = h == 0.0f;
        const float hs = equal ? 1.0f : h;
        float a = l / hs;
        a = a < 0.0f ? 0.0f : a;
        a = a > 1.0f ? 1.0f : a;
        a = equal ? 0.5f : a;
        const float e0 = a * F0[i] + (1.0f - a) * B0[i] - C0;
        const float e1 = a * F1[i] + (1.0f - a) * B1[i] - C1;
        const float e2 = a * F2[i] + (1.0f - a) * B2[i] - C2;
        pairAlpha[i] = a;
        pairDistortion[i] = equal ? FLT_MAX : (e0 * e0 + e1 * e1 + e2 * e2) / hs;
    }
}

// The smallest value that is not negative (distortions are never NaN, and at least one is not
// negative). A minimum is exact whatever the order it is taken in.
float smallestNonNegative(const float *d, int count)
{
    int i = 0;
    float smallest = INFINITY;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), none = _mm_set1_ps(INFINITY);
    __m128 m = none;
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(d + i);
        const __m128 negative = _mm_cmplt_ps(v, zero);
        m = _mm_min_ps(m, _mm_or_ps(_mm_and_ps(negative, none), _mm_andnot_ps(negative, v)));
    }
    float lanes[4];
    _mm_storeu_ps(lanes, m);
    for (float v : lanes)
        smallest = v < smallest ? v : smallest;
#endif
    for (; i < count; ++i)
        if (d[i] >= 0.0f && d[i] < smallest)
            smallest = d[i];
    return smallest;
}

} // namespace

namespace {

// The best `want` pairs seen so far, by distortion and then by pair number: what taking the
// smallest distortion, the lowest pair on ties, want times over gives.
struct BestPairs {
    static constexpr int most = 8;
    int want = 0, held = 0;
    float distortion[most];
    float alpha[most];
    int pair[most];

    float worst() const { return held < want ? INFINITY : distortion[held - 1]; }
    // Offered in increasing pair order, so an equal distortion never displaces an earlier pair.
    void offer(float d, float a, int i)
    {
        int k = held < want ? held++ : held - 1;
        while (k > 0 && d < distortion[k - 1]) {
            distortion[k] = distortion[k - 1];
            alpha[k] = alpha[k - 1];
            pair[k] = pair[k - 1];
            --k;
        }
        distortion[k] = d;
        alpha[k] = a;
        pair[k] = i;
    }
};

// pairArithmetic and the choice of the best pairs in one pass: each distortion is compared with
// the worst of the best held and only a better one is kept, so no table of distortions is written.
// Written once over a vector of Lanes floats (GCC's vector types): every lane does the operations
// of the one-pair code below in the same order, so any lane width gives the same bits.
template <int Lanes>
struct Vector;
template <>
struct Vector<4> {
    typedef float V __attribute__((vector_size(16)));
    typedef int32_t M __attribute__((vector_size(16)));
};
template <>
struct Vector<8> {
    typedef float V __attribute__((vector_size(32)));
    typedef int32_t M __attribute__((vector_size(32)));
};

template <int Lanes>
inline __attribute__((always_inline)) void bestPairsOf(int count, float C0, float C1, float C2,
                                                       const float *const pc[9], const float *H, BestPairs &best)
{
    using V = typename Vector<Lanes>::V;
    using M = typename Vector<Lanes>::M;
    const float *F0 = pc[0], *F1 = pc[1], *F2 = pc[2], *B0 = pc[3], *B1 = pc[4], *B2 = pc[5];
    const float *D0 = pc[6], *D1 = pc[7], *D2 = pc[8];
    // Through references only: a vector of eight floats may not cross a call of the default target.
    auto load = [](V &v, const float *p) { std::memcpy(&v, p, sizeof v); };
    const V zero = {};
    const V one = zero + 1.0f, half = zero + 0.5f, largest = zero + FLT_MAX;
    const V c0 = zero + C0, c1 = zero + C1, c2 = zero + C2;
    int i = 0;
    for (; i + Lanes <= count; i += Lanes) {
        V h, b0, b1, b2, d0, d1, d2, f0, f1, f2;
        load(h, H + i);
        load(b0, B0 + i);
        load(b1, B1 + i);
        load(b2, B2 + i);
        load(d0, D0 + i);
        load(d1, D1 + i);
        load(d2, D2 + i);
        load(f0, F0 + i);
        load(f1, F1 + i);
        load(f2, F2 + i);
        V l = zero + (c0 - b0) * d0;
        l = l + (c1 - b1) * d1;
        l = l + (c2 - b2) * d2;
        const M equal = h == zero;
        const V hs = equal ? one : h;
        V a = l / hs;
        a = a < zero ? zero : a;
        a = a > one ? one : a;
        a = equal ? half : a;
        const V ia = one - a;
        const V e0 = (a * f0 + ia * b0) - c0;
        const V e1 = (a * f1 + ia * b1) - c1;
        const V e2 = (a * f2 + ia * b2) - c2;
        const V d = equal ? largest : ((e0 * e0 + e1 * e1) + e2 * e2) / hs;
        const M better = d < (zero + best.worst());
        bool any = false;
        for (int k = 0; k < Lanes; ++k)
            any |= better[k] != 0;
        if (!any)
            continue;
        for (int k = 0; k < Lanes; ++k)
            if (d[k] < best.worst())
                best.offer(d[k], a[k], i + k);
    }
    for (; i < count; ++i) {
        const float h = H[i];
        const float l = 0.0f + (C0 - B0[i]) * D0[i] + (C1 - B1[i]) * D1[i] + (C2 - B2[i]) * D2[i];
        const bool equal = h == 0.0f;
        const float hs = equal ? 1.0f : h;
        float a = l / hs;
        a = a < 0.0f ? 0.0f : a;
        a = a > 1.0f ? 1.0f : a;
        a = equal ? 0.5f : a;
        const float e0 = a * F0[i] + (1.0f - a) * B0[i] - C0;
        const float e1 = a * F1[i] + (1.0f - a) * B1[i] - C1;
        const float e2 = a * F2[i] + (1.0f - a) * B2[i] - C2;
        const float d = equal ? FLT_MAX : (e0 * e0 + e1 * e1 + e2 * e2) / hs;
        if (d < best.worst())
            best.offer(d, a, i);
    }
}

void bestPairs4(int count, float C0, float C1, float C2, const float *const pc[9], const float *H, BestPairs &best)
{
    bestPairsOf<4>(count, C0, C1, C2, pc, H, best);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void bestPairs8(int count, float C0, float C1, float C2, const float *const pc[9],
                                                const float *H, BestPairs &best)
{
    bestPairsOf<8>(count, C0, C1, C2, pc, H, best);
}
const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

void bestPairs(int count, float C0, float C1, float C2, const float *const pc[9], const float *H, BestPairs &best)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2) {
        bestPairs8(count, C0, C1, C2, pc, H, best);
        return;
    }
#endif
    bestPairs4(count, C0, C1, C2, pc, H, best);
}

} // namespace

void MatteSolver::pairLoop(Lane &lane, int count, float C0, float C1, float C2)
{
    pairArithmetic(count, C0, C1, C2, lane.pairColor, lane.pairSpread, lane.pairAlpha, lane.pairDistortion);
}

MatteSolver::Estimate MatteSolver::estimateAlpha(Lane &lane, int32_t px, int32_t py, int c, float sigma) const
{
    Estimate e;
    const int pairs = settings->pairs;
    if (c < pairs) {
        e.alpha = 0.5f;
        e.confidence = 0.0f;
        if (c > 0) {
            const BoundarySample *f = lane.foreground[0];
            e.color[0] = f->c0;
            e.color[1] = f->c1;
            e.color[2] = f->c2;
            e.hasColor = true;
        }
        return e;
    }
    if (lane.pairCount != c)
        preparePairs(lane, c);

    float C0, C1, C2;
    if (source->bytesPerChannel == 2) {
        const auto *p16 = reinterpret_cast<const uint16_t *>(source->pixel(px, py));
        C0 = float(p16[0]);
        C1 = float(p16[1]);
        C2 = float(p16[2]);
    } else {
        const uint8_t *p8 = source->pixel(px, py);
        C0 = float(p8[0]);
        C1 = float(p8[1]);
        C2 = float(p8[2]);
    }
    const int count = c * c;
    if (pairs > 0 && pairs <= BestPairs::most) {
        BestPairs best;
        best.want = pairs;
        bestPairs(count, C0, C1, C2, lane.pairColor, lane.pairSpread, best);
        float alphaSum = 0.0f, distortionSum = 0.0f;
        for (int m = 0; m < pairs; ++m) {
            alphaSum += best.alpha[m];
            distortionSum += best.distortion[m];
        }
        e.alpha = alphaSum / float(pairs);
        e.confidence = std::exp(-((distortionSum / float(pairs)) / sigma));
        const BoundarySample *f = lane.foreground[best.pair[0] / c];
        e.color[0] = f->c0;
        e.color[1] = f->c1;
        e.color[2] = f->c2;
        e.hasColor = true;
        return e;
    }
    pairLoop(lane, count, C0, C1, C2);

    // The smallest distortion not yet chosen (chosen ones are -1), the lowest pair on ties.
    float *pairDistortion = lane.pairDistortion;
    float alphaSum = 0.0f, distortionSum = 0.0f;
    for (int m = 0; m < pairs; ++m) {
        const float smallest = smallestNonNegative(pairDistortion, count);
        int best = 0;
        while (pairDistortion[best] != smallest)
            ++best;
        lane.pairChoice[m] = best;
        alphaSum += lane.pairAlpha[best];
        distortionSum += smallest;
        pairDistortion[best] = -1.0f;
    }
    e.alpha = alphaSum / float(pairs);
    e.confidence = std::exp(-((distortionSum / float(pairs)) / sigma));
    const BoundarySample *f = lane.foreground[lane.pairChoice[0] / c];
    e.color[0] = f->c0;
    e.color[1] = f->c1;
    e.color[2] = f->c2;
    e.hasColor = true;
    return e;
}

void MatteSolver::prepareProducts()
{
    const size_t n = unknowns.size();
    diagonal.resize(n);
    b.resize(n);
    m_product.build(m_pool, m_rect, n, unknownX.data(), unknownY.data(), *neighborCost, neighborCost->tileBudget(),
                    [this](size_t i, const float *w) {
                        diagonal[i] = diagonalOf(i, w);
                        b[i] = rightHandSideOf(i, w);
                    });
    m_tablesBuilt = true;
}

bool MatteSolver::isUnknown(int32_t qx, int32_t qy, uint8_t code) const
{
    return code == codeUnknown && m_rect.contains(qx, qy) && mask->row(qy)[qx] == 255;
}

float MatteSolver::diagonalOf(size_t i, const float w[25]) const
{
    const int32_t px = unknownX[i], py = unknownY[i];
    float s = 0.0f;
    for (int dy = -2; dy <= 2; ++dy) {
        const int32_t qy = py + dy;
        if (qy < 0 || qy >= height)
            continue;
        const uint8_t *codes = trimap->row(qy);
        for (int dx = -2; dx <= 2; ++dx) {
            const int32_t qx = px + dx;
            if (qx < 0 || qx >= width || codes[qx] == codeUnassigned)
                continue;
            s += w[(dy + 2) * 5 + dx + 2];
        }
    }
    return dataTerm[2 * i + 1] + dataTerm[2 * i] + s;
}

float MatteSolver::rightHandSideOf(size_t i, const float w[25]) const
{
    const int32_t px = unknownX[i], py = unknownY[i];
    float sum = dataTerm[2 * i];
    for (int dy = -2; dy <= 2; ++dy) {
        const int32_t qy = py + dy;
        if (qy < 0 || qy >= height)
            continue;
        const uint8_t *codes = trimap->row(qy);
        const uint8_t *alphas = alphaMap->row(qy);
        for (int dx = -2; dx <= 2; ++dx) {
            const int32_t qx = px + dx;
            if (qx < 0 || qx >= width)
                continue;
            const uint8_t code = codes[qx];
            if (code == codeUnassigned || isUnknown(qx, qy, code))
                continue;
            const float W = w[(dy + 2) * 5 + dx + 2];
            if (code >= 254)
                sum += W;
            else if (code == codeUnknown)
                sum += (float(alphas[qx]) / 255.0f) * W; // outside the mask: its current alpha
        }
    }
    return sum;
}

void MatteSolver::rightHandSide()
{
    // b is formed beside the diagonal while the weights are at hand.
    if (!m_tablesBuilt)
        prepareProducts();
}

void MatteSolver::releaseSolve()
{
    m_product.release();
    for (SolverBuffer<float> *v : {&diagonal, &x, &b, &dataTerm})
        v->release();
    m_index.release();
    gatherStarts.release();
    m_tablesBuilt = false;
}

void MatteSolver::multiply(const float *in, float *out)
{
    const size_t n = unknowns.size();
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n), [&](size_t begin, size_t end) { m_product.spread(begin, end, in); });
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n),
                         [&](size_t begin, size_t end) { m_product.multiply(begin, end, diagonal.data(), in, out); });
}

template <class D>
void MatteSolver::writeSolutionT()
{
    const size_t n = unknowns.size();
    uint8_t *estimates = estimateMap->data;
    uint8_t *alphas = alphaMap->data;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float a = snap(x[i]);
            if (std::isnan(a))
                continue; // never turned into a byte: the pixel keeps its alpha
            const size_t p = size_t(unknowns[i]);
            const uint8_t byte = uint8_t(int(a * 255.0f));
            estimates[p] = byte;
            alphas[p] = byte;
            uint8_t *out = resultPixel(int32_t(p % size_t(width)), int32_t(p / size_t(width)));
            D::setChannel(out, 3, D::wide ? int32_t(a * float(D::full)) : int32_t(byte));
        }
    });
}

void MatteSolver::writeSolution()
{
    withDepth(result->bytesPerChannel, [&](auto depth) { writeSolutionT<decltype(depth)>(); });
}

void MatteSolver::spread(size_t begin, size_t end, const float *in)
{
    m_product.spread(begin, end, in);
}

void MatteSolver::multiplyRange(size_t begin, size_t end, const float *in, float *out)
{
    m_product.multiply(begin, end, diagonal.data(), in, out);
}

bool MatteSolver::reads(size_t begin, size_t end, size_t *first, size_t *last) const
{
    m_index.rowsAround(begin, end, 2, first, last); // the 5 x 5 stencil
    return true;
}
