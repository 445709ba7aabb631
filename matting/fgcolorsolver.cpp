/*
 * Recomputes the three colour channels of partly transparent pixels inside a rectangle of the
 * result and leaves their alpha alone. compute() weighs neighbouring pixels by their alpha
 * difference, numbers the unknown pixels, then solves one sparse linear system per channel by
 * conjugate gradients, with multiply() as the matrix product. Pixels above the alpha threshold
 * take their source colour and feed it into the unknowns beside them. The matrix depends on alpha
 * and mask only, so it is built once for the three channels. setImages() must come before
 * compute(), and the stages must keep their order because they pass results on through member
 * arrays.
 */
#include "fgcolorsolver.h"

#include "services/memorymanager.h"
#include "workerpool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float colorTolerance = 1e-5f;
constexpr size_t productGrain = 4096;

} // namespace

FgColorSolver::FgColorSolver(MemoryManager *memoryManager)
    : memory(memoryManager), unknownIndex(memoryManager), unknowns(memoryManager), horizontalWeights(memoryManager),
      verticalWeights(memoryManager), x(memoryManager), b(memoryManager), unknownX(memoryManager),
      unknownY(memoryManager), coefficients(memoryManager), diagonal(memoryManager), grid(memoryManager),
      gridOffset(memoryManager)
{
}

// The handles keep the rasters alive between calls. The size comes from the source alone, yet the
// result and mask are addressed with the same coordinates, so they must cover at least that area.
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

// Turns an alpha difference into a weight from 0 to 255. A wide difference of 16384 gives (16384 *
// 255 + 16384) / 32768 = 128, while 64 or less rounds down to 0, which leaves the pair uncoupled.
uint8_t FgColorSolver::pairWeight(int32_t difference, bool wide)
{
    if (!wide)
        return uint8_t(std::min(difference, 255));
    // 16-bit differences are scaled from full scale 32768 to 255, rounded to nearest.
    const int32_t scaled = (difference * 255 + 16384) / 32768;
    return uint8_t(std::min(scaled, 255));
}

// Takes image coordinates and depends on m_wide, so setRect() must have run for the current
// result. Alpha is the fourth sample of a pixel.
int32_t FgColorSolver::alphaAt(int32_t px, int32_t py) const
{
    const uint8_t *p = result->pixel(px, py);
    return m_wide ? int32_t(reinterpret_cast<const uint16_t *>(p)[3]) : int32_t(p[3]);
}

void FgColorSolver::setRect(const kv::Rect &r)
{
    rect = r.intersected(kv::Rect(0, 0, height, width));
    // The index window is the rectangle plus two pixels on each side, cut at the image edge, so
    // neighbour lookups from an unknown stay inside the arrays. Columns 10 to 20 of a 100-pixel
    // row give a window of 8 to 22.
    indexTop = std::max(rect.top - 2, 0);
    indexLeft = std::max(rect.left - 2, 0);
    indexBottom = std::min(rect.bottom + 2, height);
    indexRight = std::min(rect.right + 2, width);
    // Clipping a rectangle that lies outside the image can leave right below left; zeroing keeps
    // such negative extents out of the window.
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
        // Drops the unknowns of an earlier call, which would otherwise outlast this empty one.
        unknowns.clear();
        return;
    }
    computeWeights();
    indexUnknowns();
    solveChannels();
}

void FgColorSolver::computeWeights()
{
    const size_t area = size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop);
    horizontalWeights.assign(area, 0);
    verticalWeights.assign(area, 0);
    // Every pair an unknown of the rectangle reads: on its rows, from the column left of it to its
    // last column, and from the row above it to its last row; pairs end inside the image.
    const int32_t hx0 = std::max(rect.left - 1, 0), hx1 = std::min(rect.right, width - 1);
    // Entry (px, py) holds the pair px and px + 1. For rect.left 10 and rect.right 13 well inside
    // the image, px runs from 9 to 12, so the last pair reaches column 13, just outside the
    // rectangle.
    for (int32_t py = rect.top; py < rect.bottom; ++py)
        for (int32_t px = hx0; px < hx1; ++px)
            horizontalWeights[indexOf(px, py)] =
                pairWeight(std::abs(alphaAt(px + 1, py) - alphaAt(px, py)), m_wide);
    const int32_t vy0 = std::max(rect.top - 1, 0), vy1 = std::min(rect.bottom, height - 1);
    for (int32_t py = vy0; py < vy1; ++py)
        for (int32_t px = rect.left; px < rect.right; ++px)
            verticalWeights[indexOf(px, py)] = pairWeight(std::abs(alphaAt(px, py + 1) - alphaAt(px, py)), m_wide);
}

