#include "coarseguess.h"

#include "solverbuffer.h"
#include "workerpool.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Iterations of the coarsest level (a few ten thousand unknowns: cheap) and of each level between.
constexpr int coarsestIterations = 500;
constexpr int smoothingIterations = 30;
// Levels beyond this are never needed: each one has about a quarter of the unknowns below it.
constexpr size_t maxLevels = 12;
// A level that keeps more than nine tenths of the unknowns below it is not worth its products.
constexpr size_t keptTenths = 9;
constexpr size_t grain = 4096;

// The cell of a grid position on the level above.
inline int32_t cellOf(int32_t v) { return v >> 1; }

// The offset -1, 0 or +1 from a cell at a to the one of its neighbours whose position is
// congruent to wanted modulo 3.
inline int offsetTo(int32_t a, int wanted)
{
    const int d = (wanted - int(a % 3) + 3) % 3;
    return d == 2 ? -1 : d;
}

} // namespace

// One coarse level: its unknowns are cells of the level below, its matrix a 3 × 3 stencil.
class CoarseGuess::Level : public implicitMatrix {
public:
    explicit Level(MemoryManager *memory)
        : xs(memory), ys(memory), owner(memory), starts(memory), members(memory), stencil(memory),
          neighbours(memory), b(memory), x(memory)
    {
    }

    void multiply(const float *in, float *out) override
    {
        WorkerPool::forRange(pool, n, grain, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c) {
                const float *s = stencil.data() + 9 * c;
                const int32_t *j = neighbours.data() + 9 * c;
                float sum = 0.0f;
                for (int k = 0; k < 9; ++k)
                    if (j[k] >= 0)
                        sum += s[k] * in[size_t(j[k])];
                out[c] = sum;
            }
        });
    }

    size_t n = 0;
    SolverBuffer<int32_t> xs, ys;     // the cells' grid positions on this level
    SolverBuffer<int32_t> owner;      // per unknown of the level below: its cell here
    SolverBuffer<int32_t> starts;     // cell c's unknowns below are members[starts[c], starts[c + 1])
    SolverBuffer<int32_t> members;    // in their order below
    SolverBuffer<float> stencil;      // 9 per cell, (dy + 1) · 3 + dx + 1
    SolverBuffer<int32_t> neighbours; // 9 per cell: the neighbour cell's number, -1 for none
    SolverBuffer<float> b, x;
    WorkerPool *pool = nullptr;

    // Pᵀ·v: the values of v (one per unknown below) summed over each cell.
    void restrictInto(const float *v, float *out) const
    {
        WorkerPool::forRange(pool, n, grain, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c) {
                float sum = 0.0f;
                for (int32_t m = starts[c]; m < starts[c + 1]; ++m)
                    sum += v[size_t(members[size_t(m)])];
                out[c] = sum;
            }
        });
    }
    // P·x: each unknown below takes its cell's value.
    void prolongInto(size_t below, float *out) const
    {
        WorkerPool::forRange(pool, below, grain, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                out[i] = x[size_t(owner[i])];
        });
    }
};

CoarseGuess::CoarseGuess(MemoryManager *memoryManager) : memory(memoryManager) {}

CoarseGuess::~CoarseGuess() = default;

std::unique_ptr<CoarseGuess::Level> CoarseGuess::coarsen(implicitMatrix &A, size_t n, const int32_t *xs,
                                                         const int32_t *ys, WorkerPool *pool)
{
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (size_t i = 0; i < n; ++i) {
        minX = std::min(minX, cellOf(xs[i]));
        maxX = std::max(maxX, cellOf(xs[i]));
        minY = std::min(minY, cellOf(ys[i]));
        maxY = std::max(maxY, cellOf(ys[i]));
    }
    const size_t gridWidth = size_t(maxX - minX) + 1, gridHeight = size_t(maxY - minY) + 1;
    auto gridAt = [&](int32_t cx, int32_t cy) { return size_t(cy - minY) * gridWidth + size_t(cx - minX); };

    // The cells that hold an unknown, numbered row by row.
    SolverBuffer<int32_t> grid(memory);
    grid.assign(gridWidth * gridHeight, -1);
    for (size_t i = 0; i < n; ++i)
        grid[gridAt(cellOf(xs[i]), cellOf(ys[i]))] = 0;
    auto level = std::make_unique<Level>(memory);
    level->pool = pool;
    size_t cells = 0;
    for (size_t g = 0; g < gridWidth * gridHeight; ++g)
        if (grid[g] == 0)
            grid[g] = int32_t(cells++);
    if (cells * 10 > n * keptTenths)
        return nullptr;
    level->n = cells;
    level->xs.resize(cells);
    level->ys.resize(cells);
    for (size_t g = 0; g < gridWidth * gridHeight; ++g)
        if (grid[g] >= 0) {
            level->xs[size_t(grid[g])] = minX + int32_t(g % gridWidth);
            level->ys[size_t(grid[g])] = minY + int32_t(g / gridWidth);
        }
    level->owner.resize(n);
    WorkerPool::forRange(pool, n, grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            level->owner[i] = grid[gridAt(cellOf(xs[i]), cellOf(ys[i]))];
    });

    // Each cell's unknowns below, in their order there.
    SolverBuffer<int32_t> &starts = level->starts, &members = level->members;
    starts.assign(cells + 1, 0);
    for (size_t i = 0; i < n; ++i)
        ++starts[size_t(level->owner[i]) + 1];
    for (size_t c = 0; c < cells; ++c)
        starts[c + 1] += starts[c];
    members.resize(n);
    {
        SolverBuffer<int32_t> next(memory);
        next.resize(cells);
        std::copy(starts.data(), starts.data() + cells, next.data());
        for (size_t i = 0; i < n; ++i)
            members[size_t(next[size_t(level->owner[i])]++)] = int32_t(i);
    }

    level->neighbours.resize(9 * cells);
    level->stencil.resize(9 * cells);
    WorkerPool::forRange(pool, cells, grain, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t cx = level->xs[c] + dx, cy = level->ys[c] + dy;
                    const bool inside = cx >= minX && cx <= maxX && cy >= minY && cy <= maxY;
                    level->neighbours[9 * c + size_t((dy + 1) * 3 + dx + 1)] = inside ? grid[gridAt(cx, cy)] : -1;
                }
    });
    grid.release();

    // Pᵀ·A·P column by column of one colour at a time: a cell meets one cell of each colour among
    // its 3 × 3 neighbours, so the product with the colour's indicator, summed over the cell's
    // unknowns, is the one entry of its stencil towards that neighbour.
    {
        SolverBuffer<float> probe(memory), product(memory);
        probe.resize(n);
        product.resize(n);
        for (int colour = 0; colour < 9; ++colour) {
            const int cx = colour % 3, cy = colour / 3;
            WorkerPool::forRange(pool, n, grain, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    const int32_t x = cellOf(xs[i]), y = cellOf(ys[i]);
                    probe[i] = x % 3 == cx && y % 3 == cy ? 1.0f : 0.0f;
                }
            });
            A.multiply(probe.data(), product.data());
            WorkerPool::forRange(pool, cells, grain, [&](size_t begin, size_t end) {
                for (size_t c = begin; c < end; ++c) {
                    float sum = 0.0f;
                    for (int32_t m = starts[c]; m < starts[c + 1]; ++m)
                        sum += product[size_t(members[size_t(m)])];
                    const int dx = offsetTo(level->xs[c], cx), dy = offsetTo(level->ys[c], cy);
                    level->stencil[9 * c + size_t((dy + 1) * 3 + dx + 1)] = sum;
                }
            });
        }
    }

    return level;
}

