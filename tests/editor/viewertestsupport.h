#pragma once

#include "editor/imageviewer.h"
#include "editor/sources/rastersource.h"
#include "imaging/raster.h"
#include "imaging/rasterref.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdint>
#include <new>

// Doubles and event helpers of the viewer and controls tests.
namespace viewertest {

// The pattern colour of an image pixel: blue x, green y, red x + y (all modulo 256).
inline QRgb patternPixel(int x, int y) { return qRgb((x + y) & 255, y & 255, x & 255); }

// An 8-bit raster source with the pattern above that counts the viewer's render calls and keeps
// the last arguments; while `outOfMemory` is set its rendering raises std::bad_alloc, as a view
// whose scratch memory cannot be had. A null size gives a source without a raster (not valid).
class CountingSource : public RasterSource {
public:
    explicit CountingSource(QSize size)
    {
        if (size.isEmpty())
            return;
        m_raster = new kv::Raster(size.width(), size.height(), 4, 1);
        for (int y = 0; y < size.height(); ++y) {
            uint8_t *p = m_raster->row(y);
            for (int x = 0; x < size.width(); ++x, p += 4) {
                p[0] = uint8_t(x & 255);
                p[1] = uint8_t(y & 255);
                p[2] = uint8_t((x + y) & 255);
                p[3] = 255;
            }
        }
    }
    kv::RasterRef raster() const override { return m_raster; }
    QImage render(const QRect &rectangle, const QSize &size, float zoom) override
    {
        ++renders;
        lastRect = rectangle;
        lastSize = size;
        lastZoom = zoom;
        if (outOfMemory)
            throw std::bad_alloc();
        return RasterSource::render(rectangle, size, zoom);
    }

    bool outOfMemory = false;
    int renders = 0;
    QRect lastRect;
    QSize lastSize;
    float lastZoom = 0.0f;

private:
    kv::RasterRef m_raster;
};

// A source that says it is valid but has an image of size 0.
class EmptySource : public ImageSource {
public:
    QSize size() const override { return QSize(0, 0); }
    bool isValid() const override { return true; }
    QImage render(const QRect &, const QSize &, float) override
    {
        ++renders;
        return QImage();
    }
    int renders = 0;
};

// A valid source of an image that renders nothing, as a host layer that cannot be read.
class NullRenderSource : public ImageSource {
public:
    QSize size() const override { return QSize(400, 300); }
    bool isValid() const override { return true; }
    QImage render(const QRect &, const QSize &, float) override
    {
        ++renders;
        return QImage();
    }
    int renders = 0;
};

// A viewer that counts the presses it is handed on, as the painting viewer sees them.
class ProbeViewer : public ImageViewer {
public:
    int passedPresses = 0;
    int passedReleases = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ImageViewer::mousePressEvent(event);
        if (!event->isAccepted())
            ++passedPresses;
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        ImageViewer::mouseReleaseEvent(event);
        if (!event->isAccepted())
            ++passedReleases;
    }
};

// Qt 6.4 has no wheel helper in QTest: one wheel event of the given vertical delta at a point.
inline bool sendWheel(QWidget *widget, int delta, QPoint at = QPoint(10, 10))
{
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// A Space key event; auto-repeated ones as X11 sends them while the key is held.
inline void sendSpace(QWidget *widget, QEvent::Type type, bool autoRepeat = false)
{
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(widget, &event);
}

} // namespace viewertest
