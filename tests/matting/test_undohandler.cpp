#include "matting/undohandler.h"
#include "matting/undothread.h"
#include "services/globals.h"
#include "services/productinfo.h"
#include "services/rastermgr.h"
#include "support/casename.h"
#include "support/memorytest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The pixels of both rasters, packed, for byte-for-byte comparison.
struct State {
    std::vector<uint8_t> result;
    std::vector<uint8_t> trimap;
    bool operator==(const State &o) const { return result == o.result && trimap == o.trimap; }
};

std::vector<uint8_t> bytesOf(const kv::Raster &raster)
{
    std::vector<uint8_t> bytes;
    const size_t rowBytes = raster.packedRowBytes();
    bytes.reserve(rowBytes * size_t(raster.height));
    for (int32_t y = 0; y < raster.height; ++y)
        bytes.insert(bytes.end(), raster.row(y), raster.row(y) + rowBytes);
    return bytes;
}

struct Header {
    int32_t indexInStep;
    int32_t tile;
};

// Stands in for the journal's disk: writes go to the file until the write numbered `failAt`
// (counted from 1 over all writes), which writes `shortBytes` of its block (none when negative,
// returning -1, or throwing std::bad_alloc); the disk is full from then on, and every later
// write returns -1. A write may also be held until the test lets it go. Called on the writer
// thread and, during undo and redo, on the test's thread.
class Disk {
public:
    JournalWrite function()
    {
        return [this](QFile &file, const char *data, qint64 size) -> qint64 {
            const int call = ++calls;
            if (call == holdAt) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    held = true;
                }
                condition.notify_all();
                std::unique_lock<std::mutex> lock(mutex);
                condition.wait(lock, [this] { return released; });
            }
            const int failing = failAt.load();
            if (failing > 0 && call > failing)
                return -1;
            if (call == failing && outOfMemory)
                throw std::bad_alloc();
            if (call == failing)
                return shortBytes < 0 ? -1 : file.write(data, shortBytes);
            return file.write(data, size);
        };
    }
    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return held; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        condition.notify_all();
    }

    std::atomic<int> calls{0};
    std::atomic<int> failAt{0};
    qint64 shortBytes = -1;
    bool outOfMemory = false; // the failing write throws std::bad_alloc instead
    int holdAt = 0; // set before the handler exists

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool held = false;
    bool released = false;
};