void FgColorSolver::indexUnknowns()
{
    const size_t area = size_t(indexRight - indexLeft) * size_t(indexBottom - indexTop);
    unknownIndex.assign(area, -1);
    const size_t most = size_t(rect.width()) * size_t(rect.height());
    // Sized for the case that every pixel is unknown, then cut to the real count below; later
    // stages take their length from unknowns.size().
    unknowns.resize(most);
    unknownX.resize(most);
    unknownY.resize(most);
    size_t count = 0;
    for (int32_t py = rect.top; py < rect.bottom; ++py) {
        const uint8_t *solveMask = mask->row(py);
        for (int32_t px = rect.left; px < rect.right; ++px) {
            const int32_t alpha = alphaAt(px, py);
            if (alpha > 0 && alpha <= m_threshold && solveMask[px] == 255) {
                unknownIndex[indexOf(px, py)] = int32_t(count);
                unknowns[count] = int32_t(ptrdiff_t(py) * width + px);
                unknownX[count] = px;
                unknownY[count] = py;
                ++count;
            }
            // Copies three samples and not the fourth, so the alpha that the weights were computed
            // from stays unchanged.
            if (alpha > m_threshold)
                std::memcpy(result->pixel(px, py), source->pixel(px, py), size_t(3 * result->bytesPerChannel));
        }
    }
    unknowns.resize(count);
    unknownX.resize(count);
    unknownY.resize(count);
    m_report.unknowns = count;
}

void FgColorSolver::prepareProducts()
{
    const size_t n = unknowns.size();
    // One spare cell on every side lets multiply() read four neighbours without edge tests. A
    // rectangle 3 wide has gridWidth 5, so its first pixel sits at offset 6 and its neighbours at
    // 5, 7, 1 and 11.
    gridWidth = ptrdiff_t(rect.width()) + 2;
    grid.assign(size_t(gridWidth) * size_t(rect.height() + 2), 0.0f);
    gridOffset.resize(n);
    coefficients.resize(4 * n);
    diagonal.resize(n);
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int32_t px = unknownX[i], py = unknownY[i];
            gridOffset[i] = ptrdiff_t(py - rect.top + 1) * gridWidth + (px - rect.left + 1);
            const bool present[4] = {px > 0, px < width - 1, py > 0, py < height - 1};
            const int32_t qx[4] = {px - 1, px + 1, px, px};
            const int32_t qy[4] = {py, py, py - 1, py + 1};
            float d = 0.0f;
            for (int k = 0; k < 4; ++k) {
                float c = 0.0f;
                if (present[k]) {
                    const uint8_t w = k == 0   ? horizontalWeights[indexOf(px - 1, py)]
                                      : k == 1 ? horizontalWeights[indexOf(px, py)]
                                      : k == 2 ? verticalWeights[indexOf(px, py - 1)]
                                               : verticalWeights[indexOf(px, py)];
                    // A neighbour that is neither unknown nor known is left out of the diagonal
                    // here and skipped in rightHandSide(), so both sides of the equation agree.
                    // Two usable neighbours with weights 51 and 102 give coefficients 0.2 and 0.4
                    // and a diagonal of 0.6.
                    if (unknownIndex[indexOf(qx[k], qy[k])] >= 0 || isKnown(alphaAt(qx[k], qy[k]))) {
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

void FgColorSolver::solveChannels()
{
    const size_t n = unknowns.size();
    if (n == 0)
        return;
    x.resize(n);
    b.resize(n);
    prepareProducts();
    // The member channel selects the sample that initialGuess() and rightHandSide() read. Both
    // must run before the write-back below, since they use the pixel's current colour.
    for (channel = 0; channel < 3; ++channel) {
        initialGuess();
        rightHandSide();
        int iterations = 100;
        const float rho = solveConjugateGradient(int(n), this, x.data(), b.data(), colorTolerance, &iterations,
                                                 memory);
        m_report.iterations[channel] = iterations;
        m_report.residual[channel] = rho;
        const int ch = channel;
        WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                // The test has to precede the clamp: min and max written this way let a NaN
                // through, and converting it to an integer is undefined.
                if (std::isnan(x[i]))
                    continue; // never turned into a colour: the pixel keeps its own
                const float v = std::min(std::max(x[i], 0.0f), 1.0f);
                uint8_t *out = result->pixel(unknownX[i], unknownY[i]);
                if (m_wide)
                    reinterpret_cast<uint16_t *>(out)[ch] = uint16_t(int(v * 32768.0f));
                else
                    out[ch] = uint8_t(int(v * 255.0f));
            }
        });
    }
    channel = 0;
}

void FgColorSolver::initialGuess()
{
    const size_t n = unknowns.size();
    x.resize(n);
    const int ch = channel;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint8_t *p = result->pixel(unknownX[i], unknownY[i]);
            x[i] = m_wide ? float(reinterpret_cast<const uint16_t *>(p)[ch]) * 0x1p-15f : float(p[ch]) / 255.0f;
        }
    });
}

