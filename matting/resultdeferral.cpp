#include "resultdeferral.h"

#include "matting/undothread.h"
#include "services/rastermgr.h"

#include <QMutexLocker>

#include <cstddef>
#include <cstring>
#include <utility>

// Only the GUI thread drops the last reference of a deferral (the processor keeps one until the
// worker's call has run or was dropped).
ResultDeferral::~ResultDeferral() = default;

bool ResultDeferral::defer(UndoRecord record, const kv::Rect &area, QSize tileSize, int32_t bytesPerChannel)
{
    QMutexLocker lock(&m_mutex);
    if (m_complete || !m_writer)
        return false;
    record.resultTile = nullptr;
    record.resultBytes = qint64(tileSize.width()) * qint64(tileSize.height()) * qint64(4 * bytesPerChannel);
    record.resultAt = std::make_shared<std::atomic<qint64>>(-1);
    // Room first: once queued, the record must find its entry.
    m_entries.reserve(m_entries.size() + 1);
    Entry entry{area, tileSize, bytesPerChannel, record.resultAt};
    // Queued under the lock, so that no completion can queue its patch ahead of the record.
    m_writer->enqueue(record);
    m_entries.push_back(std::move(entry));
    return true;
}

void ResultDeferral::copyOut(const kv::Raster &result, const Entry &entry)
{
    UndoRecord patch;
    try {
        patch.resultTile = new kv::Raster(entry.tileSize.width(), entry.tileSize.height(), 4, entry.bytesPerChannel);
        copyTile(result, entry.area, *patch.resultTile);
        patch.resultAt = entry.resultAt;
        m_writer->enqueuePatch(patch);
    } catch (...) {
        m_writer->resultsLost();
    }
    // The writer holds the tile now; when it could not take it, this is the last reference and
    // must not be freed on the worker.
    try {
        if (RasterMgr *releases = RasterMgr::instance())
            releases->release(std::move(patch.resultTile));
    } catch (...) {
    }
}

void ResultDeferral::completeArea(const kv::Raster *result, const kv::Rect &area)
{
    QMutexLocker lock(&m_mutex);
    if (m_complete || !result || !m_writer)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].area.intersected(area).isEmpty())
            m_entries[kept++] = std::move(m_entries[i]);
        else
            copyOut(*result, m_entries[i]);
    }
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(kept), m_entries.end());
}

void ResultDeferral::complete(const kv::Raster *result)
{
    QMutexLocker lock(&m_mutex);
    if (m_complete)
        return;
    m_complete = true;
    if (result && m_writer)
        for (const Entry &entry : m_entries)
            copyOut(*result, entry);
    m_entries.clear();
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
