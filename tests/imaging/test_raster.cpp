/*
 * Builds kv::Raster objects over a table of shapes and strides and checks their stored geometry,
 * allocation counts and row copies. The fixture cases count blocks through the memory manager that
 * MemoryTest supplies, while the size tests put a refusing manager in its place. The copy tests
 * share one path: fillPattern writes the pixel bytes of each row, copyFrom or clone moves them,
 * and sameRows compares by logical row, so stride direction and padding do not affect the result.
 */
#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

// The fields up to borrowed are constructor arguments, the rest the values expected from them.
// With stride 0 the row is packed, so gray16 expects 7 * 1 * 2 = 14 bytes.
struct GeometryCase {
    const char *name;
    int32_t width, height, channels, bytesPerChannel, stride;
    bool borrowed;
    // rowBytes is the row distance without its sign, padding included, and storedStride keeps the
    // sign: -400 gives 400 and -400.
    int32_t rowBytes, storedStride, bytesPerPixel;
    bool hasAlpha;
    bool allocates;
    // For a negative stride the top row lies last in memory, so data starts (height - 1) rows into
    // the buffer: 9 * 400 = 3600 for the owned bottom-up case.
    ptrdiff_t dataOffset; // data - buffer
};

const GeometryCase geometryCases[] = {
    {"packed_rgba8", 100, 10, 4, 1, 0, false, 400, 400, 4, true, true, 0},
    {"given_stride_1024", 100, 10, 4, 1, 1024, false, 1024, 1024, 4, true, true, 0},
    {"negative_stride_bottom_up", 100, 10, 4, 1, -400, false, 400, -400, 4, true, true, 9 * 400},
    {"gray16", 7, 3, 1, 2, 0, false, 14, 14, 2, false, true, 0},
    {"two_channels_have_alpha", 5, 5, 2, 1, 0, false, 10, 10, 2, true, true, 0},
    {"float_one_channel", 3, 2, 1, 4, 0, false, 12, 12, 4, false, true, 0},
    {"zero_width", 0, 10, 4, 1, 0, false, 0, 0, 4, true, false, 0},
    {"zero_height", 10, 0, 1, 1, 0, false, 10, 10, 1, false, false, 0},
    {"negative_width", -3, 4, 1, 1, 0, false, 0, 0, 1, false, false, 0},
    {"borrowed_top_down", 8, 4, 4, 1, 64, true, 64, 64, 4, true, false, 0},
    {"borrowed_bottom_up", 8, 4, 4, 1, -32, true, 32, -32, 4, true, false, 3 * 32},
};

class RasterGeometry : public MemoryTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(RasterGeometry, FieldsFollowFromArguments)
{
    const GeometryCase &c = GetParam();
    std::vector<uint8_t> block(4096);
    {
        // The inner scope destroys the raster before frees are counted, while block, declared
        // outside, outlives a raster that borrows it.
        kv::Raster r(c.width, c.height, c.channels, c.bytesPerChannel, c.stride, c.borrowed ? block.data() : nullptr);
        EXPECT_EQ(r.refCount.load(), 0);
        EXPECT_EQ(r.rowBytes, c.rowBytes);
        EXPECT_EQ(r.stride, c.storedStride);
        EXPECT_EQ(r.bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(r.hasAlpha, c.hasAlpha);
        EXPECT_EQ(r.ownsBuffer, !c.borrowed);
        // Rect takes top, left, bottom, right. A width of -3 is kept in the bounds even though
        // rowBytes becomes 0.
        EXPECT_EQ(r.bounds, kv::Rect(0, 0, c.height, c.width));
        EXPECT_EQ(memory.allocations(), c.allocates ? 1u : 0u);
        if (c.borrowed) {
            EXPECT_EQ(r.buffer, block.data());
        }
        if (c.allocates || c.borrowed) {
            ASSERT_NE(r.buffer, nullptr);
            EXPECT_EQ(r.data - r.buffer, c.dataOffset);
            // Pixel (x, y) sits at data + y * stride + x * bytesPerPixel.
            EXPECT_EQ(r.pixel(1, 1), r.data + r.stride + r.bytesPerPixel);
        } else {
            EXPECT_EQ(r.buffer, nullptr);
            EXPECT_EQ(r.data, nullptr);
        }
        if (c.allocates) {
            EXPECT_EQ(MemoryManager::currentBytes.load(), int64_t(c.rowBytes) * c.height);
        }
    }
    // An owned block is freed exactly once; a borrowed one never.
    EXPECT_EQ(memory.frees(), c.allocates ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RasterGeometry, ::testing::ValuesIn(geometryCases), CaseName());

// Records what it was asked for and refuses, so huge requests can be checked without memory.
class RefusingMemoryManager : public HeapMemoryManager {
public:
    void *allocate(size_t bytes) override
    {
        requested = bytes;
        throw std::bad_alloc();
    }
    size_t requested = 0;
};

TEST(RasterSize, ByteCountIsFormedInSizeTAndRefusalIsBadAlloc)
{
    RefusingMemoryManager refusing;
    // 40000 x 20000 x 4 bytes is 3.2e9: a 32-bit product would wrap to a short block.
    EXPECT_THROW(kv::Raster(40000, 20000, 4, 1), std::bad_alloc);
    EXPECT_EQ(refusing.requested, size_t(40000) * 20000 * 4);
}

TEST(RasterSize, RowTooLongForTheRowDistanceIsBadAlloc)
{
    RefusingMemoryManager refusing;
    // One row needs 600000000 * 4 = 2.4e9 bytes, above the int32_t limit of 2147483647, so the
    // constructor must throw before it reaches allocate.
    EXPECT_THROW(kv::Raster(600000000, 1, 4, 1), std::bad_alloc);
    EXPECT_EQ(refusing.requested, 0u) << "nothing may be asked of the allocator";
}

TEST_F(MemoryTest, StrideShorterThanARowIsRefused)
{
    std::vector<uint8_t> block(64);
    EXPECT_THROW(kv::Raster(10, 2, 4, 1, 20), std::invalid_argument);
    // Ten pixels of 4 bytes need 40; the sign only gives direction, so -20 is as short as 20, and
    // borrowed memory is held to the same rule.
    EXPECT_THROW(kv::Raster(10, 2, 4, 1, -20, block.data()), std::invalid_argument);
    EXPECT_EQ(memory.allocations(), 0u);
}

// Writes only the packed bytes of each row and leaves padding alone. Values wrap modulo 256: row 0
// starts 1, 8, 15 and row 1 starts 32, so swapped or shifted rows show up.
void fillPattern(kv::Raster &r)
{
    for (int32_t y = 0; y < r.height; ++y)
        for (size_t i = 0; i < r.packedRowBytes(); ++i)
            r.row(y)[i] = uint8_t(y * 31 + i * 7 + 1);
}

bool sameRows(const kv::Raster &a, const kv::Raster &b)
{
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), a.packedRowBytes()) != 0)
            return false;
    return true;
}