// A handler on an image of result and trimap rasters filled with a pattern, with the release
// list the writer hands its tiles to.
class UndoTest : public MemoryTest {
protected:
    void makeImage(int32_t width, int32_t height, int32_t bytesPerChannel, bool faultyDisk = false)
    {
        handler = std::make_unique<UndoHandler>(nullptr, faultyDisk ? disk.function() : JournalWrite());
        handler->setImageSize(QSize(width, height));
        result = new kv::Raster(width, height, 4, bytesPerChannel);
        trimap = new kv::Raster(width, height, 1, 1);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                for (int32_t c = 0; c < 4; ++c)
                    setSample(x, y, c, uint32_t(x * 7 + y * 13 + c * 31));
                *trimap->pixel(x, y) = uint8_t(x + 3 * y);
            }
        }
    }

    void TearDown() override
    {
        handler.reset();
        result = nullptr;
        trimap = nullptr;
        releases.purge();
        MemoryTest::TearDown();
    }

    void setSample(int32_t x, int32_t y, int32_t c, uint32_t value)
    {
        uint8_t *p = result->pixel(x, y) + c * result->bytesPerChannel;
        if (result->bytesPerChannel == 1) {
            *p = uint8_t(value);
        } else {
            const auto sample = uint16_t(value % 32769u);
            std::memcpy(p, &sample, 2);
        }
    }

    // One step as an editor makes it: the tiles under each rectangle are saved, then changed.
    void paintStep(const std::vector<QRect> &rects, uint32_t value)
    {
        handler->beginStep();
        for (const QRect &rect : rects) {
            handler->saveRect(*result, *trimap, rect);
            const QRect area = rect.intersected(QRect(0, 0, result->width, result->height));
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    for (int32_t c = 0; c < 4; ++c)
                        setSample(x, y, c, value * 17u + uint32_t(c));
                    *trimap->pixel(x, y) = uint8_t(value % 4 == 0       ? 0
                                                       : value % 4 == 1 ? 50
                                                       : value % 4 == 2 ? 128
                                                                        : 255);
                }
            }
        }
        handler->endStep();
    }

    State state() const { return State{bytesOf(*result), bytesOf(*trimap)}; }

    void undo() { handler->undo(*result, *trimap); }
    void redo() { handler->redo(*result, *trimap); }

    qint64 recordSize() const
    {
        const QSize tile = handler->tileSize();
        return 8 + qint64(tile.width()) * tile.height() * (4 * result->bytesPerChannel + 1);
    }

    QByteArray journalBytes()
    {
        handler->waitForWriter();
        QFile file(handler->journalAccessPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    std::vector<Header> headers()
    {
        const QByteArray bytes = journalBytes();
        std::vector<Header> list;
        EXPECT_EQ(bytes.size() % recordSize(), 0) << "the journal holds whole records";
        for (qint64 at = 0; at + recordSize() <= bytes.size(); at += recordSize()) {
            Header h{};
            std::memcpy(&h.indexInStep, bytes.constData() + at, 4);
            std::memcpy(&h.tile, bytes.constData() + at + 4, 4);
            list.push_back(h);
        }
        return list;
    }

    // Changes a header field of the record starting at `offset` in the journal, behind the
    // handler's back.
    void patchJournal(qint64 offset, int32_t value)
    {
        handler->waitForWriter();
        QFile file(handler->journalAccessPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(reinterpret_cast<const char *>(&value), 4), 4);
    }

    Disk disk;
    RasterMgr releases;
    std::unique_ptr<UndoHandler> handler;
    kv::RasterRef result;
    kv::RasterRef trimap;
};

// Points the temporary folder somewhere else for the length of a test.
class TempPathOverride {
public:
    explicit TempPathOverride(const QString &path)
        : saved(qgetenv("TMPDIR")), hadValue(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", path.toLocal8Bit());
    }
    ~TempPathOverride()
    {
        if (hadValue)
            qputenv("TMPDIR", saved);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray saved;
    bool hadValue;
};

// ---- The tile grid and the record layout -------------------------------------------------------

struct GridRow {
    const char *name;
    QSize image;
    QSize tile;
    int tiles;
    kv::Rect lastTile;
};

class UndoGridTest : public UndoTest, public ::testing::WithParamInterface<GridRow> {};

TEST_P(UndoGridTest, LaysOutTilesOfAtMost256Pixels)
{
    const GridRow &row = GetParam();
    UndoHandler grid;
    grid.setImageSize(row.image);
    EXPECT_EQ(grid.tileSize(), row.tile);
    EXPECT_EQ(grid.tileCount(), row.tiles);
    EXPECT_EQ(grid.tileRect(row.tiles - 1), row.lastTile);
    EXPECT_TRUE(grid.tileRect(row.tiles).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UndoGridTest,
    ::testing::Values(GridRow{"Narrow100x300", QSize(100, 300), QSize(100, 256), 2, kv::Rect(256, 0, 300, 100)},
                      GridRow{"CutOff300x300", QSize(300, 300), QSize(256, 256), 4, kv::Rect(256, 256, 300, 300)},
                      GridRow{"Exact512x256", QSize(512, 256), QSize(256, 256), 2, kv::Rect(0, 256, 256, 512)},
                      GridRow{"OnePixel", QSize(1, 1), QSize(1, 1), 1, kv::Rect(0, 0, 1, 1)},
                      GridRow{"NoWidth", QSize(0, 50), QSize(0, 50), 0, kv::Rect()}),
    CaseName());

// Fresh pixel blocks full of a pattern, as reused heap memory would be, so that bytes a record
// leaves unset show up. Installed over the fixture's manager for the length of a test.
class PoisonedMemory : public CountingMemoryManager {
public:
    void *allocate(size_t bytes) override
    {
        void *block = CountingMemoryManager::allocate(bytes);
        std::memset(block, 0xa5, bytes);
        return block;
    }
};

struct LayoutRow {
    const char *name;
    int32_t width;
    int32_t height;
    int32_t bytesPerChannel;
    int tile;
    qint64 recordSize;
    kv::Rect pixels; // the image pixels the record carries
};

class UndoLayoutTest : public UndoTest, public ::testing::WithParamInterface<LayoutRow> {
protected:
    void TearDown() override
    {
        UndoTest::TearDown();
        EXPECT_EQ(poisoned.liveBlocks(), 0u);
    }

    PoisonedMemory poisoned;
};

TEST_P(UndoLayoutTest, RecordHoldsHeaderThenResultThenTrimapTile)
{
    const LayoutRow &row = GetParam();
    makeImage(row.width, row.height, row.bytesPerChannel);
    ASSERT_EQ(handler->tileRect(row.tile), row.pixels);
    if (row.bytesPerChannel == 2) {
        // A sample whose two bytes differ shows the byte order in the file.
        setSample(row.pixels.left, row.pixels.top, 0, 0x1234u);
    }
    handler->beginStep();
    handler->saveTile(*result, *trimap, row.tile);
    handler->saveTile(*result, *trimap, row.tile);

    const QByteArray bytes = journalBytes();
    ASSERT_EQ(bytes.size(), row.recordSize) << "one record, of 8 + T x (4B + 1) bytes";
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    int32_t indexInStep = -1;
    int32_t tile = -1;
    std::memcpy(&indexInStep, data, 4);
    std::memcpy(&tile, data + 4, 4);
    EXPECT_EQ(indexInStep, 0);
    EXPECT_EQ(tile, row.tile);

    const QSize tileSize = handler->tileSize();
    const size_t resultRow = size_t(tileSize.width()) * 4 * size_t(row.bytesPerChannel);
    const uint8_t *resultBlock = data + 8;
    const uint8_t *trimapBlock = resultBlock + resultRow * size_t(tileSize.height());
    const size_t meaningful = size_t(row.pixels.width()) * 4 * size_t(row.bytesPerChannel);
    for (int32_t j = 0; j < tileSize.height(); ++j) {
        const uint8_t *saved = resultBlock + size_t(j) * resultRow;
        const uint8_t *codes = trimapBlock + size_t(j) * size_t(tileSize.width());
        const bool inside = j < row.pixels.height();
        if (inside) {
            ASSERT_EQ(std::memcmp(saved, result->pixel(row.pixels.left, row.pixels.top + j), meaningful), 0)
                << "row " << j;
            ASSERT_EQ(
                std::memcmp(codes, trimap->pixel(row.pixels.left, row.pixels.top + j), size_t(row.pixels.width())), 0)
                << "row " << j;
        }
        // Beyond the image edge the tile is zero, never stale memory.
        for (size_t i = inside ? meaningful : 0; i < resultRow; ++i)
            ASSERT_EQ(saved[i], 0) << "row " << j << " byte " << i;
        for (int32_t i = inside ? row.pixels.width() : 0; i < tileSize.width(); ++i)
            ASSERT_EQ(codes[i], 0) << "row " << j << " code " << i;
    }
    if (row.bytesPerChannel == 2) {
        EXPECT_EQ(resultBlock[0], 0x34);
        EXPECT_EQ(resultBlock[1], 0x12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, UndoLayoutTest,
    ::testing::Values(LayoutRow{"Full256Tile8Bit", 300, 300, 1, 0, 327688, kv::Rect(0, 0, 256, 256)},
                      LayoutRow{"Full256Tile16Bit", 300, 300, 2, 0, 589832, kv::Rect(0, 0, 256, 256)},
                      LayoutRow{"CutOffCorner16Bit", 300, 300, 2, 3, 589832, kv::Rect(256, 256, 300, 300)},
                      LayoutRow{"Narrow100x300Bottom", 100, 300, 1, 1, 128008, kv::Rect(256, 0, 300, 100)}),
    CaseName());

TEST_F(UndoTest, SavesEachTileOncePerStep)
{
    makeImage(100, 300, 1);
    handler->beginStep();
    handler->saveRect(*result, *trimap, QRect(0, 0, 100, 300));
    handler->saveRect(*result, *trimap, QRect(10, 250, 20, 20));
    handler->saveTileAt(*result, *trimap, QPoint(50, 280));
    // Outside the image there is no tile to save.
    handler->saveTileAt(*result, *trimap, QPoint(-1, 5));
    handler->saveTileAt(*result, *trimap, QPoint(100, 0));
    handler->saveRect(*result, *trimap, QRect(200, 0, 30, 30));
    handler->saveTile(*result, *trimap, 2);
    handler->beginStep();
    handler->saveTileAt(*result, *trimap, QPoint(50, 280));

    const std::vector<Header> list = headers();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].indexInStep, 0);
    EXPECT_EQ(list[0].tile, 0);
    EXPECT_EQ(list[1].indexInStep, 1);
    EXPECT_EQ(list[1].tile, 1);
    EXPECT_EQ(list[2].indexInStep, 0) << "a new step starts at 0";
    EXPECT_EQ(list[2].tile, 1);
}

// ---- Undo and redo -----------------------------------------------------------------------------

TEST_F(UndoTest, UndoTwoStepsThenRedoOne)
{
    makeImage(300, 300, 1);
    QSignalSpy changed(handler.get(), &UndoHandler::changed);
    const State initial = state();
    paintStep({QRect(10, 10, 50, 50)}, 1);
    const State afterFirst = state();
    paintStep({QRect(200, 200, 100, 100), QRect(0, 290, 5, 5)}, 2);
    const State afterSecond = state();
    handler->waitForWriter();
    EXPECT_TRUE(handler->canUndo());
    EXPECT_FALSE(handler->canRedo());

    const int before = changed.count();
    undo();
    EXPECT_EQ(changed.count(), before + 1) << "undo reports the change itself";
    EXPECT_TRUE(state() == afterFirst);
    EXPECT_TRUE(handler->canRedo());
    undo();
    EXPECT_TRUE(state() == initial);
    EXPECT_FALSE(handler->canUndo());
    undo(); // nothing left: no change
    EXPECT_TRUE(state() == initial);

    redo();
    EXPECT_TRUE(state() == afterFirst) << "one redo replays the first undone step only";
    EXPECT_TRUE(handler->canUndo());
    EXPECT_TRUE(handler->canRedo());
    redo();
    EXPECT_TRUE(state() == afterSecond);
    EXPECT_FALSE(handler->canRedo());
    redo();
    EXPECT_TRUE(state() == afterSecond);
}

TEST_F(UndoTest, PaintingAfterAnUndoDropsTheRedoHistory)
{
    makeImage(300, 300, 1);
    paintStep({QRect(0, 0, 300, 300)}, 1); // 4 records
    const State afterFirst = state();
    paintStep({QRect(10, 10, 5, 5)}, 2); // 1 record
    undo();
    paintStep({QRect(280, 280, 10, 10)}, 3); // 1 record
    const State afterThird = state();

    EXPECT_EQ(journalBytes().size(), 5 * recordSize());
    EXPECT_FALSE(handler->canRedo());
    EXPECT_TRUE(handler->canUndo());
    undo();
    EXPECT_TRUE(state() == afterFirst);
    redo();
    EXPECT_TRUE(state() == afterThird);
}

struct RandomRow {
    const char *name;
    int32_t width;
    int32_t height;
    int32_t bytesPerChannel;
    unsigned seed;
};

class UndoRandomTest : public UndoTest, public ::testing::WithParamInterface<RandomRow> {};

// Random steps, undos and redos checked against the list of states they must give; at the end
// undoing everything gives the first rasters byte for byte.
TEST_P(UndoRandomTest, EveryStateComesBackExactly)
{
    const RandomRow &row = GetParam();
    makeImage(row.width, row.height, row.bytesPerChannel);
    std::mt19937 random(row.seed);
    auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    std::vector<State> states{state()};
    size_t current = 0;
    for (int action = 0; action < 40; ++action) {
        const int kind = uniform(0, 9);
        if (kind < 6) {
            std::vector<QRect> rects;
            for (int n = uniform(1, 3); n > 0; --n)
                // Each rectangle reaches into the image, so every step changes something.
                rects.emplace_back(uniform(-40, row.width - 1), uniform(-40, row.height - 1), uniform(41, 300),
                                   uniform(41, 300));
            paintStep(rects, uint32_t(uniform(0, 1000)));
            states.resize(current + 1);
            states.push_back(state());
            ++current;
        } else if (kind < 8) {
            ASSERT_EQ(handler->canUndo(), current > 0);
            undo();
            if (current > 0)
                --current;
        } else {
            handler->waitForWriter();
            ASSERT_EQ(handler->canRedo(), current + 1 < states.size());
            redo();
            if (current + 1 < states.size())
                ++current;
        }
        ASSERT_TRUE(state() == states[current]) << "after action " << action;
    }
    size_t undos = 0;
    while (handler->canUndo()) {
        undo();
        ++undos;
    }
    EXPECT_EQ(undos, current);
    EXPECT_TRUE(state() == states.front());
}

INSTANTIATE_TEST_SUITE_P(Sequences, UndoRandomTest,
                         ::testing::Values(RandomRow{"EightBit", 530, 300, 1, 7u},
                                           RandomRow{"SixteenBit", 300, 520, 2, 11u},
                                           RandomRow{"SmallImage", 90, 60, 1, 3u}),
                         CaseName());

// ---- The writer thread -------------------------------------------------------------------------

TEST_F(UndoTest, UndoWaitsForTheRecordsOfTheCurrentStep)
{
    disk.holdAt = 2; // the first record's result block
    makeImage(300, 300, 1, true);
    const State initial = state();
    paintStep({QRect(0, 0, 300, 10)}, 5);
    disk.waitUntilHeld();
    std::thread letGo([this] { disk.release(); });
    undo();
    letGo.join();
    EXPECT_TRUE(state() == initial) << "undo applied the step the writer was still writing";
    EXPECT_TRUE(handler->canRedo());
}

TEST_F(UndoTest, RedoWaitsForTheRecordThatDropsTheRedoHistory)
{
    // Writes 1 to 6 are the two records, 7 and 8 the undo's rewrite of one; 9 is the header of
    // the record written after the undo.
    disk.holdAt = 9;
    makeImage(300, 300, 1, true);
    paintStep({QRect(0, 0, 10, 10)}, 1);
    const State afterFirst = state();
    paintStep({QRect(0, 0, 10, 10)}, 2);
    undo();
    paintStep({QRect(290, 290, 10, 10)}, 3);
    const State afterThird = state();
    disk.waitUntilHeld();
    std::thread letGo([this] { disk.release(); });
    redo();
    letGo.join();
    EXPECT_TRUE(state() == afterThird) << "redo replayed history that the new step drops";
    EXPECT_FALSE(handler->canRedo());
    undo();
    EXPECT_TRUE(state() == afterFirst);
}

TEST_F(UndoTest, ClearDuringAWriteWaitsForTheRecordInHandThenEmptiesTheJournal)
{
    // The writer holds the first record until the test has queued two more and clear() has
    // dropped them (their four tiles freed), so clear meets the writer mid-record.
    std::atomic<size_t> freesToWaitFor{std::numeric_limits<size_t>::max()};
    std::atomic<bool> entered{false};
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<int> writes{0};
    handler = std::make_unique<UndoHandler>(nullptr, [&](QFile &file, const char *data, qint64 size) {
        if (++writes == 1) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                entered = true;
            }
            condition.notify_all();
            while (memory.frees() < freesToWaitFor.load())
                std::this_thread::yield();
        }
        return file.write(data, size);
    });
    handler->setImageSize(QSize(600, 300));
    result = new kv::Raster(600, 300, 4, 1);
    trimap = new kv::Raster(600, 300, 1, 1);
    std::memset(result->data, 1, result->byteCount());
    std::memset(trimap->data, 2, trimap->byteCount());

    handler->beginStep();
    handler->saveTile(*result, *trimap, 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return entered.load(); });
    }
    handler->saveTile(*result, *trimap, 1);
    handler->saveTile(*result, *trimap, 2);
    QSignalSpy changed(handler.get(), &UndoHandler::changed);
    freesToWaitFor = memory.frees() + 4;
    handler->clear();

    EXPECT_EQ(writes.load(), 3) << "the record in hand is finished, the queued ones are not written";
    EXPECT_EQ(QFileInfo(handler->journalAccessPath()).size(), 0);
    EXPECT_FALSE(handler->canUndo());
    EXPECT_FALSE(handler->canRedo());
    EXPECT_GE(changed.count(), 1);
    // The step's flags went too: the tile is saved again.
    handler->saveTile(*result, *trimap, 0);
    EXPECT_EQ(headers().size(), 1u);
    handler.reset(); // before the write function's state goes
}