namespace {

// The multiple ω of d that brings x + ω·d closest to the solution of A·x = b in A's norm, given
// the residual r = b − A·x and Ad = A·d: ω = d·r / d·Ad (0 when d·Ad is no positive number).
float stepAlong(size_t n, const float *d, const float *r, const float *Ad, WorkerPool *pool)
{
    const float curvature = dotProduct(int(n), d, Ad, pool);
    const float step = dotProduct(int(n), d, r, pool) / curvature;
    return curvature > 0.0f && std::isfinite(step) ? step : 0.0f;
}

} // namespace

int CoarseGuess::solve(implicitMatrix &A, size_t n, const int32_t *xs, const int32_t *ys, const float *b, float *x,
                       WorkerPool *pool)
{
    levels.clear();
    implicitMatrix *below = &A;
    size_t count = n;
    while (count > coarsestUnknowns && levels.size() < maxLevels) {
        std::unique_ptr<Level> next = coarsen(*below, count, xs, ys, pool);
        if (!next)
            break;
        levels.push_back(std::move(next));
        Level &top = *levels.back();
        below = &top;
        count = top.n;
        xs = top.xs.data();
        ys = top.ys.data();
    }
    const int used = int(levels.size());
    if (!used)
        return 0;

    // The correction e of x solves A·e = r, r = b − A·x; each level's correction problem is the
    // one below restricted, solved from 0.
    SolverBuffer<float> r(memory), d(memory), Ad(memory);
    r.resize(n);
    d.resize(n);
    Ad.resize(n);
    A.multiply(x, Ad.data());
    WorkerPool::forRange(pool, n, grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            r[i] = b[i] - Ad[i];
    });
    for (size_t l = 0; l < levels.size(); ++l) {
        Level &level = *levels[l];
        level.b.resize(level.n);
        level.restrictInto(l == 0 ? r.data() : levels[l - 1]->b.data(), level.b.data());
    }
    Level &top = *levels.back();
    top.x.assign(top.n, 0.0f);
    int iterations = coarsestIterations;
    solveConjugateGradient(int(top.n), &top, top.x.data(), top.b.data(), 0.0f, &iterations, memory, pool);
    // Down the levels: the correction from above, copied onto the cells and scaled by the best
    // step along it (a piecewise constant correction of an aggregated system falls short of the
    // smooth error), then smoothed. Each step lowers the error in A's norm or leaves it.
    for (size_t l = levels.size() - 1; l > 0; --l) {
        Level &level = *levels[l - 1];
        const size_t m = level.n;
        SolverBuffer<float> dl(memory), Adl(memory);
        dl.resize(m);
        Adl.resize(m);
        levels[l]->prolongInto(m, dl.data());
        level.multiply(dl.data(), Adl.data());
        const float step = stepAlong(m, dl.data(), level.b.data(), Adl.data(), pool);
        level.x.resize(m);
        for (size_t i = 0; i < m; ++i)
            level.x[i] = step * dl[i];
        iterations = smoothingIterations;
        solveConjugateGradient(int(m), &level, level.x.data(), level.b.data(), 0.0f, &iterations, memory, pool);
    }
    levels.front()->prolongInto(n, d.data());
    A.multiply(d.data(), Ad.data());
    const float step = stepAlong(n, d.data(), r.data(), Ad.data(), pool);
    WorkerPool::forRange(pool, n, grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            x[i] = x[i] + step * d[i];
    });
    levels.clear();
    return used;
}
