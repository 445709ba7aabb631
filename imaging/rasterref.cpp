#include "rasterref.h"

#include <utility>

namespace kv {

RasterRef::RasterRef(Raster *raster) : m_raster(raster) { addRef(m_raster); }

RasterRef::RasterRef(const RasterRef &other) : m_raster(other.m_raster) { addRef(m_raster); }

RasterRef::RasterRef(RasterRef &&other) noexcept : m_raster(std::exchange(other.m_raster, nullptr)) {}

RasterRef::~RasterRef() { release(m_raster); }

RasterRef &RasterRef::operator=(const RasterRef &other) { return *this = other.m_raster; }

RasterRef &RasterRef::operator=(RasterRef &&other) noexcept
{
    if (this != &other) {
        Raster *old = std::exchange(m_raster, std::exchange(other.m_raster, nullptr));
        release(old);
    }
    return *this;
}

RasterRef &RasterRef::operator=(Raster *raster)
{
    if (raster == m_raster)
        return *this;
    // Take the new reference before dropping the old one, so that assigning a raster that is only
    // kept alive through the old one never frees it.
    addRef(raster);
    Raster *old = std::exchange(m_raster, raster);
    release(old);
    return *this;
}

void RasterRef::addRef(Raster *raster)
{
    if (raster)
        raster->refCount.fetch_add(1, std::memory_order_relaxed);
}

void RasterRef::release(Raster *raster)
{
    if (raster && raster->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete raster;
}

} // namespace kv