TEST_F(UndoTest, TilesAreFreedOnTheGuiThreadOnly)
{
    memory.recordFreeThreads();
    makeImage(1024, 600, 2);
    paintStep({QRect(0, 0, 1024, 600)}, 4); // 12 tiles
    handler->waitForWriter();
    EXPECT_EQ(memory.frees(), 0u) << "the writer dropped tiles itself";
    releases.purge();
    EXPECT_EQ(memory.frees(), 24u);
    // Records still queued when the handler goes are dropped by the destroying thread.
    paintStep({QRect(0, 0, 1024, 600)}, 5);
    handler.reset();
    releases.purge();
    for (const std::thread::id &id : memory.freeThreads())
        ASSERT_EQ(id, std::this_thread::get_id());
}

TEST_F(UndoTest, ChangedFollowsTheWriterRunningDry)
{
    makeImage(300, 300, 1);
    QSignalSpy changed(handler.get(), &UndoHandler::changed);
    paintStep({QRect(0, 0, 20, 20)}, 1);
    EXPECT_TRUE(handler->canUndo()) << "queued records count as undoable";
    EXPECT_FALSE(handler->canRedo());
    EXPECT_TRUE(changed.wait(10000));
}

// ---- Failures ----------------------------------------------------------------------------------

struct WriteFailureRow {
    const char *name;
    int failAt; // write number, three per record (header, result block, trimap block)
    qint64 shortBytes; // bytes the failing write puts on disk; -1: none, an error
};

