#pragma once

#include "host/records/hostrecords.h"

#include <functional>

struct PSContext;
class SpillParameters;
namespace kv {
class Raster;
}

// Writes an accepted result into the host's output layer, tile by tile in the host's tile size
// (counts rounded up; a tile size the host gives as zero or negative counts as 256), reporting
// progress to the host before each tile and once more, n of n, when all are written. With edge
// colour estimation on, the layer takes the result's colours (the estimated foreground) straight
// from the result raster; with it off the layer keeps its own colours, read tile by tile into one
// reused tile raster, and only the alpha comes from the result. Spill suppression, when active,
// changes the written colours. The alpha goes to the layer's transparency or the document's layer
// mask (the pixel callbacks decide).
//
// `edgeColorEstimation` is asked again for every tile. Returns kHostNoErr once every tile is
// written; the first failed host read or write stops the write-back and is returned (never
// kHostNoErr), with the tiles written so far left in the layer for the host to keep or roll back.
// Allocation failures raise std::bad_alloc. Host thread only.
HostErr writeBack(PSContext *context, kv::Raster &result, const std::function<bool()> &edgeColorEstimation,
                  const SpillParameters *spill);

// The tile size used for a host's tile size: the host's when positive, else 256.
int32_t writeBackTileSize(int32_t hostTileSize);
