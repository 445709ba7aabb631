#include "mattesolver.h"

#include "boundarysamplelist.h"
#include "pairkernels.h"
#include "pixelcodes.h"
#include "pixeldepth.h"
#include "services/memorymanager.h"
#include "steptimer.h"
#include "workerpool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr float estimateSigma = 0.01f;

// Grain of the loops over unknowns: a product costs a few tens of nanoseconds per unknown, a
// data-term estimate a few microseconds per gathering group.
constexpr size_t productGrain = 2048;
constexpr size_t groupGrain = 16;

} // namespace

MatteSolver::MatteSolver(MemoryManager *memoryManager)
    : memory(memoryManager), m_index(memoryManager), dataTerm(memoryManager), x(memoryManager), b(memoryManager),
      gatherStarts(memoryManager), diagonal(memoryManager), m_product(memoryManager), m_foregroundRings(memoryManager),
      m_backgroundRings(memoryManager)
{
}

MatteSolver::~MatteSolver() { releaseLanes(); }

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

namespace {

// Pairs per row of the pair table: a whole number of eight-float vectors.
size_t paddedRow(size_t c) { return (c + 7) / 8 * 8; }

} // namespace

void MatteSolver::allocateLanes(size_t count)
{
    if (m_laneSamples != settings->samples)
        releaseLanes();
    m_laneSamples = std::max(settings->samples, 0);
    const size_t s = size_t(m_laneSamples);
    const size_t row = paddedRow(s);
    const size_t table = s * row; // pairs of the padded table
    const size_t pointers = 2 * s * sizeof(const BoundarySample *);
    const size_t floats = (5 * table + 6 * row) * sizeof(float) + table * sizeof(int32_t);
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
        lane.pairDistortion = f;
        for (size_t k = 0; k < 3; ++k)
            lane.pairDifference[k] = f + (1 + k) * table;
        lane.pairInverse = f + 4 * table;
        for (size_t k = 0; k < 3; ++k) {
            lane.backColor[k] = f + 5 * table + k * row;
            lane.pixelE[k] = f + 5 * table + (3 + k) * row;
        }
        lane.pairChoice = reinterpret_cast<int32_t *>(f + 5 * table + 6 * row);
        m_lanes.push_back(lane);
    }
}

void MatteSolver::releaseLanes()
{
    for (Lane &lane : m_lanes)
        memory->free(lane.block);
    m_lanes.clear();
}

uint8_t *MatteSolver::resultPixel(int32_t px, int32_t py) const { return result->pixel(px, py); }

int32_t MatteSolver::unknownAt(int32_t px, int32_t py) const { return m_index.at(px, py); }