class UndoWriteFailureTest : public UndoTest, public ::testing::WithParamInterface<WriteFailureRow> {};

// The first step is written; a write of the second step fails. No part of the journal may be
// applied afterwards, the image stays as painted, and the failure is reported.
TEST_P(UndoWriteFailureTest, StopsJournallingAndLeavesTheImage)
{
    disk.failAt = GetParam().failAt;
    disk.shortBytes = GetParam().shortBytes;
    makeImage(300, 300, 1, true);
    QSignalSpy failed(handler.get(), &UndoHandler::journalFailed);
    paintStep({QRect(0, 0, 300, 10)}, 1); // records 1, 2: writes 1 to 6
    paintStep({QRect(0, 0, 300, 300)}, 2); // records 3 to 6: writes 7 to 18
    const State painted = state();
    handler->waitForWriter();
    ASSERT_TRUE(failed.wait(10000) || failed.count() == 1);
    ASSERT_EQ(failed.count(), 1);
    const QString message = failed.front().front().toString();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(handler->journalFileName()))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("disk space"))) << message.toStdString();

    EXPECT_FALSE(handler->canUndo());
    EXPECT_FALSE(handler->canRedo());
    EXPECT_EQ(QFileInfo(handler->journalAccessPath()).size(), 0);
    undo();
    redo();
    EXPECT_TRUE(state() == painted);
    const size_t allocations = memory.allocations();
    paintStep({QRect(0, 0, 300, 300)}, 3);
    EXPECT_EQ(memory.allocations(), allocations) << "nothing is copied while journalling is off";

    // Reset starts a new history.
    disk.failAt = 0;
    handler->clear();
    const State beforeNext = state();
    paintStep({QRect(5, 5, 300, 300)}, 4);
    handler->waitForWriter();
    EXPECT_TRUE(handler->canUndo());
    undo();
    EXPECT_TRUE(state() == beforeNext);
}

