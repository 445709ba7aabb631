/*
 * Copies a four-channel result into the host's output layer tile by tile, row by row from the top
 * left. It first checks that the raster covers the image at the host's sample size. Each tile is
 * then either written straight from the result, or read from the target layer into a scratch
 * raster, given the result's fourth channel and written from there. Spill suppression works on the
 * buffer about to be written, so in the direct case it changes `result` itself.
 */
#include "writeback.h"

#include "host/pscontext.h"
#include "imaging/raster.h"
#include "imaging/rect.h"
#include "matting/spillparameters.h"

#include <algorithm>
#include <cstring>
#include <memory>

int32_t writeBackTileSize(int32_t hostTileSize) { return hostTileSize > 0 ? hostTileSize : 256; }

HostErr writeBack(PSContext *context, kv::Raster &result, const std::function<bool()> &edgeColorEstimation,
                  const SpillParameters *spill)
{
    const int32_t rows = context->imageRows, columns = context->imageColumns;
    if (rows <= 0 || columns <= 0)
        return kHostNoErr;
    // A larger result passes and its surplus rows and columns are not written; a smaller one would
    // be read past its end.
    if (result.channels != 4 || result.width < columns || result.height < rows || result.stride != result.rowBytes
        || result.bytesPerChannel != context->bytesPerChannel)
        return kHostErrGeneric;
    const int32_t tileRows = writeBackTileSize(context->tileRows);
    const int32_t tileColumns = writeBackTileSize(context->tileColumns);
    const int32_t bytes = result.bytesPerChannel;

    // One tile raster for the whole image, only when the layer's own colours are kept. No tile is
    // larger than the image: a host may give a tile size far beyond it.
    const int32_t scratchRows = std::min(tileRows, rows), scratchColumns = std::min(tileColumns, columns);
    std::unique_ptr<kv::Raster> tile;
    // Allocating here lets a lack of memory show before the first tile has changed the layer.
    if (!edgeColorEstimation())
        tile = std::make_unique<kv::Raster>(scratchColumns, scratchRows, 4, bytes);

    // Rounded up so that a partial tile counts: 600 columns in tiles of 256 give (600 + 255) / 256
    // = 3, the last one 88 wide.
    const int32_t across = (columns + tileColumns - 1) / tileColumns;
    const int32_t down = (rows + tileRows - 1) / tileRows;
    const int32_t count = across * down;
    for (int32_t i = 0; i < count; ++i) {
        if (context->progressProc)
            context->progressProc(i, count);
        const int32_t top = (i / across) * tileRows, left = (i % across) * tileColumns;
        const int32_t bottom = std::min(top + tileRows, rows), right = std::min(left + tileColumns, columns);
        const kv::Rect rect(top, left, bottom, right);
        HostErr error = kHostNoErr;
        if (edgeColorEstimation()) {
            if (spill && spill->isActive())
                spill->apply(result, rect);
            error = context->writePixels(context, context->outputLayer, &rect, result.pixel(left, top), result.rowBytes,
                                         bytes);
        } else {
            // The answer can turn from on to off between tiles, in which case no scratch raster
            // was made before the loop.
            if (!tile)
                tile = std::make_unique<kv::Raster>(scratchColumns, scratchRows, 4, bytes);
            const int32_t size[2] = {bottom - top, right - left};
            error = context->readPixels(context, context->targetLayer, &rect, size, tile->data, tile->rowBytes, bytes);
            if (error != kHostNoErr)
                return error;
            for (int32_t y = top; y < bottom; ++y) {
                // Both pointers start at the fourth sample of a pixel and step by whole pixels: at
                // 2 bytes a sample, offset 6 and step 8. The result is addressed in image
                // coordinates, the scratch raster from its own corner.
                const uint8_t *from = result.pixel(left, y) + 3 * bytes;
                uint8_t *to = tile->pixel(0, y - top) + 3 * bytes;
                for (int32_t x = left; x < right; ++x, from += 4 * bytes, to += 4 * bytes)
                    std::memcpy(to, from, size_t(bytes));
            }
            if (spill && spill->isActive())
                spill->apply(*tile, kv::Rect(0, 0, bottom - top, right - left));
            error = context->writePixels(context, context->outputLayer, &rect, tile->data, tile->rowBytes, bytes);
        }
        if (error != kHostNoErr)
            return error;
    }
    // The host's progress display ends full, not one tile short.
    if (context->progressProc)
        context->progressProc(count, count);
    return kHostNoErr;
}
