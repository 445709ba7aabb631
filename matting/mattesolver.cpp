/*
 * Finds the alpha of the masked unknown pixels of a rectangle by solving one sparse linear system,
 * in which nearby pixels pull on each other by the neighbour weights and a colour estimate pulls
 * on each pixel alone. setImages() has to come first; solve() then numbers the unknowns, estimates
 * them from boundary samples, sets up the matrix and right-hand side, runs conjugate gradients and
 * writes the answer if its residual is accepted. The steps share the unknown list and the index
 * area around the rectangle, so their order is fixed. Parallel loops write to separate pixels or
 * entries, and scratch memory is kept per worker in lanes.
 */
#include "mattesolver.h"

#include "boundarysamplelist.h"
#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// A neighbour of this code drops out of the system: its weight enters neither the diagonal nor the
// right-hand side, so it pulls an unknown towards no value at all.
constexpr uint8_t codeUnassigned = 0;
constexpr uint8_t codeUnknown = 128;

constexpr float solveTolerance = 1e-4f;
// Scale of the confidence, exp(-mean distortion / sigma): a mean distortion of 0.01 gives about
// 0.37, and 0.05 gives less than 0.01.
constexpr float estimateSigma = 0.01f;

// Grain of the loops over unknowns: a product costs a few tens of nanoseconds per unknown, a
// data-term estimate a few microseconds per gathering group.
constexpr size_t productGrain = 2048;
constexpr size_t groupGrain = 16;

} // namespace

// The memory manager is kept as a plain pointer and is needed again by the destructor, so it must
// outlive the solver.
MatteSolver::MatteSolver(MemoryManager *memoryManager)
    : memory(memoryManager), unknowns(memoryManager), unknownIndex(memoryManager), dataTerm(memoryManager),
      x(memoryManager), b(memoryManager), unknownX(memoryManager), unknownY(memoryManager),
      gatherStarts(memoryManager), diagonal(memoryManager), grid(memoryManager), gridOffset(memoryManager)
{
}

MatteSolver::~MatteSolver()
{
    releaseLanes();
}

// Settings, weights and sample lists are stored as plain pointers and must stay valid through
// later solves. Width and height come from the source, and the same coordinates index the result,
// trimap and mask, so all four must cover the same area. Result and source must also share their
// depth, because colours are copied between them as raw bytes.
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
    width = source->width;
    height = source->height;
    // alphaMap keeps the last 8-bit alpha per pixel across solves, which fixes the value of
    // unknown pixels lying outside a later mask. estimateMap holds the starting guess for the
    // iteration.
    alphaMap = new kv::Raster(width, height, 1, 1);
    estimateMap = new kv::Raster(width, height, 1, 1);
    clearMaps();
    releaseLanes();
    // One lane must exist from here on, since the overloads without a lane argument use lane 0
    // directly.
    allocateLanes(1);
}

// After this, an unknown pixel outside the mask counts as alpha 0 in its neighbours' equations
// until it is solved again. Missing maps are skipped, so the call also works before setImages().
void MatteSolver::clearMaps()
{
    for (kv::Raster *map : {alphaMap.get(), estimateMap.get()})
        if (map && map->buffer)
            std::memset(map->buffer, 0, map->byteCount());
}