INSTANTIATE_TEST_SUITE_P(Writes, UndoWriteFailureTest,
                         ::testing::Values(WriteFailureRow{"ShortHeader", 7, 4},
                                           WriteFailureRow{"ShortResultBlock", 11, 1000},
                                           WriteFailureRow{"FailedTrimapBlock", 12, -1},
                                           WriteFailureRow{"LastRecordOfTheStep", 18, 0}),
                         CaseName());

TEST_F(UndoTest, FailedWriteBackDuringUndoLeavesNoPartOfTheRecordApplied)
{
    makeImage(300, 300, 2, true);
    paintStep({QRect(0, 0, 300, 300)}, 1); // writes 1 to 12
    paintStep({QRect(0, 0, 300, 300)}, 2); // writes 13 to 24
    handler->waitForWriter();
    const State painted = state();
    // Undo rewrites each record's result block, then its trimap block: the trimap block of the
    // first record fails, after its result block went to the file.
    disk.failAt = disk.calls.load() + 2;
    QSignalSpy failed(handler.get(), &UndoHandler::journalFailed);
    undo();
    EXPECT_TRUE(state() == painted);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.front().front().toString().contains(QStringLiteral("image is unchanged")));
    EXPECT_FALSE(handler->canUndo());
    EXPECT_FALSE(handler->canRedo());
}

