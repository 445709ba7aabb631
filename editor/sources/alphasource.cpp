/*
 * Turns the fourth byte of each pixel its input renders into opaque grey. Requests go down to the
 * input with rectangle, size and zoom unchanged, while its changed() signal comes back up through
 * the connection made by addSource. The pointer held here and the base's input list must name the
 * same input, so both are replaced together.
 */
#include "alphasource.h"

#include <QImage>

#include <algorithm>
#include <new>

AlphaSource::AlphaSource(ImageSource *source, QObject *parent) : ImageSource(parent), m_source(source)
{
    addSource(source);
}

QSize AlphaSource::size() const { return m_source ? m_source->size() : QSize(); }

bool AlphaSource::isValid() const { return m_source && m_source->isValid(); }

void AlphaSource::setSource(ImageSource *source)
{
    if (source == m_source)
        return;
    removeSource(m_source);
    m_source = source;
    addSource(source);
    invalidate();
}

QImage AlphaSource::render(const QRect &rectangle, const QSize &size, float zoom)
{
    if (size.isEmpty())
        return QImage();
    const QImage input = m_source ? m_source->render(rectangle, size, zoom) : QImage();
    QImage result(size, QImage::Format_RGB32);
    if (result.isNull())
        throw std::bad_alloc();
    // Whatever the input does not cover (it has no image) shows as black.
    const int rows = input.isNull() ? 0 : std::min(input.height(), size.height());
    const int columns = input.isNull() ? 0 : std::min(input.width(), size.width());
    for (int y = 0; y < size.height(); ++y) {
        uint8_t *dst = result.scanLine(y);
        const uint8_t *src = y < rows ? input.constScanLine(y) : nullptr;
        for (int x = 0; x < size.width(); ++x, dst += 4) {
            // Alpha 128 becomes the bytes 128, 128, 128, 255. The column test keeps reads inside
            // an input row narrower than the requested size.
            const uint8_t a = src && x < columns ? src[4 * x + 3] : 0;
            dst[0] = a;
            dst[1] = a;
            dst[2] = a;
            dst[3] = 255;
        }
    }
    return result;
}
