/*
 * Drives kv::RasterRef through copying, assignment and moving, reading the raster's own refCount
 * along the way. A new raster starts at zero and the first reference brings it to one; the
 * counting memory manager then shows when the block is freed.
 */
#include "imaging/rasterref.h"
#include "support/memorytest.h"

#include <utility>

namespace {

using RasterRefTest = MemoryTest;

TEST_F(RasterRefTest, CopiesCountAndTheLastReleaseFreesOnce)
{
    auto *raster = new kv::Raster(4, 4, 4, 1);
    {
        kv::RasterRef a(raster);
        EXPECT_EQ(raster->refCount.load(), 1);
        kv::RasterRef b(a);
        kv::RasterRef c;
        c = b;
        EXPECT_EQ(raster->refCount.load(), 3);
        b = kv::RasterRef();
        c = nullptr;
        EXPECT_EQ(raster->refCount.load(), 1);
        EXPECT_EQ(memory.frees(), 0u);
    }
    EXPECT_EQ(memory.allocations(), 1u);
    EXPECT_EQ(memory.frees(), 1u);
}

TEST_F(RasterRefTest, AssigningItsOwnRasterKeepsTheCount)
{
    kv::RasterRef a(new kv::Raster(2, 2, 1, 1));
    kv::Raster *raw = a.get();
    // The pointer is already held with a count of 1, so dropping the old reference before taking
    // the new one would free the raster.
    a = raw;
    EXPECT_EQ(raw->refCount.load(), 1);
    const kv::RasterRef &alias = a;
    a = alias;
    EXPECT_EQ(raw->refCount.load(), 1);
    EXPECT_EQ(memory.frees(), 0u);
}

TEST_F(RasterRefTest, MovingTransfersWithoutCounting)
{
    kv::RasterRef a(new kv::Raster(2, 2, 1, 1));
    kv::Raster *raw = a.get();
    kv::RasterRef b(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(raw->refCount.load(), 1);
    kv::RasterRef c(new kv::Raster(3, 3, 1, 1));
    c = std::move(b); // c's old raster goes, raw moves over
    EXPECT_EQ(memory.frees(), 1u);
    EXPECT_EQ(c.get(), raw);
    EXPECT_EQ(raw->refCount.load(), 1);
}

} // namespace