struct DamageRow {
    const char *name;
    int record; // which record's header to change (0-based), or -1 to cut the file
    int field; // 0 indexInStep, 1 tile
    int32_t value;
    bool viaRedo;
};

class UndoDamageTest : public UndoTest, public ::testing::WithParamInterface<DamageRow> {};

// The second step has two records. Undo reads record 2, then the damaged record 1; redo (after
// one undo) reads record 1, then the damaged record 2. The step's sound record must not be
// applied either.
TEST_P(UndoDamageTest, DamagedRecordsAreNeverApplied)
{
    const DamageRow &row = GetParam();
    makeImage(300, 300, 1);
    paintStep({QRect(0, 0, 10, 10)}, 1); // record 0
    paintStep({QRect(0, 0, 10, 10), QRect(290, 290, 10, 10)}, 2); // records 1, 2
    handler->waitForWriter();
    if (row.viaRedo)
        undo();
    const State before = state();
    if (row.record < 0) {
        QFile file(handler->journalAccessPath());
        ASSERT_TRUE(file.resize(file.size() - 100));
    } else {
        patchJournal(row.record * recordSize() + row.field * 4, row.value);
    }
    QSignalSpy failed(handler.get(), &UndoHandler::journalFailed);
    if (row.viaRedo)
        redo();
    else
        undo();
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(handler->canUndo());
    EXPECT_FALSE(handler->canRedo());
}

INSTANTIATE_TEST_SUITE_P(Journals, UndoDamageTest,
                         ::testing::Values(DamageRow{"TileOutsideTheGrid", 1, 1, 4, false},
                                           DamageRow{"NegativeTile", 1, 1, -1, false},
                                           DamageRow{"NegativeIndexInStep", 1, 0, -3, false},
                                           DamageRow{"CutInsideARecord", -1, 0, 0, false},
                                           DamageRow{"RedoTileOutsideTheGrid", 2, 1, 1000, true}),
                         CaseName());