// Known neighbours are constants, so their weighted colour goes to this side, while their weight
// stays in the diagonal built by prepareProducts().
void FgColorSolver::rightHandSide()
{
    const size_t n = unknowns.size();
    b.resize(n);
    const int ch = channel;
    auto value = [&](const kv::Raster &raster, int32_t px, int32_t py) {
        const uint8_t *p = raster.pixel(px, py);
        return m_wide ? int32_t(reinterpret_cast<const uint16_t *>(p)[ch]) : int32_t(p[ch]);
    };
    // Both forms give colour times weight on a 0 to 1 scale. In 8 bits, colour 200 and weight 51
    // make 10200 / 65025, about 0.157, which equals 200/255 * 51/255.
    auto term = [&](int32_t v, uint8_t w) {
        return m_wide ? (float(v) * 0x1p-15f) * (float(w) / 255.0f) : float(v * int32_t(w)) / 65025.0f;
    };
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const int32_t px = unknownX[i], py = unknownY[i];
            const bool present[4] = {px > 0, px < width - 1, py > 0, py < height - 1};
            const int32_t qx[4] = {px - 1, px + 1, px, px};
            const int32_t qy[4] = {py, py, py - 1, py + 1};
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                if (!present[k] || unknownIndex[indexOf(qx[k], qy[k])] >= 0)
                    continue;
                const int32_t alpha = alphaAt(qx[k], qy[k]);
                if (!isKnown(alpha))
                    continue;
                const uint8_t w = k == 0   ? horizontalWeights[indexOf(px - 1, py)]
                                  : k == 1 ? horizontalWeights[indexOf(px, py)]
                                  : k == 2 ? verticalWeights[indexOf(px, py - 1)]
                                           : verticalWeights[indexOf(px, py)];
                if (alpha > m_threshold)
                    sum += term(value(*source, qx[k], qy[k]), w);
                else // transparent: anchors the pixel to its own current colour
                    sum += term(value(*result, px, py), w);
            }
            b[i] = sum;
        }
    });
}

// Computes the diagonal times each unknown minus its weighted neighbours. Values are first
// scattered into the grid, and that pass must be complete before the second reads neighbours that
// another chunk may have written.
void FgColorSolver::multiply(const float *in, float *out)
{
    const size_t n = unknowns.size();
    float *g = grid.data();
    const ptrdiff_t *offsets = gridOffset.data();
    WorkerPool::forRange(m_pool, n, productGrain * 4, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            g[offsets[i]] = in[i];
    });
    // A neighbour that is no unknown reads 0 from the grid and so changes nothing.
    const ptrdiff_t gw = gridWidth;
    WorkerPool::forRange(m_pool, n, productGrain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float *c = coefficients.data() + 4 * i;
            const float *centre = g + offsets[i];
            float y = 0.0f;
            y -= c[0] * centre[-1];
            y -= c[1] * centre[1];
            y -= c[2] * centre[-gw];
            y -= c[3] * centre[gw];
            out[i] = y + diagonal[i] * in[i];
        }
    });
}
