#include "matting/solvers/implicitmatrix.h"
#include "matting/solvers/workerpool.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

const float *ones16()
{
    static const float values[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return values;
}

// A dense matrix behind the implicit interface, recording which vectors it was asked to multiply.
class DenseMatrix : public implicitMatrix {
public:
    explicit DenseMatrix(int size) : n(size), a(size_t(size) * size_t(size), 0.0f) {}

    float &at(int i, int j) { return a[size_t(i) * size_t(n) + size_t(j)]; }

    void multiply(const float *x, float *y) override
    {
        ++calls;
        if (x == watched)
            watchedCalls.push_back(calls);
        if (throwOnCall == calls)
            throw std::runtime_error("product failed");
        for (int i = 0; i < n; ++i) {
            float s = 0.0f;
            for (int j = 0; j < n; ++j)
                s += a[size_t(i) * size_t(n) + size_t(j)] * x[j];
            y[i] = nanFromCall && calls >= nanFromCall ? std::numeric_limits<float>::quiet_NaN() : s;
        }
    }

    int n;
    std::vector<float> a;
    int calls = 0;
    const float *watched = nullptr;
    std::vector<int> watchedCalls;
    int throwOnCall = 0;
    int nanFromCall = 0;
};

// The 1-D Laplacian with a weak diagonal: symmetric positive definite and badly conditioned, so
// single-precision CG needs well over 100 iterations for a tolerance of 0.
DenseMatrix laplacian(int n)
{
    DenseMatrix m(n);
    for (int i = 0; i < n; ++i) {
        m.at(i, i) = 2.001f;
        if (i > 0)
            m.at(i, i - 1) = -1.0f;
        if (i + 1 < n)
            m.at(i, i + 1) = -1.0f;
    }
    return m;
}

double trueResidual(DenseMatrix &m, const std::vector<float> &x, const std::vector<float> &b)
{
    double sum = 0;
    for (int i = 0; i < m.n; ++i) {
        double s = 0;
        for (int j = 0; j < m.n; ++j)
            s += double(m.at(i, j)) * double(x[size_t(j)]);
        sum += (double(b[size_t(i)]) - s) * (double(b[size_t(i)]) - s);
    }
    return sum;
}

class ConjugateGradient : public MemoryTest {};

TEST_F(ConjugateGradient, SolvesASymmetricPositiveDefiniteSystem)
{
    DenseMatrix m(4);
    const float dense[4][4] = {{4, 1, 0, 0.5f}, {1, 3, 0.2f, 0}, {0, 0.2f, 2, 0.1f}, {0.5f, 0, 0.1f, 5}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.at(i, j) = dense[i][j];
    const std::vector<float> expected = {0.25f, -1.0f, 2.0f, 0.5f};
    std::vector<float> b(4, 0.0f), x(4, 0.0f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            b[size_t(i)] += dense[i][j] * expected[size_t(j)];
    int iterations = 100;
    const float rho = solveConjugateGradient(4, &m, x.data(), b.data(), 1e-10f, &iterations, &memory);
    EXPECT_LE(rho, 1e-10f);
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(x[size_t(i)], expected[size_t(i)], 1e-5);
}

struct CountCase {
    const char *name;
    int maximum;
    float tolerance;
    bool startAtSolution;
    int iterations;
};

const CountCase countCases[] = {
    {"already_converged_runs_none", 100, 1e-4f, true, 0},
    {"maximum_zero_means_100", 0, 0.0f, false, 100},
    {"maximum_100_without_convergence", 100, 0.0f, false, 100},
    {"negative_maximum_runs_none", -1, 0.0f, false, 0},
    {"small_maximum", 7, 0.0f, false, 7},
};

class ConjugateGradientCount : public MemoryTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ConjugateGradientCount, PerformsTheExpectedIterations)
{
    const CountCase &c = GetParam();
    const int n = 300;
    DenseMatrix m = laplacian(n);
    std::vector<float> b(static_cast<size_t>(n)), x(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = float((i * 37) % 11) - 5.0f;
    if (c.startAtSolution) {
        // b = A·x0 as the matrix computes it, so the initial residual is exactly 0.
        for (int i = 0; i < n; ++i)
            x[size_t(i)] = float(i % 3);
        m.multiply(x.data(), b.data());
        m.calls = 0;
    }
    const std::vector<float> start = x;
    double initial = 0;
    {
        std::vector<float> ax(static_cast<size_t>(n));
        m.multiply(x.data(), ax.data());
        m.calls = 0;
        for (int i = 0; i < n; ++i) {
            const float r = b[size_t(i)] - ax[size_t(i)];
            initial += double(r) * double(r);
        }
    }
    m.watched = x.data();

    int iterations = c.maximum;
    const float rho = solveConjugateGradient(n, &m, x.data(), b.data(), c.tolerance, &iterations, &memory);
    EXPECT_EQ(iterations, c.iterations);
    if (c.iterations == 0) {
        EXPECT_EQ(x, start) << "no iteration may change x";
        EXPECT_NEAR(rho, initial, 1e-6 * (1 + initial));
        EXPECT_EQ(m.calls, 1);
        return;
    }
    // One product per iteration, one for the start and one more in iteration 64, when the
    // residual is formed again from b - A·x: the only products of x itself.
    const bool recomputed = c.iterations >= 64;
    EXPECT_EQ(m.calls, 1 + c.iterations + (recomputed ? 1 : 0));
    const std::vector<int> xCalls = recomputed ? std::vector<int>{1, 66} : std::vector<int>{1};
    EXPECT_EQ(m.watchedCalls, xCalls);
    // The result is the squared residual of the returned x (from the recurrence; close to b - A·x).
    const double actual = trueResidual(m, x, b);
    EXPECT_NEAR(rho, actual, 1e-2 * actual + 1e-6);
    EXPECT_LT(rho, initial);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConjugateGradientCount, ::testing::ValuesIn(countCases), CaseName());

TEST_F(ConjugateGradient, ZeroRightHandSideAndGuessGiveZeroAtOnce)
{
    DenseMatrix m = laplacian(10);
    std::vector<float> b(10, 0.0f), x(10, 0.0f);
    int iterations = 100;
    EXPECT_EQ(solveConjugateGradient(10, &m, x.data(), b.data(), 1e-4f, &iterations, &memory), 0.0f);
    EXPECT_EQ(iterations, 0);
}

struct CurvatureCase {
    const char *name;
    float diagonal; // of an otherwise zero matrix
    int nanFromCall; // products return NaN from this call on (0: never)
};

// A curvature p·(A·p) that is zero, negative or not finite ends the iteration before it is divided
// by, and x keeps the last good iterate: here the start, as the first direction already fails.
const CurvatureCase curvatureCases[] = {
    {"zero_matrix", 0.0f, 0},
    {"negative_definite", -1.0f, 0},
    {"product_turns_nan", 1.0f, 2},
};

class ConjugateGradientCurvature : public MemoryTest, public ::testing::WithParamInterface<CurvatureCase> {};

TEST_P(ConjugateGradientCurvature, StopsAndKeepsTheLastGoodIterate)
{
    const CurvatureCase &c = GetParam();
    DenseMatrix m(5);
    for (int i = 0; i < 5; ++i)
        m.at(i, i) = c.diagonal;
    m.nanFromCall = c.nanFromCall;
    std::vector<float> b = {1, 2, 3, 4, 5}, x(5, 0.0f);
    int iterations = 100;
    const float rho = solveConjugateGradient(5, &m, x.data(), b.data(), 1e-6f, &iterations, &memory);
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(rho, 55.0f);
    EXPECT_EQ(x, std::vector<float>(5, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConjugateGradientCurvature, ::testing::ValuesIn(curvatureCases), CaseName());

TEST_F(ConjugateGradient, ProductFailurePropagatesAndReturnsTheScratch)
{
    DenseMatrix m = laplacian(50);
    m.throwOnCall = 5;
    std::vector<float> b(50, 1.0f), x(50, 0.0f);
    int iterations = 100;
    EXPECT_THROW(solveConjugateGradient(50, &m, x.data(), b.data(), 0.0f, &iterations, &memory), std::runtime_error);
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

TEST_F(ConjugateGradient, ScratchFailureChangesNothing)
{
    DenseMatrix m = laplacian(50);
    std::vector<float> b(50, 1.0f), x(50, 0.25f);
    int iterations = 100;
    memory.failOnAllocation(1);
    EXPECT_THROW(solveConjugateGradient(50, &m, x.data(), b.data(), 0.0f, &iterations, &memory), std::bad_alloc);
    EXPECT_EQ(m.calls, 0);
    EXPECT_EQ(x, std::vector<float>(50, 0.25f));
    EXPECT_EQ(iterations, 100);
}

// Systems solved together take exactly the steps each takes alone: one that converges early, one
// that runs to its maximum through a restart of the residual, one that stops on a curvature that is
// not positive, and one with no iterations at all; on a pool as without one.
TEST_F(ConjugateGradient, SystemsSolvedTogetherMatchEachAlone)
{
    const int n = 70;
    struct Setup {
        float tolerance;
        int maximum;
        bool indefinite;
    };
    const Setup setups[] = {{1e-2f, 100, false}, {0.0f, 90, false}, {0.0f, 100, true}, {0.0f, -1, false}};
    const size_t m = std::size(setups);
    std::vector<DenseMatrix> matrices;
    std::vector<std::vector<float>> bs;
    for (size_t c = 0; c < m; ++c) {
        matrices.push_back(laplacian(n));
        if (setups[c].indefinite)
            matrices.back().at(n / 2, n / 2) = -50.0f;
        std::vector<float> b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            b[size_t(i)] = std::sin(float(i) * 0.37f + float(c));
        bs.push_back(b);
    }
    std::vector<std::vector<float>> alone(m, std::vector<float>(size_t(n), 0.1f));
    std::vector<int> aloneIterations(m);
    std::vector<float> aloneResult(m);
    for (size_t c = 0; c < m; ++c) {
        DenseMatrix a = matrices[c];
        aloneIterations[c] = setups[c].maximum;
        aloneResult[c] = solveConjugateGradient(n, &a, alone[c].data(), bs[c].data(), setups[c].tolerance,
                                                &aloneIterations[c], &memory);
    }
    EXPECT_LT(aloneIterations[0], 64);
    EXPECT_EQ(aloneIterations[1], 90);
    EXPECT_LT(aloneIterations[2], 90);
    EXPECT_EQ(aloneIterations[3], 0);

    for (int threads : {0, 3}) {
        std::unique_ptr<WorkerPool> pool = threads ? std::make_unique<WorkerPool>(threads) : nullptr;
        std::vector<std::vector<float>> together(m, std::vector<float>(size_t(n), 0.1f));
        std::vector<ConjugateGradientSystem> systems;
        for (size_t c = 0; c < m; ++c)
            systems.push_back(
                {&matrices[c], together[c].data(), bs[c].data(), setups[c].tolerance, setups[c].maximum, 0.0f});
        solveConjugateGradients(n, systems.data(), m, &memory, pool.get());
        for (size_t c = 0; c < m; ++c) {
            EXPECT_EQ(systems[c].iterations, aloneIterations[c]) << "system " << c;
            EXPECT_EQ(systems[c].result, aloneResult[c]) << "system " << c;
            EXPECT_EQ(together[c], alone[c]) << "system " << c;
        }
    }
}

// A banded matrix in the blocked form the solvers use: spread copies x into a grid, multiplyRange
// reads the grid within `reach` of each row. It checks that every value it reads has been spread
// from the vector being multiplied, and it can say what it reads (or not).
class BandMatrix : public implicitMatrix {
public:
    BandMatrix(size_t size, size_t far, bool tells) : n(size), reach(far), telling(tells), grid(size) {}

    bool blocked() const override { return true; }
    void spread(size_t begin, size_t end, const float *x) override
    {
        for (size_t i = begin; i < end; ++i)
            grid[i].store(x[i], std::memory_order_relaxed);
    }
    void multiplyRange(size_t begin, size_t end, const float *x, float *y) override
    {
        for (size_t i = begin; i < end; ++i) {
            float s = 2.5f * value(i, x);
            for (size_t d : {size_t(1), reach}) {
                const float w = d == 1 ? 1.0f : 0.2f;
                if (i >= d)
                    s -= w * value(i - d, x);
                if (i + d < n)
                    s -= w * value(i + d, x);
            }
            y[i] = s;
        }
    }
    bool reads(size_t begin, size_t end, size_t *first, size_t *last) const override
    {
        *first = begin >= reach ? begin - reach : 0;
        *last = std::min(end + reach, n);
        return telling;
    }
    void multiply(const float *x, float *y) override
    {
        spread(0, n, x);
        multiplyRange(0, n, x, y);
    }

    size_t n, reach;
    bool telling;
    std::vector<std::atomic<float>> grid;
    std::atomic<size_t> stale{0};

private:
    float value(size_t j, const float *x)
    {
        const float v = grid[j].load(std::memory_order_relaxed);
        if (v != x[j])
            stale.fetch_add(1, std::memory_order_relaxed);
        return v;
    }
};

// A block's product starts as soon as the blocks its rows reach are updated and spread, with no
// barrier between: every value it reads is the spread of the current direction, and the solve
// gives the bits of a solve that spreads every block first, on any number of threads. The band
// reaches past the next block, so a product needs its neighbours' neighbours too.
TEST_F(ConjugateGradient, BlockedProductsReadOnlyWhatIsSpread)
{
    const size_t n = 30000, reach = vectorBlock + 300;
    std::vector<float> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = std::sin(float(i) * 0.013f) + (i % 7 == 0 ? 0.5f : 0.0f);
    auto solve = [&](bool tells, int threads, std::vector<float> &x, int &iterations, size_t &stale) {
        std::unique_ptr<WorkerPool> pool = threads ? std::make_unique<WorkerPool>(threads) : nullptr;
        BandMatrix a(n, reach, tells);
        x.assign(n, 0.0f);
        iterations = 70; // through the restart of the residual in iteration 64
        const float rho =
            solveConjugateGradient(int(n), &a, x.data(), b.data(), 0.0f, &iterations, &memory, pool.get());
        stale = a.stale.load();
        return rho;
    };
    std::vector<float> reference;
    int referenceIterations = 0;
    size_t stale = 0;
    const float referenceRho = solve(false, 0, reference, referenceIterations, stale);
    ASSERT_EQ(referenceIterations, 70);
    EXPECT_EQ(stale, 0u);
    for (int threads : {0, 1, 2, 8, WorkerPool::defaultThreadCount()}) {
        std::vector<float> x;
        int iterations = 0;
        for (bool tells : {true, false}) {
            const float rho = solve(tells, threads, x, iterations, stale);
            EXPECT_EQ(stale, 0u) << threads << " threads, tells " << tells;
            EXPECT_EQ(iterations, referenceIterations) << threads << " threads, tells " << tells;
            EXPECT_EQ(rho, referenceRho) << threads << " threads, tells " << tells;
            EXPECT_EQ(x, reference) << threads << " threads, tells " << tells;
        }
    }
}

// The sums run in a fixed order: within a block of vectorBlock elements element i goes to partial
// sum i mod 8, and the partial sums, then the blocks, are added in order. 1e8 + 1 rounds back to
// 1e8 in single precision, so the order decides each result below.
TEST(DotProducts, AccumulateInTheirFixedOrder)
{
    const float a[] = {1e8f, 1.0f, -1e8f, 1.0f};
    const float ones[] = {1, 1, 1, 1};
    EXPECT_EQ(dotProduct(4, a, ones), 1.0f); // ((1e8 + 1) − 1e8) + 1: the first 1 is lost
    const float b[] = {1e4f, 1.0f, 1.0f};
    EXPECT_EQ(squaredNorm(3, b), 1e8f); // each 1 is lost against 1e8
    EXPECT_EQ(squaredNorm(0, b), 0.0f);

    // Partial sums: element 8 joins element 0's sum, so 1e8 − 1e8 cancels before the 1s are added.
    float c[16] = {1e8f, 1.0f, 1.0f, 0, 0, 0, 0, 0, -1e8f};
    EXPECT_EQ(dotProduct(9, c, c), 2e16f); // 1e16 + 1e16 in partial sum 0, the 1s lost beside it
    float d[9] = {1e8f, 1.0f, 1.0f, 0, 0, 0, 0, 0, -1e8f};
    EXPECT_EQ(dotProduct(9, d, ones16()), 2.0f);

    // Blocks: the 1s of the second block are added to the first block's sum, 1e8, and lost.
    std::vector<float> e(vectorBlock + 2, 0.0f), f(vectorBlock + 2, 1.0f);
    e[0] = 1e8f;
    e[vectorBlock] = 1.0f;
    e[vectorBlock + 1] = 1.0f;
    EXPECT_EQ(dotProduct(int(e.size()), e.data(), f.data()), 1e8f);
    WorkerPool pool(4);
    EXPECT_EQ(dotProduct(int(e.size()), e.data(), f.data(), &pool), 1e8f);
}

} // namespace
