#include "fgcolorsolver.h"

#include "pixelcodes.h"
#include "pixeldepth.h"
#include "services/memorymanager.h"
#include "steptimer.h"
#include "workerpool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float colorTolerance = 1e-5f;
constexpr size_t productGrain = 4096;
// Grain of the set-up loops over the unknowns (coefficients, guesses, right-hand sides, the
// colours written), each run once a solve: a few tens of nanoseconds an unknown, so blocks of
// 1024 let every thread of the pool share them.
constexpr size_t setupGrain = 1024;
// Rows of the vector grids zeroed per block, and the fewest floats worth a thread of their own:
// a first solve's zeroing is mostly page faults, which more than a few threads only queue for.
constexpr size_t gridRowGrain = 16;
constexpr size_t gridFloatsPerThread = 256 * 1024;
constexpr size_t rowGrain = 8;
// The fewest unknowns worth a thread of their own in a pass of the three channels' solve: their
// 4-neighbour products are cheap, so a pass over a few thousand unknowns is over before a thread
// more has joined it (measured on the bundled sample's 45k unknowns: the same wall time on 6
// threads as on 14, with a fifth less processor time).
constexpr size_t unknownsPerThread = 8192;

} // namespace

FgColorSolver::FgColorSolver(MemoryManager *memoryManager)
    : memory(memoryManager), m_index(memoryManager), horizontalWeights(memoryManager),
      verticalWeights(memoryManager), x{SolverBuffer<float>(memoryManager), SolverBuffer<float>(memoryManager),
                                        SolverBuffer<float>(memoryManager)},
      b{SolverBuffer<float>(memoryManager), SolverBuffer<float>(memoryManager), SolverBuffer<float>(memoryManager)},
      coefficients(memoryManager),
      diagonal(memoryManager), grid{SolverBuffer<float>(memoryManager), SolverBuffer<float>(memoryManager),
                                    SolverBuffer<float>(memoryManager)},
      gridOffset(memoryManager)
{
}

void FgColorSolver::setImages(const kv::RasterRef &sourceRaster, const kv::RasterRef &resultRaster,
                              const kv::RasterRef &trimapRaster, const kv::RasterRef &maskRaster)
{
    source = sourceRaster;
    result = resultRaster;
    trimap = trimapRaster;
    mask = maskRaster;
    width = source->width;
    height = source->height;
}

uint8_t FgColorSolver::pairWeight(int32_t difference, bool wide)
{
    if (!wide)
        return uint8_t(std::min(difference, 255));
    // 16-bit differences are scaled from full scale 32768 to 255, rounded to nearest.
    const int32_t scaled = (difference * 255 + 16384) / 32768;
    return uint8_t(std::min(scaled, 255));
}

template <class D>
int32_t FgColorSolver::alphaOf(int32_t px, int32_t py) const
{
    return D::channel(result->pixel(px, py), 3);
}

void FgColorSolver::setRect(const kv::Rect &r)
{
    rect = r.intersected(kv::Rect(0, 0, height, width));
    indexTop = std::max(rect.top - 2, 0);
    indexLeft = std::max(rect.left - 2, 0);
    indexBottom = std::min(rect.bottom + 2, height);
    indexRight = std::min(rect.right + 2, width);
    if (rect.isEmpty())
        indexTop = indexLeft = indexBottom = indexRight = 0;
    m_wide = result->bytesPerChannel == 2;
    m_threshold = m_wide ? opaque16 : opaque8;
}

void FgColorSolver::compute(const kv::Rect &r)
{
    m_report = Report();
    setRect(r);
    if (rect.isEmpty()) {
        unknowns.clear();
        return;
    }
    StepTimer timer;
    computeWeights();
    m_report.weightsMs = timer.lap(&m_report.weightsCpuMs);
    indexUnknowns();
    m_report.indexMs = timer.lap(&m_report.indexCpuMs);
    solveChannels(&timer);
}

