#pragma once

#include "imaging/rasterref.h"

#include <QMutex>
#include <QObject>
#include <QVector>

// Deferred release of rasters. Worker threads never drop the last reference of a raster (that
// would free pixel memory off the GUI thread): they move their handles in with release(), and the
// GUI thread drops them all in purge(). Created by the main window as its child; one at a time.
// release() may be called from any thread; purge() and the destructor run on the GUI thread.
class RasterMgr : public QObject {
    Q_OBJECT
public:
    explicit RasterMgr(QObject *parent = nullptr);
    ~RasterMgr() override;

    static RasterMgr *instance();

    // Takes the caller's handle, so the caller is left holding nothing of this reference.
    void release(kv::RasterRef &&raster);

public slots:
    // Drops every listed reference; rasters whose last reference this was are freed here.
    void purge();

private:
    Q_DISABLE_COPY(RasterMgr)
    QVector<kv::RasterRef> list;
    QMutex mutex;
    static RasterMgr *s_instance;
};