// Grows the set of lanes to count and does not shrink it. The block layout depends on the sample
// count, so a changed setting drops the existing lanes first. Adding a lane may move the vector,
// so this must run before a parallel loop takes references into it.
void MatteSolver::allocateLanes(size_t count)
{
    if (m_laneSamples != settings->samples)
        releaseLanes();
    m_laneSamples = std::max(settings->samples, 0);
    const size_t s = size_t(m_laneSamples);
    // Pointers go first because they have the strictest alignment; the 4-byte floats and integers
    // can follow without padding. With 10 samples and 8-byte pointers that is 160 bytes of
    // pointers, then 260 floats and 100 integers, 1600 bytes in total.
    const size_t pointers = 2 * s * sizeof(const BoundarySample *);
    const size_t floats = (2 * s * s + 6 * s) * sizeof(float) + s * s * sizeof(int32_t);
    while (m_lanes.size() < count) {
        Lane lane;
        lane.block = memory->allocate(pointers + floats);
        auto *p = static_cast<const BoundarySample **>(lane.block);
        lane.foreground = p;
        lane.background = p + s;
        auto *f = reinterpret_cast<float *>(p + 2 * s);
        lane.pairAlpha = f;
        lane.pairDistortion = f + s * s;
        lane.foregroundColor = f + 2 * s * s;
        lane.backgroundColor = f + 2 * s * s + 3 * s;
        lane.pairChoice = reinterpret_cast<int32_t *>(f + 2 * s * s + 6 * s);
        // The background pointers follow the foreground ones directly, so this one fill clears
        // both arrays.
        std::fill(lane.foreground, lane.foreground + 2 * s, nullptr);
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

// Gives the unknown's number from the latest build(), or -1 for a pixel that is not being solved
// or lies outside the index area. The numbers change with the next build().
int32_t MatteSolver::unknownAt(int32_t px, int32_t py) const
{
    if (px < indexLeft || px >= indexRight || py < indexTop || py >= indexBottom || unknownIndex.empty())
        return -1;
    return unknownIndex[indexOf(px, py)];
}

// Returns the residual, or 0 when there is nothing to solve. Even when the residual is not
// accepted, build() has already rewritten the known pixels and computeDataTerm() may have replaced
// the colours of the unknown ones; just the alpha of the unknowns is held back.
float MatteSolver::solve(const kv::Rect &rect)
{
    m_report = Report();
    build(rect);
    computeDataTerm();
    const size_t n = unknowns.size();
    m_report.unknowns = n;
    if (n == 0)
        return 0.0f;

    // Needs the finished data term for the diagonal, and must precede rightHandSide(), which reads
    // the weights built here.
    prepareProducts();
    x.resize(n);
    b.resize(n);
    const uint8_t *estimates = estimateMap->data;
    // Starting from the estimates puts the iteration near the answer. With a gamma of 0 no new
    // estimates are made, so the start is what the map still holds, such as the alpha of the last
    // accepted solve.
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            x[i] = float(estimates[size_t(unknowns[i])]) / 255.0f;
    });
    rightHandSide();

    int iterations = 100;
    const float rho = solveConjugateGradient(int(n), this, x.data(), b.data(), solveTolerance, &iterations, memory);
    m_report.iterations = iterations;
    m_report.residual = rho;
    m_report.accepted = acceptsResidual(rho);
    if (m_report.accepted)
        writeSolution();
    return rho;
}

// Rectangles are half-open and built in the order top, left, bottom, right. The index area adds 2
// pixels on each side, clipped to the image, so that the 5x5 neighbourhood of an unknown can be
// looked up without leaving it: rows 10 to 20 (exclusive) of a 21-row image give index rows 8 to
// 21.
void MatteSolver::build(const kv::Rect &rect)
{
    m_rect = rect.intersected(kv::Rect(0, 0, height, width));
    indexTop = std::max(m_rect.top - 2, 0);
    indexLeft = std::max(m_rect.left - 2, 0);
    indexBottom = std::min(m_rect.bottom + 2, height);
    indexRight = std::min(m_rect.right + 2, width);
    // A zero-sized index area makes the later steps see no unknowns and unknownAt() answer -1
    // everywhere.
    if (m_rect.isEmpty()) {
        indexTop = indexLeft = indexBottom = indexRight = 0;
        unknownIndex.clear();
        unknowns.clear();
        return;
    }
    unknownIndex.assign(size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop), -1);
    // Sized for the case that the whole rectangle is unknown and cut to the real count after the
    // scan.
    const size_t most = size_t(m_rect.width()) * size_t(m_rect.height());
    unknowns.resize(most);
    unknownX.resize(most);
    unknownY.resize(most);

    const bool wide = result->bytesPerChannel == 2;
    size_t count = 0;
    for (int32_t py = m_rect.top; py < m_rect.bottom; ++py) {
        const uint8_t *codes = trimap->row(py);
        const uint8_t *solveMask = mask->row(py);
        uint8_t *alphas = alphaMap->row(py);
        for (int32_t px = m_rect.left; px < m_rect.right; ++px) {
            const uint8_t code = codes[px];
            // An unknown pixel outside the mask gets no number and keeps its result; it takes part
            // as a fixed neighbour with its alphaMap value. Numbers follow raster order, which the
            // grouping in computeDataTerm() relies on.
            if (code == codeUnknown && solveMask[px] == 255) {
                unknownIndex[indexOf(px, py)] = int32_t(count);
                // The pixel number fits 32 bits because images are limited to 32767 pixels a side:
                // 32767 squared is 1,073,676,289. The product is formed in ptrdiff_t first.
                unknowns[count] = int32_t(ptrdiff_t(py) * width + px);
                unknownX[count] = px;
                unknownY[count] = py;
                ++count;
            }
            uint8_t *out = resultPixel(px, py);
            const uint8_t *in = source->pixel(px, py);
            // Known pixels are settled here whatever the mask says. Code 0 leaves alphaMap alone,
            // which does no harm in this solve because such neighbours are skipped. Codes 49 and
            // 50 change the alpha but leave the result's colour. Full alpha is 255 in 8-bit
            // results and 32768, not 65535, in 16-bit ones, the same scale as in writeSolution().
            switch (code) {
            case 0:
                if (wide) {
                    std::memcpy(out, in, 6);
                    reinterpret_cast<uint16_t *>(out)[3] = 0;
                } else {
                    std::memcpy(out, in, 3);
                    out[3] = 0;
                }
                break;
            case 49:
            case 50:
                alphas[px] = 0;
                if (wide)
                    reinterpret_cast<uint16_t *>(out)[3] = 0;
                else
                    out[3] = 0;
                break;
            case 254:
            case 255:
                alphas[px] = 255;
                if (wide) {
                    std::memcpy(out, in, 6);
                    reinterpret_cast<uint16_t *>(out)[3] = 32768;
                } else {
                    std::memcpy(out, in, 3);
                    out[3] = 255;
                }
                break;
            default:
                break;
            }
        }
    }
    unknowns.resize(count);
    unknownX.resize(count);
    unknownY.resize(count);
}

