#pragma once

#include "raster.h"

namespace kv {

// Intrusive counted handle of a heap Raster. Copying adds a holder; the last holder to go frees
// the pixels through the memory handler and then the record. Counting is atomic, but a worker
// thread never drops a last reference itself: it moves its handle into RasterMgr::release so the
// pixels are freed on the thread that purges.
class RasterRef {
public:
    RasterRef() = default;
    RasterRef(Raster *raster); // NOLINT(google-explicit-constructor): a raster pointer is a handle
    RasterRef(const RasterRef &other);
    RasterRef(RasterRef &&other) noexcept;
    ~RasterRef();

    RasterRef &operator=(const RasterRef &other);
    RasterRef &operator=(RasterRef &&other) noexcept;
    RasterRef &operator=(Raster *raster);

    Raster *get() const { return m_raster; }
    Raster *operator->() const { return m_raster; }
    Raster &operator*() const { return *m_raster; }
    bool isNull() const { return m_raster == nullptr; }
    explicit operator bool() const { return m_raster != nullptr; }

private:
    static void addRef(Raster *raster);
    static void release(Raster *raster);

    Raster *m_raster = nullptr;
};

} // namespace kv
