#pragma once

#include "imaging/rasterref.h"
#include "imaging/rect.h"
#include "implicitmatrix.h"
#include "solverbuffer.h"
#include "unknownindex.h"

#include <cstddef>
#include <cstdint>

class MemoryManager;
class StepTimer;
class WorkerPool;

// Foreground colours under the semi-transparent part of the matte (edge colour estimation). The
// unknowns are a rectangle's pixels whose result alpha is above 0 and at most the known-foreground
// threshold and whose solve mask is 255; per colour channel a 4-neighbour system couples two
// neighbours by the difference of their alphas, opaque neighbours bringing their source colour
// and transparent ones anchoring the pixel to its current colour. Opaque pixels of the rectangle
// get their source colour.
//
//   per channel, for every unknown p:  (Σ_{q taking part} w_pq)·F_p − Σ_{q unknown} w_pq·F_q
//                                          = Σ_{q opaque} w_pq·I_q + Σ_{q transparent} w_pq·F_p⁰
//   w_pq = |α_q − α_p| on 0..1 for the 4 neighbours q of p (a byte weight / 255)
//
// "taking part": unknown, opaque (α above the threshold) or transparent (α = 0); I the source
// colour, F⁰ the pixel's current colour. The three channels share the matrix.
//
// Owned by the matting controller, one per loaded image. compute() runs on the processing worker
// right after the matte solve of the same rectangle and writes the result raster's colours
// without a lock; setImages, construction and destruction run on the GUI thread while the worker
// is idle. The three channels share the matrix but nothing they write; each is solved exactly as
// alone, the three side by side on a WorkerPool's threads or, for large systems, together with
// every pass over the vectors spread over the pool, with the same results.
class FgColorSolver : public implicitMatrix {
public:
    struct Report {
        size_t unknowns = 0;
        int iterations[3] = {0, 0, 0};
        float residual[3] = {0.f, 0.f, 0.f};
        // Wall and processor time (every thread of the process, std::clock) of the steps, in
        // milliseconds: pair weights, unknowns indexed, product tables with guesses and right-hand
        // sides, the solve, the colours written.
        double weightsMs = 0, indexMs = 0, tablesMs = 0, solveMs = 0, writeMs = 0;
        double weightsCpuMs = 0, indexCpuMs = 0, tablesCpuMs = 0, solveCpuMs = 0, writeCpuMs = 0;
    };

    static constexpr int32_t opaque8 = 245; // an alpha above this is known foreground
    static constexpr int32_t opaque16 = 31482; // the same at 16 bits (full scale 32768)

    explicit FgColorSolver(MemoryManager *memory);
    ~FgColorSolver() override = default;

    FgColorSolver(const FgColorSolver &) = delete;
    FgColorSolver &operator=(const FgColorSolver &) = delete;

    void setImages(const kv::RasterRef &source, const kv::RasterRef &result, const kv::RasterRef &trimap,
                   const kv::RasterRef &mask);
    void setWorkerPool(WorkerPool *pool) { m_pool = pool; }
    // Systems of fewer unknowns than this are solved one channel per thread, larger ones with the
    // channels together (the same bits either way; a test sets it to try both).
    void setSideBySideBelow(size_t count) { m_sideBySideBelow = count; }

    // Pair weights, unknowns and the three channels of rect (inside the image).
    void compute(const kv::Rect &rect);

    // The product of the current channel's system (the matrix is the same for all three).
    void multiply(const float *x, float *y) override;

    // Steps of compute, callable on their own by tests; initialGuess and rightHandSide work on the
    // channel set by setChannel.
    void setRect(const kv::Rect &rect);
    void computeWeights();
    void indexUnknowns();
    void prepareProducts();
    // timer: laps the report's tables, solve and write steps (null: not timed).
    void solveChannels(StepTimer *timer = nullptr);
    void setChannel(int32_t c) { channel = c; }
    void initialGuess() { initialGuess(channel); }
    void rightHandSide() { rightHandSide(channel); }

    // Pair weight of (x, y)–(x + 1, y) and of (x, y)–(x, y + 1) on 0..255.
    uint8_t horizontalWeight(int32_t px, int32_t py) const { return horizontalWeights[indexOf(px, py)]; }
    uint8_t verticalWeight(int32_t px, int32_t py) const { return verticalWeights[indexOf(px, py)]; }
    // Byte weight of an alpha difference on the result's scale.
    static uint8_t pairWeight(int32_t difference, bool wide);

