#pragma once

#include "imaging/rasterref.h"
#include "imaging/rect.h"
#include "implicitmatrix.h"
#include "neighborcost.h"
#include "samplerings.h"
#include "solverbuffer.h"
#include "stencilproduct.h"
#include "unknownindex.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class BoundarySampleList;
struct BoundarySample;
class MemoryManager;
class WorkerPool;

// Settings of the matte solver; the controller creates them with these defaults and keeps them.
struct MatteSolverSettings {
    float gamma = 0.05f; // weight of the data term; 0 switches it off
    int32_t samples = 15; // foreground and background samples gathered per pixel
    int32_t pairs = 2; // best sample pairs averaged per pixel
    int32_t stride = 2; // of the samples met on the walk, every stride-th one is taken
};

// Alpha matte of a rectangle. The unknowns are its pixels of trimap code 128 whose solve mask is
// 255. Each gets an alpha estimate and a confidence from nearby foreground and background samples
// (the data term) and is coupled to its 5 × 5 neighbours through the image affinities; the system
// is solved by conjugate gradient, and an accepted solution is snapped near 0 and 1 and written
// to the result raster, with the estimated foreground colours and the known pixels' alphas.
//
//   for every unknown p:  (d_p + γκ_p²)·α_p − Σ_{q unknown} W(p, q)·α_q
//                             = γκ_p²·α̂_p + Σ_{q foreground} W(p, q) + Σ_{q unknown, not solved} W(p, q)·α_q
//   d_p = Σ_{q assigned} W(p, q) over p's 5 × 5 neighbourhood (W(p, p) included)
//
// α̂_p and κ_p: the data term's estimate and confidence from the best pairs of foreground and
// background samples; γ: MatteSolverSettings::gamma. A pair of colours F, B with D = F − B,
// h = |D|² and pixel colour C gives a = clamp((C − B)·D · (1/h), 0, 1) and the distortion
// |a·D − (C − B)|² · (1/h); α̂ is the mean a and κ = exp(−mean distortion / σ) of the best pairs.
// The matrix is the product of StencilProduct with the diagonal d + γκ²; the diagonal and the
// right-hand side are formed while its table is built, the one time every weight of an unknown
// is at hand.
//
// Owned by the matting controller, one per loaded image. solve() runs on the processing worker
// and writes the result raster without a lock; setImages, clearMaps, construction and destruction
// run on the GUI thread while the worker is idle. Loops over the unknowns may be spread over a
// WorkerPool; every result is the same bit for bit whatever its thread count.
class MatteSolver : public implicitMatrix {
public:
    // What estimateAlpha gives for one pixel.
    struct Estimate {
        bool hasColor = false; // a foreground colour was found
        float alpha = 0.5f; // α̂
        float confidence = 0.f; // κ
        uint16_t color[3] = {0, 0, 0}; // raw B, G, R of the foreground sample
    };
    // Figures of the latest solve, for the benchmark and the tests.
    struct Report {
        size_t unknowns = 0;
        int iterations = 0;
        float residual = 0.f;
        bool accepted = false;
        // Wall time of the steps, in milliseconds: unknowns indexed, data term, product tables
        // (weights included when they were not cached), right-hand side and solve, solution written.
        double indexMs = 0, dataTermMs = 0, tablesMs = 0, solveMs = 0, writeMs = 0;
        // Processor time of the same steps, every thread of the process included (StepTimer).
        double indexCpuMs = 0, dataTermCpuMs = 0, tablesCpuMs = 0, solveCpuMs = 0, writeCpuMs = 0;
    };

    explicit MatteSolver(MemoryManager *memory);
    ~MatteSolver() override;

    MatteSolver(const MatteSolver &) = delete;
    MatteSolver &operator=(const MatteSolver &) = delete;

    void setImages(MatteSolverSettings *settings, const kv::RasterRef &source, const kv::RasterRef &result,
                   const kv::RasterRef &trimap, const kv::RasterRef &mask, NeighborCost *neighborCost,
                   BoundarySampleList *foregroundSamples, BoundarySampleList *backgroundSamples);
    // Threads for the loops over the unknowns and for the weight tiles; null runs them on the caller.
    void setWorkerPool(WorkerPool *pool) { m_pool = pool; }