void MatteSolver::computeDataTerm()
{
    const size_t area = size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop);
    const float gamma = settings->gamma;
    // Without a data term the neighbours alone decide the alpha; sampling is skipped, and colours
    // and estimates stay as they are.
    if (gamma == 0.0f) {
        dataTerm.assign(2 * area, 0.0f);
        return;
    }
    dataTerm.resize(2 * area);
    const size_t n = unknowns.size();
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
        // On a row with unknowns at x = 10 to 15, pixel 10 gathers, 11 and 12 reuse its samples,
        // and 13 gathers again. A strip 3 pixels wide shares one gathering over three rows.
        if (i == 0 || std::abs(px - gx) > 2 || std::abs(py - gy) > 2) {
            gatherStarts[groups++] = int32_t(i);
            gx = px;
            gy = py;
        }
    }
    // The end marker closes the last group; it is why the array has n + 1 entries, for the case
    // that each unknown gathers.
    gatherStarts[groups] = int32_t(n);

    // The loop picks its lane by worker number, so there must be a lane for each worker before it
    // starts.
    allocateLanes(size_t(m_pool ? m_pool->threadCount() : 1));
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
                // Truncates, so 0.999 becomes 254 and just a full 1.0 reaches 255.
                estimates[size_t(unknowns[i])] = uint8_t(int(e.alpha * 255.0f));
                const size_t m = indexOf(px, py);
                // Squaring the confidence weakens doubtful estimates quickly; at confidence 0 both
                // pulls vanish and the neighbours decide.
                dataTerm[2 * m] = e.alpha * e.confidence * e.confidence * gamma;
                dataTerm[2 * m + 1] = (1.0f - e.alpha) * e.confidence * e.confidence * gamma;
            }
        }
    });
}

int MatteSolver::gatherSamples(int32_t px, int32_t py)
{
    return gatherSamples(m_lanes[0], px, py);
}

// Works on the samples that the last gatherSamples() left in lane 0. A running data-term loop uses
// the same lane, so the two must not overlap.
MatteSolver::Estimate MatteSolver::estimateAlpha(int32_t px, int32_t py, int c, float sigma)
{
    return estimateAlpha(m_lanes[0], px, py, c, sigma);
}