float MatteSolver::solve(const kv::Rect &rect)
{
    m_report = Report();
    StepTimer timer;
    auto lap = [&timer](double *cpuMs) { return timer.lap(cpuMs); };
    build(rect);
    m_report.indexMs = lap(&m_report.indexCpuMs);
    computeDataTerm();
    m_report.dataTermMs = lap(&m_report.dataTermCpuMs);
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
    m_report.tablesMs = lap(&m_report.tablesCpuMs);
    x.resize(n);
    const uint8_t *estimates = estimateMap->data;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            x[i] = float(estimates[size_t(unknowns[i])]) / 255.0f;
    });
    rightHandSide();

    int iterations = iterationLimitFor(n);
    const float rho =
        solveConjugateGradient(int(n), this, x.data(), b.data(), toleranceFor(n), &iterations, memory, m_pool);
    m_report.iterations = iterations;
    m_report.residual = rho;
    m_report.accepted = acceptsResidual(rho, n);
    m_report.solveMs = lap(&m_report.solveCpuMs);
    if (m_report.accepted)
        writeSolution();
    if (m_product.bandedLastBuild())
        releaseSolve(); // too large to keep beside the next solver's buffers
    m_report.writeMs = lap(&m_report.writeCpuMs);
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
        count += code == kTrimap_Unknown && solveMask[px] == kChange_Solve;
        uint8_t *out = resultPixel(px, py);
        switch (code) {
        case kTrimap_Missing:
            std::memcpy(out, source->pixel(px, py), colourBytes);
            D::setChannel(out, 3, 0);
            break;
        case kTrimap_BackgroundUnsampled:
        case kTrimap_Background:
            alphas[px] = 0;
            D::setChannel(out, 3, 0);
            break;
        case kTrimap_ForegroundUnsampled:
        case kTrimap_Foreground:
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
            m_pool, m_rect, width, height, false, [&](int32_t py) { return writeKnownRow<decltype(depth)>(py); },
            [&](int32_t px, int32_t py) {
                return trimap->row(py)[px] == kTrimap_Unknown && mask->row(py)[px] == kChange_Solve;
            });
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
    uint8_t *estimates = estimateMap->data;
    // Source and result share one depth; the loop is written once over it.
    withDepth(source->bytesPerChannel, [&](auto depth) {
        using Depth = decltype(depth);
        WorkerPool::forRange(m_pool, groups, groupGrain, [&](size_t begin, size_t end) {
            Lane &lane = m_lanes[size_t(WorkerPool::currentWorker())];
            for (size_t g = begin; g < end; ++g) {
                const size_t first = size_t(gatherStarts[g]), last = size_t(gatherStarts[g + 1]);
                const int c = gatherSamples(lane, unknownX[first], unknownY[first]);
                for (size_t i = first; i < last; ++i) {
                    const int32_t px = unknownX[i], py = unknownY[i];
                    const uint8_t *in = source->pixel(px, py);
                    const float C[3] = {float(Depth::channel(in, 0)), float(Depth::channel(in, 1)),
                                        float(Depth::channel(in, 2))};
                    const Estimate e = estimateAlpha(lane, C, c, estimateSigma);
                    uint8_t *out = resultPixel(px, py);
                    for (int ch = 0; ch < 3; ++ch)
                        Depth::setChannel(out, ch, e.hasColor ? int32_t(e.color[ch]) : Depth::channel(in, ch));
                    estimates[size_t(unknowns[i])] = uint8_t(int(e.alpha * 255.0f));
                    dataTerm[2 * i] = e.alpha * e.confidence * e.confidence * gamma;
                    dataTerm[2 * i + 1] = (1.0f - e.alpha) * e.confidence * e.confidence * gamma;
                }
            }
        });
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
    return withDepth(source->bytesPerChannel, [&](auto depth) {
        using Depth = decltype(depth);
        const uint8_t *in = source->pixel(px, py);
        const float C[3] = {float(Depth::channel(in, 0)), float(Depth::channel(in, 1)), float(Depth::channel(in, 2))};
        return estimateAlpha(m_lanes[0], C, c, sigma);
    });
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
    SampleRings::Hint *firstHint = foregroundFirst ? &lane.foregroundHint : &lane.backgroundHint;
    SampleRings::Hint *secondHint = foregroundFirst ? &lane.backgroundHint : &lane.foregroundHint;
    const int n = first.pick(x0, y0, S, t, firstPicks, lane.visits, firstHint);
    if (n == 0)
        return 0; // also when a list holds no sample at all
    return second.pick(x0, y0, n, t, secondPicks, lane.visits, secondHint);
}

void MatteSolver::preparePairs(Lane &lane, int c) const
{
    // Raw colours as floats: every value is an integer below 2^24, so each difference is exact
    // and each product the exact integer rounded once to single precision, as integer arithmetic
    // converted to float gives. Sums start from +0 so that a zero product adds no negative zero.
    const size_t row = size_t(c), stride = paddedRow(row);
    float *const *B = lane.backColor;
    for (size_t k = 0; k < row; ++k) {
        B[0][k] = float(lane.background[k]->c0);
        B[1][k] = float(lane.background[k]->c1);
        B[2][k] = float(lane.background[k]->c2);
    }
    for (int ch = 0; ch < 3; ++ch)
        std::fill(B[ch] + row, B[ch] + stride, 0.0f);
    for (size_t j = 0; j < row; ++j) {
        const BoundarySample *f = lane.foreground[j];
        const float F[3] = {float(f->c0), float(f->c1), float(f->c2)};
        float *const D[3] = {lane.pairDifference[0] + j * stride, lane.pairDifference[1] + j * stride,
                             lane.pairDifference[2] + j * stride};
        float *H = lane.pairInverse + j * stride;
        pairkernels::pairRow(int(stride), F, B, D, H);
        for (size_t k = row; k < stride; ++k) {
            D[0][k] = D[1][k] = D[2][k] = 0.0f;
            H[k] = NAN; // no pair: every comparison with its distortion is false
        }
    }
    lane.pairStride = int(stride);
    lane.pairCount = c;
}

MatteSolver::Estimate MatteSolver::estimateAlpha(Lane &lane, const float C[3], int c, float sigma) const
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

    const int stride = lane.pairStride;
    for (int ch = 0; ch < 3; ++ch) {
        const float *B = lane.backColor[ch];
        float *E = lane.pixelE[ch];
        for (int k = 0; k < stride; ++k)
            E[k] = C[ch] - B[k];
    }
    // c ≥ pairs, so the c² pairs are enough.
    lane.pairChoice[0] = 0;
    const float distortionSum = pairkernels::bestPairs(c, stride, pairs, lane.pixelE, lane.pairDifference,
                                                       lane.pairInverse, lane.pairDistortion, lane.pairChoice);
    float alphaSum = 0.0f;
    for (int m = 0; m < pairs; ++m) {
        const int i = lane.pairChoice[m];
        alphaSum += pairkernels::pairAlphaOf(lane.pixelE, lane.pairDifference, lane.pairInverse, i, i % stride);
    }
    const int firstChoice = lane.pairChoice[0];
    e.alpha = alphaSum / float(pairs);
    e.confidence = std::exp(-((distortionSum / float(pairs)) / sigma));
    const BoundarySample *f = lane.foreground[firstChoice / stride];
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
                    [this](size_t i, const float *w) { diagonalAndRightHandSideOf(i, w, &diagonal[i], &b[i]); });
    m_tablesBuilt = true;
}

