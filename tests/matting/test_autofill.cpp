#include "fillreference.h"

#include "editor/sources/imagesource.h"
#include "imaging/raster.h"
#include "matting/trimap.h"
#include "support/casename.h"
#include "support/memorytest.h"
#include "synthetic/sizesource.h"

#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fillref::Grid;

// A trimap holding the given codes.
class AutoFillTest : public MemoryTest {
protected:
    void load(const Grid &codes)
    {
        image.emplace(QSize(codes.width, codes.height));
        trimap->setSource(&*image);
        fillref::copyInto(codes, *trimap->raster());
    }
    void TearDown() override
    {
        trimap.reset();
        MemoryTest::TearDown();
    }
    Grid codes() const { return fillref::gridOf(*trimap->raster()); }

    std::optional<SizeSource> image;
    std::optional<Trimap> trimap{std::in_place};
};

TEST_F(AutoFillTest, SkipsARegionThatTiesAndFillsTheRegionsAfterIt)
{
    // The hole at the top left votes foreground all round. The strip in column 7 sees foreground
    // above and to its left, background below and to its right: three votes each, undecided, so
    // it stays unpainted. The holes after it in raster order are filled all the same, the one in
    // the background even on the strip's rows.
    load(fillref::gridOf({
        "FFFFFFFFBBBB",
        "F..FFFF.BB.B",
        "F..FFFF.BBBB",
        "FFFFFFF.BBBB",
        "FFFFFFFBBBBB",
        "BBBBBBBBB..B",
        "BBBBBBBBBBBB",
    }));
    QSignalSpy changed(&*trimap, &Trimap::changed);
    EXPECT_EQ(trimap->autoFill(), 1u);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(codes()
                == fillref::gridOf({
                    "FFFFFFFFBBBB",
                    "FFFFFFF.BBBB",
                    "FFFFFFF.BBBB",
                    "FFFFFFF.BBBB",
                    "FFFFFFFBBBBB",
                    "BBBBBBBBBBBB",
                    "BBBBBBBBBBBB",
                }));
}

TEST_F(AutoFillTest, ACompleteTrimapIsLeftAloneAndStillSignals)
{
    const Grid complete = fillref::gridOf({"FFB", "UBF"});
    load(complete);
    QSignalSpy changed(&*trimap, &Trimap::changed);
    trimap->autoFill();
    EXPECT_TRUE(codes() == complete);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(AutoFillTest, WithoutASourceOnlySignals)
{
    QSignalSpy changed(&*trimap, &Trimap::changed);
    trimap->autoFill();
    EXPECT_EQ(changed.count(), 1);
}

// The worker copies the codes under lock(); the automatic fill holds the same mutex, so the race
// detector sees the worker's copies ordered against the fill's writes by that mutex alone: the
// copy after the fill learns that the fill is over through a relaxed flag, which orders nothing.
TEST_F(AutoFillTest, HoldsTheMutexAgainstTheWorkersCopy)
{
    const int width = 64;
    const int height = 48;
    // Foreground with unpainted holes, all of which the fill paints.
    load(fillref::gridOf(fillref::noise(width, height, "FFFFFFFF.", 3)));
    std::mutex mutex;
    std::condition_variable condition;
    bool copied = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::vector<uint8_t> copy(size_t(width * height));
        bool first = true;
        for (bool last = false; !last;) {
            last = done.load(std::memory_order_relaxed);
            kv::Raster *raster = trimap->lock();
            // A copy of a run-time length goes through the library call the detector watches
            // (a short one of fixed length is compiled inline, out of its sight).
            for (int y = 0; y < raster->height; ++y)
                std::memcpy(copy.data() + y * width, raster->row(y), size_t(raster->width));
            trimap->unlock();
            if (first) {
                first = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    copied = true;
                }
                condition.notify_all();
            }
            std::this_thread::yield();
        }
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return copied; });
    }
    trimap->autoFill();
    done.store(true, std::memory_order_relaxed);
    worker.join();
    EXPECT_TRUE(trimap->isComplete());
}

// ---- The same result as searching from the top again after every region ----

struct RandomCase {
    std::string name;
    int width;
    int height;
    std::string alphabet;
    unsigned seed;
};

class AutoFillRandom : public AutoFillTest, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(AutoFillRandom, MatchesTheFillThatSearchesFromTheTop)
{
    const RandomCase &c = GetParam();
    int rounds = 0;
    int roundsThatFilled = 0;
    int roundsWithTies = 0; // that also filled a region
    for (unsigned round = 0; round < 20; ++round, ++rounds) {
        SCOPED_TRACE(round);
        const Grid before = fillref::gridOf(fillref::noise(c.width, c.height, c.alphabet, c.seed + round));
        Grid expected = before;
        kv::Raster scratch(c.width, c.height, 1, 1);
        const size_t undecided = fillref::autoFill(expected, scratch);
        load(before);
        EXPECT_EQ(trimap->autoFill(), undecided);
        ASSERT_TRUE(codes() == expected);
        roundsThatFilled += !(expected == before);
        roundsWithTies += undecided > 0 && !(expected == before);
    }
    EXPECT_GT(roundsThatFilled, 0) << "of " << rounds << " rounds: the table should make the fill work";
    EXPECT_GT(roundsWithTies, 0) << "of " << rounds << " rounds: the table should make regions tie";
}

INSTANTIATE_TEST_SUITE_P(Trimaps, AutoFillRandom,
                         ::testing::Values(RandomCase{"ManySmallHoles", 40, 30, ".FFB", 100},
                                           RandomCase{"EvenNoise", 33, 21, ".FB", 200},
                                           RandomCase{"MostlyUnpainted", 50, 40, "........FFB", 300},
                                           RandomCase{"ForegroundMajority", 37, 25, "..FFFB", 400},
                                           RandomCase{"TwoRows", 80, 2, "..FB", 500},
                                           RandomCase{"OneColumn", 1, 80, "..FB", 600}),
                         CaseName());

} // namespace