TEST_F(UndoTest, AFailedTileCopyLeavesTheTileToBeSavedAgain)
{
    makeImage(300, 300, 1);
    handler->beginStep();
    memory.failOnAllocation(2); // the trimap tile
    EXPECT_THROW(handler->saveTile(*result, *trimap, 0), std::bad_alloc);
    handler->saveTile(*result, *trimap, 0);
    EXPECT_EQ(headers().size(), 1u);
}

TEST_F(UndoTest, RastersOfAnotherImageAreRefused)
{
    makeImage(300, 300, 1);
    kv::Raster small(200, 300, 4, 1);
    kv::Raster deep(300, 300, 4, 2);
    EXPECT_THROW(handler->saveTile(small, *trimap, 0), std::invalid_argument);
    EXPECT_THROW(handler->saveTile(*result, *result, 0), std::invalid_argument);
    paintStep({QRect(0, 0, 10, 10)}, 1);
    const State painted = state();
    EXPECT_THROW(handler->undo(deep, *trimap), std::invalid_argument) << "records of 8-bit tiles";
    EXPECT_TRUE(state() == painted);
}

// Every load sets the image size: the records of the image before cannot be applied to the new
// one, even when the two are of one size (the same image loaded again, changed since).
TEST_F(UndoTest, ALoadDropsTheHistoryWhateverItsSize)
{
    makeImage(300, 300, 1);
    QSignalSpy changed(handler.get(), &UndoHandler::changed);
    for (const QSize size : {QSize(300, 300), QSize(100, 300)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        paintStep({QRect(0, 0, 100, 300)}, 1);
        handler->waitForWriter();
        ASSERT_TRUE(handler->canUndo());
        changed.clear();
        handler->setImageSize(size);
        EXPECT_FALSE(handler->canUndo());
        EXPECT_FALSE(handler->canRedo());
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(QFileInfo(handler->journalAccessPath()).size(), 0);
        const State loaded = state();
        undo();
        EXPECT_TRUE(state() == loaded) << "an undo after the load writes nothing";
    }
}

// ---- The journal file --------------------------------------------------------------------------

// Each handler's journal is its own private file, and its name is gone from the temporary folder
// as soon as it is open: a crash or a kill leaves nothing behind.
TEST_F(UndoTest, JournalIsAPrivateFileOfEachHandlerThatLeavesNothingBehind)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const TempPathOverride tempPath(folder.path());
    const QString folderPath = QDir(folder.path()).canonicalPath();
    ASSERT_EQ(QDir(QDir::tempPath()).canonicalPath(), folderPath);
    // As inside a host that runs a toolkit application of its own: the journals keep the
    // product's name.
    struct ApplicationName {
        const QString saved = QCoreApplication::applicationName();
        ApplicationName() { QCoreApplication::setApplicationName(QStringLiteral("Host Editor")); }
        ~ApplicationName() { QCoreApplication::setApplicationName(saved); }
    } hostName;
    auto first = std::make_unique<UndoHandler>();
    auto second = std::make_unique<UndoHandler>();
    const QString firstName = first->journalFileName();
    const QString secondName = second->journalFileName();
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(UndoHandler::instance(), second.get());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "the journals' names are removed once they are open";
    for (const UndoHandler *each : {first.get(), second.get()}) {
        const QString name = each->journalFileName();
        const QFileInfo named(name);
        EXPECT_EQ(QDir(named.absolutePath()).canonicalPath(), folderPath);
        EXPECT_TRUE(named.fileName().startsWith(Globals::productInfo()->productName + QLatin1Char('.')))
            << name.toStdString();
        EXPECT_TRUE(named.fileName().endsWith(QStringLiteral(".undo"))) << name.toStdString();
        const QFileInfo info(each->journalAccessPath());
        EXPECT_TRUE(info.exists()) << "the open journal lives on";
        EXPECT_EQ(info.size(), 0) << "a journal starts empty";
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions()) << name.toStdString();
        EXPECT_TRUE(info.permissions().testFlag(QFileDevice::ReadOwner));
        EXPECT_TRUE(info.permissions().testFlag(QFileDevice::WriteOwner));
    }

    // A file that took a journal's old name is someone else's: the handler going leaves it.
    {
        QFile other(firstName);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    first.reset();
    EXPECT_TRUE(QFile::exists(firstName));
    EXPECT_EQ(UndoHandler::instance(), second.get()) << "an older handler going leaves the newer one in place";
    second.reset();
    EXPECT_FALSE(QFile::exists(secondName));
    EXPECT_EQ(UndoHandler::instance(), nullptr);
}

