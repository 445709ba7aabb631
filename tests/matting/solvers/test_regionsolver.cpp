#include "matting/solvers/regionsolver.h"
#include "mattingsupport.h"
#include "support/memorytest.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// A half-resolution mask drawn from rows of characters: '.' 0, '?' 128 undecided, '#' 255 solve.
struct MaskRig {
    MaskRig(CountingMemoryManager &memory, const std::vector<std::string> &rows, uint32_t seed = 3)
        : w(int32_t(rows[0].size())), h(int32_t(rows.size())), image(mt::randomImage(w, h, 1, seed)), cost(&memory),
          solver(&memory)
    {
        mask.resize(size_t(w * h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const char c = rows[size_t(y)][size_t(x)];
                mask[size_t(y * w + x)] = c == '#' ? 255 : c == '?' ? 128 : 0;
            }
        cost.setImage(image);
        solver.setData(mask.data(), &cost);
    }
    uint8_t at(int32_t x, int32_t y) const { return mask[size_t(y * w + x)]; }

    int32_t w, h;
    kv::RasterRef image;
    NeighborCost cost;
    RegionSolver solver;
    std::vector<uint8_t> mask;
};

class RegionSolverTest : public MemoryTest {};

// On a checkerboard every solve pixel borders an undecided one, so every known pixel within two
// pixels of the region is a boundary pixel: the all-ones vector solves the system exactly
// (A·1 = b), and every undecided pixel becomes 255.
TEST_F(RegionSolverTest, RegionBoundedOnlyByBoundaryPixelsSolvesToOne)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < 7; ++y) {
        std::string row;
        for (int32_t x = 0; x < 8; ++x)
            row += (x + y) % 2 ? '?' : '#';
        rows.push_back(row);
    }
    MaskRig rig(memory, rows, 5);
    const kv::Rect rect(0, 0, rig.h, rig.w);
    rig.solver.indexUnknowns(rect);
    rig.solver.prepareProducts();
    rig.solver.rightHandSide();
    const size_t n = rig.solver.unknownCount();
    ASSERT_EQ(n, 28u);
    std::vector<float> ones(n, 1.0f), product(n);
    rig.solver.multiply(ones.data(), product.data());
    for (size_t i = 0; i < n; ++i)
        EXPECT_NEAR(product[i], rig.solver.rightHandSideVector()[i], 1e-5);
    rig.solver.solve(rect);
    for (int32_t y = 0; y < rig.h; ++y)
        for (int32_t x = 0; x < rig.w; ++x)
            EXPECT_EQ(rig.at(x, y), 255);
}

TEST_F(RegionSolverTest, SmallRegionSurroundedBySolvePixelsBecomesSolved)
{
    MaskRig rig(memory, {"##########", "##########", "###???####", "###???####", "##########", "##########"});
    rig.solver.solve(kv::Rect(0, 0, rig.h, rig.w));
    EXPECT_EQ(rig.solver.unknownCount(), 6u);
    for (int32_t y = 2; y < 4; ++y)
        for (int32_t x = 3; x < 6; ++x)
            EXPECT_EQ(rig.at(x, y), 255);
}

TEST_F(RegionSolverTest, RegionFarFromSolvePixelsIsDropped)
{
    MaskRig rig(memory, {"#.........", "..........", "....??....", "....??....", "..........", "........##"});
    rig.solver.solve(kv::Rect(0, 0, rig.h, rig.w));
    EXPECT_EQ(rig.solver.boundaryCount(), 0u);
    for (int32_t y = 2; y < 4; ++y)
        for (int32_t x = 4; x < 6; ++x)
            EXPECT_EQ(rig.at(x, y), 0);
}

// Only solve pixels that are 4-neighbours of an undecided pixel of the rectangle bound the
// spread with 1; a solve pixel diagonal to the region, or next to an undecided pixel outside the
// rectangle, counts as 0. Undecided pixels outside the rectangle stay undecided.
TEST_F(RegionSolverTest, OnlyFourNeighbourSolvePixelsBound)
{
    MaskRig rig(memory, {"..........", ".#........", "..???.....", "..???..?#.", ".....#....", ".........."});
    const kv::Rect rect(0, 0, 6, 6);
    rig.solver.indexUnknowns(rect);
    rig.solver.prepareProducts();
    rig.solver.rightHandSide();
    ASSERT_EQ(rig.solver.unknownCount(), 6u);
    EXPECT_EQ(rig.solver.boundaryCount(), 0u) << "(1,1) and (5,4) touch the region only diagonally";
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(rig.solver.rightHandSideVector()[i], 0.0f);
    rig.solver.solve(rect);
    EXPECT_EQ(rig.at(2, 2), 0);
    EXPECT_EQ(rig.at(7, 3), 128) << "undecided outside the rectangle";
    EXPECT_EQ(rig.at(8, 3), 255);
}