void FgColorSolver::computeWeights()
{
    const size_t area = size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop);
    horizontalWeights.assign(area, 0);
    verticalWeights.assign(area, 0);
    // Every pair an unknown of the rectangle reads: on its rows, from the column left of it to its
    // last column, and from the row above it to its last row; pairs end inside the image.
    const int32_t hx0 = std::max(rect.left - 1, 0), hx1 = std::min(rect.right, width - 1);
    const int32_t vy0 = std::max(rect.top - 1, 0), vy1 = std::min(rect.bottom, height - 1);
    const size_t step = size_t(result->bytesPerPixel) / size_t(result->bytesPerChannel);
    withDepth(result->bytesPerChannel, [&](auto depth) {
        using D = decltype(depth);
        using S = typename D::Sample;
        auto alphas = [&](int32_t py) { return reinterpret_cast<const S *>(result->row(py)) + 3; };
        auto weigh = [&](uint8_t *out, const S *a, const S *c, size_t stepNext, int32_t x0, int32_t x1) {
            for (int32_t px = x0; px < x1; ++px)
                out[px - x0] = pairWeight(
                    std::abs(int32_t(c[size_t(px) * step + stepNext]) - int32_t(a[size_t(px) * step])), D::wide);
        };
        WorkerPool::forRange(m_pool, size_t(indexBottom - indexTop), rowGrain, [&](size_t begin, size_t end) {
            for (int32_t py = indexTop + int32_t(begin); py < indexTop + int32_t(end); ++py) {
                if (py >= rect.top && py < rect.bottom && hx0 < hx1)
                    weigh(&horizontalWeights[indexOf(hx0, py)], alphas(py), alphas(py), step, hx0, hx1);
                if (py >= vy0 && py < vy1)
                    weigh(&verticalWeights[indexOf(rect.left, py)], alphas(py), alphas(py + 1), 0, rect.left,
                          rect.right);
            }
        });
    });
}

template <class D>
void FgColorSolver::indexUnknownsT()
{
    auto qualifies = [&](int32_t alpha, uint8_t m) { return alpha > 0 && alpha <= m_threshold && m == kChange_Solve; };
    const size_t colorBytes = size_t(3 * result->bytesPerChannel);
    // Rows are counted (and opaque pixels given their source colour) in parallel, then numbered
    // from the counts, so the unknowns keep their row-major order.
    m_index.build(
        m_pool, rect, width, height, true,
        [&](int32_t py) {
            const uint8_t *solveMask = mask->row(py);
            int32_t count = 0;
            for (int32_t px = rect.left; px < rect.right; ++px) {
                const int32_t alpha = alphaOf<D>(px, py);
                count += qualifies(alpha, solveMask[px]);
                if (alpha > m_threshold)
                    std::memcpy(result->pixel(px, py), source->pixel(px, py), colorBytes);
            }
            return count;
        },
        [&](int32_t px, int32_t py) { return qualifies(alphaOf<D>(px, py), mask->row(py)[px]); });
    m_report.unknowns = m_index.size();
}

void FgColorSolver::indexUnknowns()
{
    withDepth(result->bytesPerChannel, [&](auto depth) { indexUnknownsT<decltype(depth)>(); });
}

template <class D>
void FgColorSolver::prepareProductsT()
{
    const size_t n = unknowns.size();
    gridWidth = ptrdiff_t(rect.width()) + 2;
    for (SolverBuffer<float> &g : grid)
        g.resize(size_t(gridWidth) * size_t(rect.height() + 2));
    // The three grids zeroed row by row, so that all threads share the work (and its page faults).
    const size_t gridRows = size_t(rect.height() + 2), rowFloats = size_t(gridWidth);
    WorkerPool::forRange(
        m_pool, 3 * gridRows, gridRowGrain,
        [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end;) {
                const size_t c = r / gridRows, last = std::min(end, (c + 1) * gridRows);
                float *row = grid[c].data() + (r - c * gridRows) * rowFloats;
                std::fill(row, row + (last - r) * rowFloats, 0.0f);
                r = last;
            }
        },
        std::max<size_t>(gridFloatsPerThread / std::max<size_t>(rowFloats, 1), 1));
    gridOffset.resize(n);
    coefficients.resize(4 * n);
    diagonal.resize(n);
    WorkerPool::forRange(m_pool, n, setupGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int32_t px = unknownX[i], py = unknownY[i];
            gridOffset[i] = ptrdiff_t(py - rect.top + 1) * gridWidth + (px - rect.left + 1);
            const bool present[4] = {px > 0, px<width - 1, py> 0, py < height - 1};
            const int32_t qx[4] = {px - 1, px + 1, px, px};
            const int32_t qy[4] = {py, py, py - 1, py + 1};
            float d = 0.0f;
            for (int k = 0; k < 4; ++k) {
                float c = 0.0f;
                if (present[k]) {
                    const uint8_t w = k == 0 ? horizontalWeights[indexOf(px - 1, py)]
                        : k == 1             ? horizontalWeights[indexOf(px, py)]
                        : k == 2             ? verticalWeights[indexOf(px, py - 1)]
                                             : verticalWeights[indexOf(px, py)];
                    if (unknownIndex[indexOf(qx[k], qy[k])] >= 0 || isKnown(alphaOf<D>(qx[k], qy[k]))) {
                        c = float(w) / 255.0f;
                        d += c;
                    }
                }
                coefficients[4 * i + size_t(k)] = c;
            }
            diagonal[i] = d;
        }
    });
}

