#pragma once

#include "editor/sources/rastersource.h"
#include "imaging/rasterref.h"

#include <utility>

// A display source over a raster held by the caller's handle: the layer a test or benchmark loads
// into the engine or shows in a viewer.
class LayerSource : public RasterSource {
public:
    explicit LayerSource(kv::RasterRef raster) : m_raster(std::move(raster)) {}
    kv::RasterRef raster() const override { return m_raster; }

private:
    kv::RasterRef m_raster;
};