// Walks square rings of growing radius around the pixel and takes every t-th sample met of each
// kind: with a stride of 3 the first, fourth, seventh and so on. Returns how many samples both
// kinds can supply, at most S, so the first that many entries of both arrays are valid. The centre
// pixel itself is not visited. The stride must not be 0, as it is used as a divisor.
int MatteSolver::gatherSamples(Lane &lane, int32_t x0, int32_t y0) const
{
    const int S = settings->samples;
    const int t = settings->stride;
    int nF = 0, nB = 0;
    int kF = 0, kB = 0;
    // Distinct samples met so far (a ring corner is visited twice but met once). Each sample lies
    // on exactly one ring, so once a list has been met in full no later ring adds to it: when the
    // other kind has at least as many picks, the count and the picks that form the pairs are final
    // and the walk can stop with the same result as the walk out to the image border.
    const size_t totalF = foregroundSamples->sampleCount();
    const size_t totalB = backgroundSamples->sampleCount();
    size_t metF = 0, metB = 0;

    // A corner sample arrives from its row and again from its column. Both visits advance the
    // stride counter, so with a stride of 1 it can take two places, but the row visit alone counts
    // it as met.
    auto visit = [&](const BoundarySample *s, bool foreground, bool counted) {
        if (foreground) {
            if (nF < S && kF % t == 0)
                lane.foreground[nF++] = s;
            ++kF;
            metF += counted;
        } else {
            if (nB < S && kB % t == 0)
                lane.background[nB++] = s;
            ++kB;
            metB += counted;
        }
    };

    for (int32_t r = 1; nF < S || nB < S; ++r) {
        const bool doneF = nF >= S || metF >= totalF;
        const bool doneB = nB >= S || metB >= totalB;
        // Example: all 4 foreground samples are met and gave 4 picks, and there are 6 background
        // picks. The result is 4 and the first 4 of each are fixed, so wider rings cannot change
        // anything.
        if ((doneF && nB >= nF) || (doneB && nF >= nB))
            return std::min(nF, nB);

        const int32_t left = x0 - r, right = x0 + r, top = y0 - r, bottom = y0 + r;
        // Ends the walk once all four sides of the ring lie outside the image; while one side is
        // still inside, samples can turn up.
        if (left < 0 && top < 0 && right >= width && bottom >= height)
            return std::min(nF, nB);
        const int32_t x1 = std::max(left, 0), x2 = std::min(right, width - 1);
        const int32_t y1 = std::max(top, 0), y2 = std::min(bottom, height - 1);

        auto walkRow = [&](int32_t row) {
            for (int list = 0; list < 2; ++list) {
                const BoundarySampleList *samples = list == 0 ? foregroundSamples : backgroundSamples;
                // Stopping at the first sample beyond the ring relies on the row lists being
                // sorted by rising x; the column walk needs rising y in the same way.
                for (const BoundarySample *s = samples->rowHead(row); s && s->x <= x2; s = s->nextInRow)
                    if (s->x >= x1)
                        visit(s, list == 0, true);
            }
        };
        auto walkColumn = [&](int32_t column) {
            for (int list = 0; list < 2; ++list) {
                const BoundarySampleList *samples = list == 0 ? foregroundSamples : backgroundSamples;
                for (const BoundarySample *s = samples->columnHead(column); s && s->y <= y2; s = s->nextInColumn)
                    if (s->y >= y1)
                        visit(s, list == 0, s->y != top && s->y != bottom);
            }
        };
        // The order of the sides decides which samples the stride selects, so changing it changes
        // the estimates.
        if (top >= 0)
            walkRow(top);
        if (bottom < height)
            walkRow(bottom);
        if (left >= 0)
            walkColumn(left);
        if (right < width)
            walkColumn(right);
    }
    return S;
}