void FgColorSolver::prepareProducts()
{
    withDepth(result->bytesPerChannel, [&](auto depth) { prepareProductsT<decltype(depth)>(); });
}

void FgColorSolver::solveChannels(StepTimer *timer)
{
    const size_t n = unknowns.size();
    if (n == 0)
        return;
    prepareProducts();
    auto lap = [&](double *ms, double *cpuMs) {
        if (timer)
            *ms = timer->lap(cpuMs);
    };
    // The channels share the coefficients and read and write only their own bytes of the result,
    // and each is solved exactly as it would be alone, so either way gives the same bits. A small
    // system, whose passes over the vectors take less time than handing them to the pool's threads,
    // is solved one channel per thread, each thread running its channel's loops itself. A large one
    // is solved with the channels together: each pass works on every channel still iterating, its
    // blocks spread over all of the pool's threads.
    if (n < m_sideBySideBelow) {
        lap(&m_report.tablesMs, &m_report.tablesCpuMs);
        WorkerPool::forRange(m_pool, 3, 1, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c)
                solveChannel(int(c));
        });
        lap(&m_report.solveMs, &m_report.solveCpuMs); // guesses, solves and writes of the channels
        return;
    }
    ChannelMatrix matrices[3] = {ChannelMatrix(this, 0), ChannelMatrix(this, 1), ChannelMatrix(this, 2)};
    ConjugateGradientSystem systems[3];
    // The three channels' guesses and right-hand sides in one pass over the unknowns (each channel
    // reads only its own bytes, as when they are set up one by one).
    for (int c = 0; c < 3; ++c) {
        x[c].resize(n);
        b[c].resize(n);
    }
    WorkerPool::forRange(m_pool, n, setupGrain, [&](size_t begin, size_t end) {
        for (int c = 0; c < 3; ++c) {
            initialGuessRange(c, begin, end);
            rightHandSideRange(c, begin, end);
        }
    });
    for (int c = 0; c < 3; ++c)
        systems[c] = ConjugateGradientSystem{&matrices[c], x[c].data(), b[c].data(), colorTolerance, 100, 0.0f};
    lap(&m_report.tablesMs, &m_report.tablesCpuMs);
    solveConjugateGradients(int(n), systems, 3, memory, m_pool, unknownsPerThread);
    lap(&m_report.solveMs, &m_report.solveCpuMs);
    for (int c = 0; c < 3; ++c) {
        m_report.iterations[c] = systems[c].iterations;
        m_report.residual[c] = systems[c].result;
    }
    WorkerPool::forRange(m_pool, n, setupGrain, [&](size_t begin, size_t end) {
        for (int c = 0; c < 3; ++c)
            writeChannelRange(c, begin, end);
    });
    lap(&m_report.writeMs, &m_report.writeCpuMs);
}

void FgColorSolver::solveChannel(int c)
{
    const size_t n = unknowns.size();
    initialGuess(c);
    rightHandSide(c);
    ChannelMatrix matrix(this, c);
    int iterations = 100;
    const float rho =
        solveConjugateGradient(int(n), &matrix, x[c].data(), b[c].data(), colorTolerance, &iterations, memory, m_pool);
    m_report.iterations[c] = iterations;
    m_report.residual[c] = rho;
    writeChannel(c);
}

void FgColorSolver::writeChannel(int c)
{
    WorkerPool::forRange(m_pool, unknowns.size(), productGrain,
                         [&](size_t begin, size_t end) { writeChannelRange(c, begin, end); });
}

void FgColorSolver::writeChannelRange(int c, size_t begin, size_t end)
{
    const float *xc = x[c].data();
    withDepth(result->bytesPerChannel, [&](auto depth) {
        using D = decltype(depth);
        for (size_t i = begin; i < end; ++i) {
            if (std::isnan(xc[i]))
                continue; // never turned into a colour: the pixel keeps its own
            const float v = std::min(std::max(xc[i], 0.0f), 1.0f);
            D::setChannel(result->pixel(unknownX[i], unknownY[i]), c, int(v * float(D::full)));
        }
    });
}

