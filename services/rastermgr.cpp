#include "rastermgr.h"

#include <QMutexLocker>

#include <utility>

RasterMgr *RasterMgr::s_instance = nullptr;

RasterMgr::RasterMgr(QObject *parent) : QObject(parent) { s_instance = this; }

RasterMgr::~RasterMgr()
{
    purge();
    s_instance = nullptr;
}

RasterMgr *RasterMgr::instance() { return s_instance; }

void RasterMgr::release(kv::RasterRef &&raster)
{
    if (raster.isNull())
        return;
    QMutexLocker locker(&mutex);
    list.append(std::move(raster));
}

void RasterMgr::purge()
{
    // The lock is held while the pixels go, so a worker releasing meanwhile waits for the purge.
    QMutexLocker locker(&mutex);
    list.clear();
}