    // Solves rect (inside the image); returns the final squared residual, 0 without unknowns.
    float solve(const kv::Rect &rect);
    void clearMaps();

    void multiply(const float *x, float *y) override;
    bool blocked() const override { return true; }
    void spread(size_t begin, size_t end, const float *x) override;
    void multiplyRange(size_t begin, size_t end, const float *x, float *y) override;
    bool reads(size_t begin, size_t end, size_t *first, size_t *last) const override;

    // Steps of solve, callable on their own by tests: build, computeDataTerm and rightHandSide work
    // on the current solve's state; gatherSamples and estimateAlpha on the picks of the caller.
    void build(const kv::Rect &rect);
    void computeDataTerm();
    void rightHandSide();
    // The per-solve tables of multiply, after build and computeDataTerm: the product's weight table
    // (weight tiles computed as needed), the diagonal and, beside it, the right-hand side b.
    // rightHandSide() builds them when they are not built for the current solve.
    void prepareProducts();
    int gatherSamples(int32_t px, int32_t py);
    Estimate estimateAlpha(int32_t px, int32_t py, int c, float sigma);

    // Bounds of a solve that hold for areas of every size. The squared residual r·r sums over the
    // unknowns, so a fixed bound on it asks more of every unknown the larger the area, and refuses a
    // good solve of a large one for its size; and the iterations conjugate gradient needs grow with
    // the width of the unknown band, which grows with the side of the picture. Up to
    // referenceUnknowns (more than an 800 × 600 picture has pixels) the bounds stand as they are:
    // stop at r·r ≤ 1e-4, keep the solution at r·r ≤ 0.3, at most 100 iterations. Beyond, both
    // residual bounds grow with the count (the same bound per unknown) and the iterations with its
    // square root.
    static constexpr size_t referenceUnknowns = size_t(1) << 19;
    static float perUnknownScale(size_t n)
    {
        return n > referenceUnknowns ? float(n) / float(referenceUnknowns) : 1.0f;
    }
    static float toleranceFor(size_t n) { return 1e-4f * perUnknownScale(n); }
    static int iterationLimitFor(size_t n) { return int(std::ceil(100.0 * std::sqrt(double(perUnknownScale(n))))); }
    // A solution is kept only with a finite squared residual within its bound.
    static bool acceptsResidual(float rho, size_t n) { return std::isfinite(rho) && rho <= 0.3f * perUnknownScale(n); }
    // An accepted value snapped near 0 and 1 (NaN stays NaN and is never written).
    static float snap(float a) { return a < 0.02f ? 0.0f : (a > 0.98f ? 1.0f : a); }