// Tries all c x c foreground and background pairs, and averages the alpha of the pairs that
// explain the pixel's colour best. With fewer samples than pairs to average it falls back to alpha
// 0.5 at confidence 0, which has no pull in the system. The number of pairs must be at least 1,
// since the sums are divided by it.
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

    // Raw colours as floats: every value is an integer below 2^24, so each difference and each
    // product below is the exact integer rounded once to single precision, as integer arithmetic
    // converted to float would give.
    float C[3];
    if (source->bytesPerChannel == 2) {
        const auto *p16 = reinterpret_cast<const uint16_t *>(source->pixel(px, py));
        for (int ch = 0; ch < 3; ++ch)
            C[ch] = float(p16[ch]);
    } else {
        const uint8_t *p8 = source->pixel(px, py);
        for (int ch = 0; ch < 3; ++ch)
            C[ch] = float(p8[ch]);
    }
    // The colour arrays are laid out by channel, S entries apart, whereas the pair tables below
    // are packed with c entries to a row.
    const size_t S = size_t(m_laneSamples);
    float *fc = lane.foregroundColor, *bc = lane.backgroundColor;
    for (int j = 0; j < c; ++j) {
        fc[j] = float(lane.foreground[j]->c0);
        fc[S + size_t(j)] = float(lane.foreground[j]->c1);
        fc[2 * S + size_t(j)] = float(lane.foreground[j]->c2);
        bc[j] = float(lane.background[j]->c0);
        bc[S + size_t(j)] = float(lane.background[j]->c1);
        bc[2 * S + size_t(j)] = float(lane.background[j]->c2);
    }

    float *pairAlpha = lane.pairAlpha;
    float *pairDistortion = lane.pairDistortion;
    for (int j = 0; j < c; ++j) {
        const float F0 = fc[j], F1 = fc[S + size_t(j)], F2 = fc[2 * S + size_t(j)];
        float *alphaRow = pairAlpha + ptrdiff_t(j) * c;
        float *distortionRow = pairDistortion + ptrdiff_t(j) * c;
        for (int k = 0; k < c; ++k) {
            const float B0 = bc[k], B1 = bc[S + size_t(k)], B2 = bc[2 * S + size_t(k)];
            const float D0 = F0 - B0, D1 = F1 - B1, D2 = F2 - B2;
            const float h = D0 * D0 + D1 * D1 + D2 * D2;
            // Projects the pixel's colour onto the line from background to foreground. In one
            // channel, F = 200, B = 100 and C = 150 give 5000 / 10000 = 0.5. C = 220 would give
            // 1.2, is clamped to 1 and leaves an error of 20, so a distortion of 400 / 10000 =
            // 0.04. Dividing by h makes the distortion independent of the colour scale, so one
            // sigma serves both depths.
            const float l = (C[0] - B0) * D0 + (C[1] - B1) * D1 + (C[2] - B2) * D2;
            // Equal colours give no alpha; 0.5 keeps the estimate defined should such a pair be
            // chosen (its distortion makes the confidence 0).
            const bool equal = h == 0.0f;
            const float a = equal ? 0.5f : std::min(std::max(l / (equal ? 1.0f : h), 0.0f), 1.0f);
            const float e0 = a * F0 + (1.0f - a) * B0 - C[0];
            const float e1 = a * F1 + (1.0f - a) * B1 - C[1];
            const float e2 = a * F2 + (1.0f - a) * B2 - C[2];
            alphaRow[k] = a;
            distortionRow[k] = equal ? FLT_MAX : (e0 * e0 + e1 * e1 + e2 * e2) / (equal ? 1.0f : h);
        }
    }

    const int count = c * c;
    float alphaSum = 0.0f, distortionSum = 0.0f;
    // Picks the smallest remaining distortion each time; on a tie the earlier pair wins.
    // Distortions are not negative, so -1 marks a pair as taken. A free pair is left in each round
    // because pairs <= c <= c * c.
    for (int n = 0; n < pairs; ++n) {
        int best = -1;
        for (int i = 0; i < count; ++i)
            if (pairDistortion[i] >= 0.0f && (best < 0 || pairDistortion[i] < pairDistortion[best]))
                best = i;
        lane.pairChoice[n] = best;
        alphaSum += pairAlpha[best];
        distortionSum += pairDistortion[best];
        pairDistortion[best] = -1.0f;
    }
    e.alpha = alphaSum / float(pairs);
    e.confidence = std::exp(-((distortionSum / float(pairs)) / sigma));
    // A flat index is j * c + k, so dividing by c gives the foreground sample: with c = 5, index
    // 13 is foreground 2 with background 3.
    const BoundarySample *f = lane.foreground[lane.pairChoice[0] / c];
    e.color[0] = f->c0;
    e.color[1] = f->c1;
    e.color[2] = f->c2;
    e.hasColor = true;
    return e;
}