    const Report &lastReport() const { return m_report; }
    size_t unknownCount() const { return unknowns.size(); }
    int32_t unknownPixel(size_t i) const { return unknowns[i]; }
    const float *rightHandSideVector() const { return b[channel].data(); }
    const float *solutionVector() const { return x[channel].data(); }

private:
    // One channel's view of the solver for the conjugate gradient: the shared product over the
    // channel's own vector grid.
    class ChannelMatrix : public implicitMatrix {
    public:
        ChannelMatrix(FgColorSolver *solver, int c) : m_solver(solver), m_channel(c) {}
        void multiply(const float *in, float *out) override { m_solver->multiplyChannel(m_channel, in, out); }
        bool blocked() const override { return true; }
        void spread(size_t begin, size_t end, const float *in) override
        {
            m_solver->spreadChannel(m_channel, begin, end, in);
        }
        void multiplyRange(size_t begin, size_t end, const float *in, float *out) override
        {
            m_solver->multiplyChannelRange(m_channel, begin, end, in, out);
        }
        bool reads(size_t begin, size_t end, size_t *first, size_t *last) const override
        {
            // The 4 neighbours: the row above to the row below.
            m_solver->m_index.rowsAround(begin, end, 1, first, last);
            return true;
        }

    private:
        FgColorSolver *m_solver;
        int m_channel;
    };

    size_t indexOf(int32_t px, int32_t py) const
    {
        return size_t(indexRight - indexLeft) * size_t(py - indexTop) + size_t(px - indexLeft);
    }
    // Loops written once over a pixel depth (pixeldepth.h), instantiated for 8 and 16 bits.
    template <class D>
    int32_t alphaOf(int32_t px, int32_t py) const;
    template <class D>
    void indexUnknownsT();
    template <class D>
    void prepareProductsT();
    // α_q = 0 or above the threshold: q takes part in its neighbours' equations as a known value.
    bool isKnown(int32_t alpha) const { return alpha == 0 || alpha > m_threshold; }
    void initialGuess(int c);
    void rightHandSide(int c);
    // The same over the unknowns [begin, end), and the write of a channel's solution.
    void initialGuessRange(int c, size_t begin, size_t end);
    void rightHandSideRange(int c, size_t begin, size_t end);
    void writeChannelRange(int c, size_t begin, size_t end);
    // One channel alone (the three together in solveChannels give the same bits).
    void solveChannel(int c);
    void writeChannel(int c);
    void multiplyChannel(int c, const float *in, float *out);
    void spreadChannel(int c, size_t begin, size_t end, const float *in);
    void multiplyChannelRange(int c, size_t begin, size_t end, const float *in, float *out) const;

    MemoryManager *memory = nullptr;
    kv::RasterRef source;
    kv::RasterRef result;
    kv::RasterRef trimap;
    kv::RasterRef mask;
    kv::Rect rect;
    int32_t indexTop = 0, indexLeft = 0, indexBottom = 0, indexRight = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channel = 0;
    // The unknowns and their map over the rectangle grown by 2; unknownIndex, unknowns,
    // unknownX and unknownY name the index's map and lists.
    UnknownIndex m_index;
    SolverBuffer<int32_t> &unknownIndex = m_index.map();
    SolverBuffer<int32_t> &unknowns = m_index.pixels();
    SolverBuffer<uint8_t> horizontalWeights;
    SolverBuffer<uint8_t> verticalWeights;
    // Unknowns of each channel on 0..1 and right-hand sides, one pair per channel so that the
    // channels can be solved at once.
    SolverBuffer<float> x[3];
    SolverBuffer<float> b[3];

    // Per-compute tables of the product, shared by the three channels: coordinates, the
    // neighbours' coefficients w/255 (left, right, above, below; 0 for a neighbour that takes no
    // part), the diagonal Σ w/255; and per channel a grid of the vector being multiplied over the
    // rectangle grown by 1, zero wherever no unknown is.
    SolverBuffer<int32_t> &unknownX = m_index.xs();
    SolverBuffer<int32_t> &unknownY = m_index.ys();
    SolverBuffer<float> coefficients;
    SolverBuffer<float> diagonal;
    SolverBuffer<float> grid[3];
    SolverBuffer<ptrdiff_t> gridOffset;
    ptrdiff_t gridWidth = 0;

    bool m_wide = false;
    int32_t m_threshold = opaque8;
    WorkerPool *m_pool = nullptr;
    size_t m_sideBySideBelow = 16384;
    Report m_report;
};