// The journal's writes may allocate (the file's buffer); running out of memory there stops the
// journal like a failed write, instead of ending the process on the writer's thread.
TEST_F(UndoTest, AnAllocationFailureWhileWritingStopsTheJournal)
{
    disk.failAt = 4;
    disk.outOfMemory = true;
    makeImage(300, 300, 1, true);
    QSignalSpy failed(handler.get(), &UndoHandler::journalFailed);
    paintStep({QRect(0, 0, 300, 10)}, 1); // records 1, 2: writes 1 to 6
    handler->waitForWriter();
    ASSERT_TRUE(failed.wait(10000) || failed.count() == 1);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.front().front().toString().contains(QStringLiteral("not enough memory")))
        << failed.front().front().toString().toStdString();
    EXPECT_FALSE(handler->canUndo());
    EXPECT_EQ(QFileInfo(handler->journalAccessPath()).size(), 0);
}

// A disk that fills during a block takes part of it; the rest is written again, and the message
// is the system's reason, not a count of bytes.
TEST_F(UndoTest, AShortWriteReportsTheSystemsReason)
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "no /dev/full here";
    int calls = 0;
    UndoThread writer(&full, [&calls](QFile &file, const char *data, qint64 size) -> qint64 {
        // The first write stops 128 bytes short, as a filling disk does; the device behind the
        // file says why on the next.
        return ++calls == 1 ? size - 128 : file.write(data, size);
    });
    const QByteArray block(65536, 'x');
    QString reason;
    EXPECT_FALSE(writer.writeBlock(block.constData(), block.size(), &reason));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(reason.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << reason.toStdString();
}

TEST_F(UndoTest, AJournalLeftBehindIsNeitherReadNorChanged)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const TempPathOverride tempPath(folder.path());
    // What a crashed run would leave under a fixed name: one whole record of this grid.
    const QString leftover =
        QDir(folder.path()).filePath(QCoreApplication::applicationName() + QStringLiteral(".undo"));
    QByteArray planted(327688, '\x7f');
    std::memset(planted.data(), 0, 8);
    {
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(planted), planted.size());
    }
    makeImage(300, 300, 1);
    EXPECT_NE(handler->journalFileName(), leftover);
    EXPECT_FALSE(handler->canUndo());
    EXPECT_FALSE(handler->canRedo());
    const State initial = state();
    redo();
    EXPECT_TRUE(state() == initial);
    paintStep({QRect(0, 0, 10, 10)}, 1);
    undo();
    EXPECT_TRUE(state() == initial);
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), planted);
}

TEST_F(UndoTest, AJournalThatCannotBeCreatedIsReported)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const TempPathOverride tempPath(QDir(folder.path()).filePath(QStringLiteral("missing")));
    makeImage(300, 300, 1);
    QSignalSpy failed(handler.get(), &UndoHandler::journalFailed);
    EXPECT_TRUE(handler->journalFileName().isEmpty());
    ASSERT_TRUE(failed.wait(10000)) << "reported once the event loop runs";
    EXPECT_TRUE(failed.front().front().toString().contains(QStringLiteral("could not be created")));
    const size_t allocations = memory.allocations();
    paintStep({QRect(0, 0, 300, 300)}, 1);
    EXPECT_EQ(memory.allocations(), allocations);
    const State painted = state();
    EXPECT_FALSE(handler->canUndo());
    undo();
    handler->clear();
    EXPECT_FALSE(handler->canUndo());
    EXPECT_TRUE(state() == painted);
}

// Without a release list (an editor window torn down in another order) the writer frees the tiles
// it has written itself instead of handing them to nobody.
using UndoWithoutReleases = MemoryTest;

TEST_F(UndoWithoutReleases, TheWriterFreesWrittenTilesItself)
{
    ASSERT_EQ(RasterMgr::instance(), nullptr);
    {
        UndoHandler handler;
        handler.setImageSize(QSize(300, 300));
        kv::Raster result(300, 300, 4, 1), codes(300, 300, 1, 1);
        std::memset(result.buffer, 7, result.byteCount());
        std::memset(codes.buffer, 128, codes.byteCount());
        handler.beginStep();
        handler.saveRect(result, codes, QRect(0, 0, 300, 300));
        handler.endStep();
        handler.waitForWriter();
        EXPECT_TRUE(handler.canUndo());
        std::memset(codes.buffer, 255, codes.byteCount());
        handler.undo(result, codes);
        EXPECT_EQ(codes.pixel(299, 299)[0], 128);
    }
    EXPECT_EQ(memory.liveBlocks(), 0u);
}

} // namespace