    const Report &lastReport() const { return m_report; }
    const kv::RasterRef &alphaMapRaster() const { return alphaMap; }
    const kv::RasterRef &estimateMapRaster() const { return estimateMap; }
    size_t unknownCount() const { return unknowns.size(); }
    int32_t unknownPixel(size_t i) const { return unknowns[i]; }
    // -1 when (x, y) is no unknown of the current solve or lies outside its index rectangle.
    int32_t unknownAt(int32_t px, int32_t py) const;
    const float *rightHandSideVector() const { return b.data(); }
    const float *solutionVector() const { return x.data(); }
    // Foreground (0) or background (1) weight of the data term of an unknown pixel; 0 elsewhere.
    float dataTermAt(int32_t px, int32_t py, int which) const
    {
        const int32_t i = unknownAt(px, py);
        return i < 0 ? 0.0f : dataTerm[2 * size_t(i) + size_t(which)];
    }
    const BoundarySample *foregroundPick(int i) const { return m_lanes[0].foreground[i]; }
    const BoundarySample *backgroundPick(int i) const { return m_lanes[0].background[i]; }

private:
    // The pick and pair arrays of one thread (lane 0 belongs to the calling thread), with the
    // pixel-independent part of the pair arithmetic of the current picks, one block of arrays per
    // gathering group: D = F − B and 1/h = 1/|D|² of pair (j, k) at j·pairStride + k, each row
    // padded to a multiple of eight pairs (padding: D = 0, 1/h = NaN, never chosen; equal colours:
    // 1/h = 0), and the background colours B_k. pixelE holds C − B_k of the pixel at hand;
    // pairDistortion the distortions of its pairs, pairChoice the pairs chosen.
    // Aligned to a cache line: each thread writes its lane's hints and counts on every gather, and
    // a line shared with the next lane would be fetched back and forth between their threads.
    struct alignas(64) Lane {
        const BoundarySample **foreground = nullptr;
        const BoundarySample **background = nullptr;
        float *pairDistortion = nullptr;
        int32_t *pairChoice = nullptr;
        float *pairDifference[3] = {}; // D0, D1, D2
        float *pairInverse = nullptr; // 1/h
        float *backColor[3] = {}; // B0, B1, B2 per background pick
        float *pixelE[3] = {}; // C − B per background pick
        int pairStride = 0;
        int pairCount = -1; // c of the table, -1 when the picks changed since
        uint64_t *visits = nullptr; // scratch of SampleRings::pick
        SampleRings::Hint foregroundHint, backgroundHint; // from this thread's last walks
        void *block = nullptr;
    };

    void allocateLanes(size_t count);
    void releaseLanes();
    void buildSampleTables();
    int gatherSamples(Lane &lane, int32_t x0, int32_t y0) const;
    void preparePairs(Lane &lane, int c) const;
    Estimate estimateAlpha(Lane &lane, const float C[3], int c, float sigma) const;
    void writeSolution();
    // d_p + γκ_p² and the right-hand side of unknown i from its 25 weights w.
    void diagonalAndRightHandSideOf(size_t i, const float w[25], float *d, float *rhs) const;
    // Returns the buffers of a solve too large for the tile budget.
    void releaseSolve();
    uint8_t *resultPixel(int32_t px, int32_t py) const;
    // Writes the known pixels of row py of the solved rectangle (result, alpha map) and returns its
    // number of unknowns.
    template <class D>
    int32_t writeKnownRow(int32_t py);
    template <class D>
    void writeSolutionT();

    MemoryManager *memory = nullptr;
    kv::RasterRef source;
    kv::RasterRef result;
    kv::RasterRef trimap;
    kv::RasterRef mask;
    kv::RasterRef alphaMap;
    kv::RasterRef estimateMap;
    NeighborCost *neighborCost = nullptr;
    BoundarySampleList *foregroundSamples = nullptr;
    BoundarySampleList *backgroundSamples = nullptr;
    MatteSolverSettings *settings = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // The unknowns: the pixels of the solved rectangle with code 128 and mask 255, row-major. No
    // map over the rectangle is kept (unknownAt searches the pixel numbers, which increase);
    // unknowns, unknownX and unknownY name the index's lists.
    UnknownIndex m_index;
    SolverBuffer<int32_t> &unknowns = m_index.pixels();
    SolverBuffer<float> dataTerm; // two per unknown: foreground weight, background weight
    SolverBuffer<float> x;
    SolverBuffer<float> b;

    // Per-solve tables behind the product: the unknowns' coordinates, the constant diagonal
    // (data term plus the sum of the neighbour weights), and the weights of the unknowns in the
    // order the product reads them.
    SolverBuffer<int32_t> &unknownX = m_index.xs();
    SolverBuffer<int32_t> &unknownY = m_index.ys();
    SolverBuffer<int32_t> gatherStarts;
    SolverBuffer<float> diagonal;
    StencilProduct m_product;
    kv::Rect m_rect;
    bool m_tablesBuilt = false;

    SampleRings m_foregroundRings;
    SampleRings m_backgroundRings;
    std::vector<Lane> m_lanes;
    int32_t m_laneSamples = 0;
    WorkerPool *m_pool = nullptr;
    Report m_report;
};