// The right-hand side sums the weights of the boundary pixels within two pixels; the boundary
// lists each solve pixel once, in the order found; the operator is the weighted graph Laplacian
// restricted to the undecided pixels.
TEST_F(RegionSolverTest, SystemMatchesTheWeights)
{
    MaskRig rig(memory, {"..#######.", ".#???????#", ".#??.??..#", "..???????.", "...######.", ".........."}, 17);
    const kv::Rect rect(0, 0, rig.h, rig.w);
    rig.solver.indexUnknowns(rect);
    rig.solver.prepareProducts();
    rig.solver.rightHandSide();
    const size_t n = rig.solver.unknownCount();
    std::vector<int> unknownOf(size_t(rig.w * rig.h), -1), boundaryOf(size_t(rig.w * rig.h), 0);
    size_t count = 0;
    for (int32_t y = 0; y < rig.h; ++y)
        for (int32_t x = 0; x < rig.w; ++x)
            if (rig.at(x, y) == 128)
                unknownOf[size_t(y * rig.w + x)] = int(count++);
    ASSERT_EQ(count, n);
    for (size_t i = 0; i < rig.solver.boundaryCount(); ++i) {
        const int32_t p = rig.solver.boundaryPixel(i);
        EXPECT_EQ(rig.mask[size_t(p)], 255);
        EXPECT_EQ(boundaryOf[size_t(p)]++, 0) << "listed twice";
    }
    std::vector<float> e(n, 0.0f), column(n);
    for (int32_t y = 0; y < rig.h; ++y)
        for (int32_t x = 0; x < rig.w; ++x) {
            const int i = unknownOf[size_t(y * rig.w + x)];
            if (i < 0)
                continue;
            double b = 0, diagonal = 0;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t qx = x + dx, qy = y + dy;
                    if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= rig.w || qy >= rig.h)
                        continue;
                    const float W = rig.cost.weight(x, y, dx, dy);
                    diagonal += W;
                    if (boundaryOf[size_t(qy * rig.w + qx)])
                        b += W;
                }
            EXPECT_NEAR(rig.solver.rightHandSideVector()[i], b, 1e-5 * (1 + std::fabs(b)));
            e[size_t(i)] = 1.0f;
            rig.solver.multiply(e.data(), column.data());
            e[size_t(i)] = 0.0f;
            EXPECT_NEAR(column[size_t(i)], diagonal, 1e-5 * (1 + std::fabs(diagonal)));
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t qx = x + dx, qy = y + dy;
                    if ((dx == 0 && dy == 0) || qx < 0 || qy < 0 || qx >= rig.w || qy >= rig.h)
                        continue;
                    const int j = unknownOf[size_t(qy * rig.w + qx)];
                    if (j >= 0) {
                        EXPECT_EQ(column[size_t(j)], -rig.cost.weight(x, y, dx, dy));
                    }
                }
        }
}

TEST(RegionSolverDecision, ThresholdIsInclusive)
{
    EXPECT_EQ(RegionSolver::decide(0.02f), 255);
    EXPECT_EQ(RegionSolver::decide(std::nextafter(0.02f, 0.0f)), 0);
    EXPECT_EQ(RegionSolver::decide(-1.0f), 0);
    EXPECT_EQ(RegionSolver::decide(1.5f), 255);
}

TEST_F(RegionSolverTest, EmptyRectangleChangesNothing)
{
    MaskRig rig(memory, {"##??", "??##"});
    const std::vector<uint8_t> before = rig.mask;
    rig.solver.solve(kv::Rect(1, 1, 1, 3));
    rig.solver.solve(kv::Rect(0, 0, 1, 2)); // no undecided pixel inside
    EXPECT_EQ(rig.mask, before);
}

} // namespace
