#pragma once

#include "editor/sources/rastersource.h"
#include "imaging/raster.h"
#include "imaging/rasterref.h"
#include "matting/matteprocessor.h"
#include "matting/processthread.h"
#include "matting/trimap.h"
#include "matting/undohandler.h"
#include "services/rastermgr.h"
#include "support/memorytest.h"
#include "synthetic/layersource.h"

#include <QCoreApplication>
#include <QRect>
#include <QTest>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// The engine as an editor window holds it, for the tests of the matting controller, its worker
// and its paint controller. A memory manager and a RasterMgr must exist (EngineTest).
namespace rig {

// The image the engine loads: a display source over a raster.
using RasterImage = LayerSource;

// A one-way gate between threads: wait() returns once open() was called.
class Latch {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

// The requests the worker took, in order, as seen from its thread.
class Requests {
public:
    void add(const ProcessRequest &request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rects.push_back(request.rect);
        m_codeSizes.emplace_back(request.codes->width, request.codes->height);
    }
    std::vector<QRect> rects() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rects;
    }
    std::vector<QSize> codeSizes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codeSizes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<QRect> m_rects;
    std::vector<QSize> m_codeSizes;
};

// The engine objects, built and destroyed in the window's order: the undo handler (optional)
// first, then the trimap and the processor, which loads the image.
struct Engine {
    explicit Engine(const kv::RasterRef &image, bool journal = true, int threads = 2) : source(image)
    {
        if (journal)
            undo = std::make_unique<UndoHandler>();
        const QSize size(image->width, image->height);
        trimap.setSource(&source);
        if (undo)
            undo->setImageSize(size);
        processor = std::make_unique<MatteProcessor>(&trimap, nullptr, threads);
        processor->setSource(&source);
    }
    ~Engine()
    {
        processor.reset();
        undo.reset();
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    kv::Raster &codes() { return *trimap.raster(); }
    kv::Raster &result() { return *processor->resultRaster(); }
    ProcessThread &worker() { return *processor->worker(); }
    // Waits for the worker, then delivers its queued signals.
    void settle()
    {
        processor->waitForWorker();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<UndoHandler> undo;
    RasterImage source;
    Trimap trimap;
    std::unique_ptr<MatteProcessor> processor;
};

inline std::vector<uint8_t> bytesOf(const kv::Raster &raster)
{
    std::vector<uint8_t> bytes;
    const size_t rowBytes = raster.packedRowBytes();
    bytes.reserve(rowBytes * size_t(raster.height));
    for (int32_t y = 0; y < raster.height; ++y)
        bytes.insert(bytes.end(), raster.row(y), raster.row(y) + rowBytes);
    return bytes;
}

// An engine's trimap and result, byte for byte: what an undo or a redo must give back.
struct State {
    std::vector<uint8_t> trimap;
    std::vector<uint8_t> result;
    bool operator==(const State &o) const { return trimap == o.trimap && result == o.result; }
};

inline State stateOf(Engine &e) { return {bytesOf(e.codes()), bytesOf(e.result())}; }

inline void fillRect(kv::Raster &codes, const QRect &rect, uint8_t code)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memset(codes.pixel(rect.left(), y), code, size_t(rect.width()));
}

// A patterned opaque 8-bit image, smooth enough for the solvers.
inline kv::RasterRef patternImage(int32_t width, int32_t height)
{
    kv::RasterRef image = new kv::Raster(width, height, 4, 1);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = image->pixel(x, y);
            p[0] = uint8_t((x * 3 + y) & 255);
            p[1] = uint8_t((x + y * 2) & 255);
            p[2] = uint8_t((x * y / 7) & 255);
            p[3] = 255;
        }
    return image;
}

// Bounded wait for queued signals; true once the predicate holds.
template <class Predicate>
bool waitFor(Predicate predicate)
{
    return QTest::qWaitFor(predicate, 120000);
}

} // namespace rig

// A fixture with the release list the worker hands its rasters to. TearDown frees what the
// engines left there before the leak check.
class EngineTest : public MemoryTest {
protected:
    void TearDown() override
    {
        releases.purge();
        MemoryTest::TearDown();
    }

    RasterMgr releases;
};
