/*
 * Turns an image into a pixmap, sending its colours through the host's monitor conversion on the
 * way. Each row is cut into pieces, copied into four-byte records, converted in place and copied
 * back; alpha is never handed to the host.
 */
#include "psdisplayservices.h"

#include "pscontext.h"

#include <algorithm>
#include <cstdint>
#include <vector>

PSDisplayServices::PSDisplayServices(PSContext *ctx) : context(ctx) {}

QPixmap PSDisplayServices::toPixmap(QImage image)
{
    const HostColorSpaceSuite1 *colorSpace = context ? context->colorSpace : nullptr;
    if (!colorSpace || !colorSpace->convert8ToMonitorRGB || image.isNull())
        return QPixmap::fromImage(image);
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Shares the pixels until the first scanLine() call detaches image. A failure in a later row
    // can therefore still show the whole picture unconverted instead of a half-converted one.
    const QImage original = image;
    const int width = image.width();
    // The suite counts records in int16: rows are converted in pieces of at most 32767 pixels.
    const int piece = std::min(width, 32767);
    std::vector<uint8_t> records(size_t(piece) * 4, 0);
    for (int y = 0; y < image.height(); ++y) {
        uint8_t *line = image.scanLine(y); // detaches from the caller's image on the first row
        // A row of 40000 pixels goes as 32767 and then 7233. A non-null image is at least 1 pixel
        // wide, so the step is never zero.
        for (int x0 = 0; x0 < width; x0 += piece) {
            const int count = std::min(piece, width - x0);
            for (int i = 0; i < count; ++i) {
                // A 32-bit pixel lies in memory as blue, green, red, alpha, so red is p[2] and
                // goes to record byte 1.
                const uint8_t *p = line + (x0 + i) * 4;
                records[size_t(i) * 4 + 1] = p[2];
                records[size_t(i) * 4 + 2] = p[1];
                records[size_t(i) * 4 + 3] = p[0];
            }
            if (colorSpace->convert8ToMonitorRGB(0, records.data(), records.data(), int16_t(count)) != kHostNoErr)
                return QPixmap::fromImage(original);
            for (int i = 0; i < count; ++i) {
                uint8_t *p = line + (x0 + i) * 4;
                p[2] = records[size_t(i) * 4 + 1];
                p[1] = records[size_t(i) * 4 + 2];
                p[0] = records[size_t(i) * 4 + 3];
            }
        }
    }
    return QPixmap::fromImage(image);
}