void FgColorSolver::initialGuess(int c)
{
    x[c].resize(unknowns.size());
    WorkerPool::forRange(m_pool, unknowns.size(), productGrain,
                         [&](size_t begin, size_t end) { initialGuessRange(c, begin, end); });
}

void FgColorSolver::initialGuessRange(int c, size_t begin, size_t end)
{
    float *xc = x[c].data();
    withDepth(result->bytesPerChannel, [&](auto depth) {
        using D = decltype(depth);
        for (size_t i = begin; i < end; ++i) {
            const int32_t v = D::channel(result->pixel(unknownX[i], unknownY[i]), c);
            xc[i] = D::wide ? float(v) * 0x1p-15f : float(v) / 255.0f;
        }
    });
}

void FgColorSolver::rightHandSide(int c)
{
    b[c].resize(unknowns.size());
    WorkerPool::forRange(m_pool, unknowns.size(), productGrain,
                         [&](size_t begin, size_t end) { rightHandSideRange(c, begin, end); });
}

void FgColorSolver::rightHandSideRange(int c, size_t begin, size_t end)
{
    float *bc = b[c].data();
    withDepth(result->bytesPerChannel, [&](auto depth) {
        using D = decltype(depth);
        auto value = [&](const kv::Raster &raster, int32_t px, int32_t py) {
            return D::channel(raster.pixel(px, py), c);
        };
        auto term = [&](int32_t v, uint8_t w) {
            return D::wide ? (float(v) * 0x1p-15f) * (float(w) / 255.0f) : float(v * int32_t(w)) / 65025.0f;
        };
        for (size_t i = begin; i < end; ++i) {
            const int32_t px = unknownX[i], py = unknownY[i];
            const bool present[4] = {px > 0, px<width - 1, py> 0, py < height - 1};
            const int32_t qx[4] = {px - 1, px + 1, px, px};
            const int32_t qy[4] = {py, py, py - 1, py + 1};
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                if (!present[k] || unknownIndex[indexOf(qx[k], qy[k])] >= 0)
                    continue;
                const int32_t alpha = D::channel(result->pixel(qx[k], qy[k]), 3);
                if (!isKnown(alpha))
                    continue;
                const uint8_t w = k == 0 ? horizontalWeights[indexOf(px - 1, py)]
                    : k == 1             ? horizontalWeights[indexOf(px, py)]
                    : k == 2             ? verticalWeights[indexOf(px, py - 1)]
                                         : verticalWeights[indexOf(px, py)];
                if (alpha > m_threshold)
                    sum += term(value(*source, qx[k], qy[k]), w);
                else // transparent: anchors the pixel to its own current colour
                    sum += term(value(*result, px, py), w);
            }
            bc[i] = sum;
        }
    });
}

void FgColorSolver::multiply(const float *in, float *out) { multiplyChannel(channel, in, out); }

void FgColorSolver::multiplyChannel(int c, const float *in, float *out)
{
    const size_t n = unknowns.size();
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) { spreadChannel(c, begin, end, in); });
    WorkerPool::forRange(m_pool, n, productGrain,
                         [&](size_t begin, size_t end) { multiplyChannelRange(c, begin, end, in, out); });
}

void FgColorSolver::spreadChannel(int c, size_t begin, size_t end, const float *in)
{
    float *g = grid[c].data();
    const ptrdiff_t *offsets = gridOffset.data();
    for (size_t i = begin; i < end; ++i)
        g[offsets[i]] = in[i];
}

void FgColorSolver::multiplyChannelRange(int c, size_t begin, size_t end, const float *in, float *out) const
{
    // A neighbour that is no unknown reads 0 from the grid and so changes nothing.
    const float *g = grid[c].data();
    const ptrdiff_t *offsets = gridOffset.data();
    const ptrdiff_t gw = gridWidth;
    for (size_t i = begin; i < end; ++i) {
        const float *k = coefficients.data() + 4 * i;
        const float *centre = g + offsets[i];
        float y = 0.0f;
        y -= k[0] * centre[-1];
        y -= k[1] * centre[1];
        y -= k[2] * centre[-gw];
        y -= k[3] * centre[gw];
        out[i] = y + diagonal[i] * in[i];
    }
}
