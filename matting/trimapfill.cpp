/*
 * Leaves the region search to spanfill and writes the runs it reports.
 */
#include "trimapfill.h"

#include "imaging/raster.h"

#include <cstring>

TrimapFill::TrimapFill(kv::Raster &r) : raster(&r), bounds(0, 0, r.height, r.width) {}

QRect TrimapFill::fill(QPoint seed, unsigned char code)
{
    // Both run ends are inclusive, in either order: 7 to 4 writes 4 bytes from x 4.
    return spanfill::fillRegion(*raster, bounds, spans, seed, code, [this, code](int row, int from, int to) {
        const int x0 = from < to ? from : to;
        const int n = (from < to ? to - from : from - to) + 1;
        std::memset(raster->pixel(x0, row), code, size_t(n));
    });
}