// Sets up what stays constant during the iteration: weights, diagonal and grid. The grid is the
// rectangle with a 2-pixel border, so multiply() can read a 5x5 neighbourhood without bounds
// checks; a rectangle 10 wide gives rows of 14, and its top-left pixel sits at offset 30. Clearing
// it here matters, as multiply() writes the cells of unknowns alone.
void MatteSolver::prepareProducts()
{
    const kv::Rect indexRect(indexTop, indexLeft, indexBottom, indexRight);
    neighborCost->computeTiles(indexRect, m_pool);
    m_weights.build(*neighborCost, indexRect);

    const size_t n = unknowns.size();
    gridWidth = ptrdiff_t(m_rect.width()) + 4;
    grid.assign(size_t(gridWidth) * size_t(m_rect.height() + 4), 0.0f);
    gridOffset.resize(n);
    diagonal.resize(n);
    WorkerPool::forRange(m_pool, n, productGrain / 8, [&](size_t begin, size_t end) {
        float w[25];
        for (size_t i = begin; i < end; ++i) {
            const int32_t px = unknownX[i], py = unknownY[i];
            gridOffset[i] = ptrdiff_t(py - m_rect.top + 2) * gridWidth + (px - m_rect.left + 2);
            m_weights.weights(px, py, w);
            // Sums the weights of known and unknown neighbours alike. The centre's own weight is
            // included too, and multiply() subtracts it again, so it cancels out.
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
            const size_t m = indexOf(px, py);
            diagonal[i] = dataTerm[2 * m + 1] + dataTerm[2 * m] + s;
        }
    });
}

void MatteSolver::rightHandSide()
{
    const size_t n = unknowns.size();
    b.resize(n);
    WorkerPool::forRange(m_pool, n, productGrain / 8, [&](size_t begin, size_t end) {
        float w[25];
        for (size_t i = begin; i < end; ++i) {
            const int32_t px = unknownX[i], py = unknownY[i];
            m_weights.weights(px, py, w);
            float sum = dataTerm[2 * indexOf(px, py)];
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
                    if (code == codeUnassigned || unknownIndex[indexOf(qx, qy)] >= 0)
                        continue;
                    const float W = w[(dy + 2) * 5 + dx + 2];
                    if (code >= 254)
                        sum += W;
                    else if (code == codeUnknown)
                        sum += (float(alphas[qx]) / 255.0f) * W; // outside the mask: its current alpha
                }
            }
            b[i] = sum;
        }
    });
}

// Applies the system matrix: diagonal times the pixel's value, less the weighted values of its
// neighbours. The first loop must be complete before the second starts, because a neighbour may
// belong to another worker's range. The shared grid rules out two products at once.
void MatteSolver::multiply(const float *in, float *out)
{
    const size_t n = unknowns.size();
    float *g = grid.data();
    const ptrdiff_t *offsets = gridOffset.data();
    WorkerPool::forRange(m_pool, n, productGrain * 4, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            g[offsets[i]] = in[i];
    });
    // Known neighbours and pixels outside the image read 0 from the grid and so add nothing:
    // y − W·0 is y exactly, so the sum equals the one over the unknown neighbours alone.
    const ptrdiff_t gw = gridWidth;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        float w[25];
        for (size_t i = begin; i < end; ++i) {
            m_weights.weights(unknownX[i], unknownY[i], w);
            const float *centre = g + offsets[i];
            float y = 0.0f;
            for (int dy = -2; dy <= 2; ++dy) {
                const float *row = centre + dy * gw;
                for (int dx = -2; dx <= 2; ++dx)
                    y -= w[(dy + 2) * 5 + dx + 2] * row[dx];
            }
            out[i] = y + diagonal[i] * in[i];
        }
    });
}

// Stores the accepted alpha in three places: the result, alphaMap for later solves that see the
// pixel as a fixed neighbour, and estimateMap as a later starting guess. Values are truncated, so
// 0.5 becomes 127 in 8 bits and 16384 in a 16-bit result.
void MatteSolver::writeSolution()
{
    const size_t n = unknowns.size();
    const bool wide = result->bytesPerChannel == 2;
    uint8_t *estimates = estimateMap->data;
    uint8_t *alphas = alphaMap->data;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float a = snap(x[i]);
            if (std::isnan(a))
                continue; // never turned into a byte: the pixel keeps its alpha
            // Addresses both maps by pixel number, y * width + x, which needs their rows to be
            // packed without padding.
            const size_t p = size_t(unknowns[i]);
            const uint8_t byte = uint8_t(int(a * 255.0f));
            estimates[p] = byte;
            alphas[p] = byte;
            uint8_t *out = resultPixel(unknownX[i], unknownY[i]);
            if (wide)
                reinterpret_cast<uint16_t *>(out)[3] = uint16_t(int(a * 32768.0f));
            else
                out[3] = byte;
        }
    });
}