struct CopyCase {
    const char *name;
    int32_t srcStride, dstStride; // 0: packed
};

const CopyCase copyCases[] = {
    {"top_down_to_top_down", 0, 0},     {"bottom_up_to_top_down", -24, 24},
    {"top_down_to_bottom_up", 24, -24}, {"packed_to_padded", 0, 64},
    {"padded_to_packed", 64, 0},        {"packed_bottom_up_to_padded_top_down", -24, 40},
};

class RasterCopy : public MemoryTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RasterCopy, CopyFromGivesIdenticalRows)
{
    const CopyCase &c = GetParam();
    // A borrowed source of exactly its size: reading past its rows would be caught by the sanitizer.
    const int32_t w = 6, h = 5;
    const size_t srcBytes = size_t(c.srcStride ? std::abs(c.srcStride) : w * 4) * h;
    auto srcBlock = std::make_unique<uint8_t[]>(srcBytes);
    kv::Raster src(w, h, 4, 1, c.srcStride, srcBlock.get());
    fillPattern(src);
    kv::Raster dst(w, h, 4, 1, c.dstStride);
    // Fills from buffer, the lowest address, because data points at the last row in memory when
    // the stride is negative, and byteCount bytes from there would run past the block.
    std::memset(dst.buffer, 0xEE, dst.byteCount());
    dst.copyFrom(src);
    EXPECT_TRUE(sameRows(src, dst));
    // Row padding of the destination is not pixels and is left alone.
    if (dst.rowBytes > w * 4 && c.srcStride != c.dstStride) {
        for (int32_t y = 0; y < h; ++y) {
            EXPECT_EQ(dst.row(y)[w * 4], 0xEE);
        }
    }
}

TEST_P(RasterCopy, CloneKeepsGeometryAndDirection)
{
    const CopyCase &c = GetParam();
    kv::Raster src(6, 5, 4, 1, c.srcStride);
    fillPattern(src);
    kv::RasterRef copy(src.clone());
    EXPECT_EQ(copy->stride, src.stride);
    EXPECT_EQ(copy->rowBytes, src.rowBytes);
    EXPECT_EQ(copy->refCount.load(), 1);
    EXPECT_TRUE(copy->ownsBuffer);
    EXPECT_NE(copy->buffer, src.buffer);
    EXPECT_EQ(copy->bounds, src.bounds);
    EXPECT_TRUE(sameRows(src, *copy));
}

INSTANTIATE_TEST_SUITE_P(Table, RasterCopy, ::testing::ValuesIn(copyCases), CaseName());

TEST_F(MemoryTest, CopyFromItselfChangesNothing)
{
    kv::Raster r(4, 4, 1, 2);
    fillPattern(r);
    std::vector<uint8_t> before(r.buffer, r.buffer + r.byteCount());
    r.copyFrom(r);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.buffer));
}

TEST_F(MemoryTest, CopyFromRefusesDifferentGeometry)
{
    // b differs in height only; c has the same pixel dimensions but 2-byte channels, so matching
    // width and height alone is not enough.
    kv::Raster a(4, 4, 4, 1), b(4, 5, 4, 1), c(4, 4, 4, 2);
    EXPECT_THROW(a.copyFrom(b), std::invalid_argument);
    EXPECT_THROW(a.copyFrom(c), std::invalid_argument);
}

TEST_F(MemoryTest, EmptyRastersCopyAndCloneToEmpty)
{
    kv::Raster a(0, 3, 4, 1), b(0, 3, 4, 1);
    a.copyFrom(b);
    kv::RasterRef copy(a.clone());
    EXPECT_EQ(copy->buffer, nullptr);
    EXPECT_EQ(memory.allocations(), 0u);
}

TEST_F(MemoryTest, CloneThatCannotAllocateThrowsAndLeaksNothing)
{
    kv::Raster r(8, 8, 4, 1);
    // Set after r has its block, so the failure falls on the clone's request.
    memory.failOnAllocation(1);
    EXPECT_THROW(kv::RasterRef(r.clone()), std::bad_alloc);
}

} // namespace
