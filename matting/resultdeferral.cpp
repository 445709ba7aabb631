#include "resultdeferral.h"

#include "matting/undothread.h"
#include "services/rastermgr.h"

#include <QMutexLocker>

#include <cstring>

// Only the GUI thread drops the last reference of a deferral (the processor keeps one until the
// worker's call has run or was dropped), so the tiles may go here.
ResultDeferral::~ResultDeferral() = default;

bool ResultDeferral::add(const kv::RasterRef &tile, const kv::Rect &area,
                         const std::shared_ptr<std::atomic<bool>> &ready)
{
    QMutexLocker lock(&m_mutex);
    if (m_complete)
        return false;
    m_entries.push_back(Entry{tile, area, ready});
    return true;
}

void ResultDeferral::complete(const kv::Raster *result)
{
    QMutexLocker lock(&m_mutex);
    if (m_complete)
        return;
    m_complete = true;
    for (Entry &entry : m_entries) {
        if (result)
            copyTile(*result, entry.area, *entry.tile);
        entry.ready->store(true, std::memory_order_release);
        // The record may have been dropped meanwhile: never free its pixels on the worker.
        if (RasterMgr *releases = RasterMgr::instance())
            releases->release(std::move(entry.tile));
    }
    m_entries.clear();
    if (m_writer)
        m_writer->resultsReady();
}

bool ResultDeferral::isComplete() const
{
    QMutexLocker lock(&m_mutex);
    return m_complete;
}

void ResultDeferral::detach()
{
    QMutexLocker lock(&m_mutex);
    m_writer = nullptr;
}

void ResultDeferral::copyTile(const kv::Raster &image, const kv::Rect &area, kv::Raster &tile)
{
    if (area.width() < tile.width || area.height() < tile.height)
        std::memset(tile.data, 0, tile.byteCount());
    const size_t bytes = size_t(area.width()) * size_t(image.bytesPerPixel);
    for (int32_t j = 0; j < area.height(); ++j)
        std::memcpy(tile.row(j), image.pixel(area.left, area.top + j), bytes);
}