void MatteSolver::diagonalAndRightHandSideOf(size_t i, const float w[25], float *d, float *rhs) const
{
    // One walk over the neighbourhood for both sums, each added in its own order (dy outer, dx
    // inner): the diagonal over the assigned neighbours, the right-hand side over the known ones
    // and the unknowns this solve leaves as they are. Only the part inside the image is walked.
    const int32_t px = unknownX[i], py = unknownY[i];
    const int dyLow = std::max(-2, -py), dyHigh = std::min(2, height - 1 - py);
    const int dxLow = std::max(-2, -px), dxHigh = std::min(2, width - 1 - px);
    float s = 0.0f;
    float sum = dataTerm[2 * i];
    for (int dy = dyLow; dy <= dyHigh; ++dy) {
        const int32_t qy = py + dy;
        const uint8_t *codes = trimap->row(qy);
        const uint8_t *alphas = alphaMap->row(qy);
        const uint8_t *solveMask = mask->row(qy);
        const bool rowInside = qy >= m_rect.top && qy < m_rect.bottom;
        for (int dx = dxLow; dx <= dxHigh; ++dx) {
            const int32_t qx = px + dx;
            const uint8_t code = codes[qx];
            if (code == kTrimap_Missing)
                continue;
            const float W = w[(dy + 2) * 5 + dx + 2];
            s += W;
            if (code >= kTrimap_ForegroundUnsampled) {
                sum += W;
            } else if (code == kTrimap_Unknown
                       && !(rowInside && qx >= m_rect.left && qx < m_rect.right && solveMask[qx] == kChange_Solve)) {
                sum += (float(alphas[qx]) / 255.0f) * W; // outside the rectangle or the mask: its current alpha
            }
        }
    }
    *d = dataTerm[2 * i + 1] + dataTerm[2 * i] + s;
    *rhs = sum;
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
    WorkerPool::forRange(m_pool, n, vectorBlockFor(n),
                         [&](size_t begin, size_t end) { m_product.spread(begin, end, in); });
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

void MatteSolver::spread(size_t begin, size_t end, const float *in) { m_product.spread(begin, end, in); }

void MatteSolver::multiplyRange(size_t begin, size_t end, const float *in, float *out)
{
    m_product.multiply(begin, end, diagonal.data(), in, out);
}

bool MatteSolver::reads(size_t begin, size_t end, size_t *first, size_t *last) const
{
    m_index.rowsAround(begin, end, 2, first, last); // the 5 x 5 stencil
    return true;
}
