#include "imageviewer.h"

#include "editor/sources/imagesource.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRubberBand>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

// Time between a rendering refused for lack of memory and the next try: long enough for the
// engine to give memory back, short enough that the view catches up unnoticed.
constexpr int kRetryMilliseconds = 250;

} // namespace

ImageViewer::ImageViewer(QWidget *parent) : QWidget(parent)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kRetryMilliseconds);
    connect(&m_retryTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setMouseTracking(true);
    setBackgroundRole(QPalette::Base);
    // Nothing to show yet: disabled until a source arrives.
    setEnabled(false);
}

ImageViewer::~ImageViewer() = default;

void ImageViewer::setSource(ImageSource *source)
{
    if (m_source)
        disconnect(m_source, &ImageSource::changed, this, &ImageViewer::updateImage);
    m_source = source;
    if (m_source)
        connect(m_source, &ImageSource::changed, this, &ImageViewer::updateImage);
    takeImageSize();
    setEnabled(m_source != nullptr);
    // The old picture belongs to the old source: a new source that renders nothing must not go on
    // showing it.
    m_pixmap = QPixmap();
    m_dirty = true;
    layoutView();
}

void ImageViewer::takeImageSize()
{
    const QSize size = m_source && m_source->isValid() ? m_source->size() : QSize(0, 0);
    m_imageSize = size.isEmpty() ? QSize(0, 0) : size;
}

void ImageViewer::updateImage()
{
    // A source may gain, lose or change its image when it reports a change.
    takeImageSize();
    m_dirty = true;
    layoutView();
}

void ImageViewer::applyZoom(float zoom)
{
    if (hasImage())
        setClampedZoom(zoom);
}

void ImageViewer::setClampedZoom(float zoom)
{
    if (zoom < m_minZoom)
        zoom = m_minZoom;
    else if (zoom > m_maxZoom)
        zoom = m_maxZoom;
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    layoutView();
    emit zoomChanged();
}

void ImageViewer::zoomIn() { applyZoom(m_zoom * 1.25f); }

void ImageViewer::zoomOut()
{
    if (!hasImage())
        return;
    float z = m_zoom / 1.25f;
    if (z < m_minZoom)
        z = m_minZoom;
    const int halfWidth = (width() - 2 * m_margin.width()) / 2;
    const int halfHeight = (height() - 2 * m_margin.height()) / 2;
    const float imageWidth = float(m_imageSize.width()), imageHeight = float(m_imageSize.height());
    if (float(halfWidth) > imageWidth * z || float(halfHeight) > imageHeight * z)
        z = std::min(float(halfWidth) / imageWidth, float(halfHeight) / imageHeight);
    // The half-room limit can lie above the current zoom (reached by the wheel or a rubber band):
    // zooming out then stays where it is.
    applyZoom(std::min(z, m_zoom));
}

void ImageViewer::zoomToFit()
{
    if (!m_source || !hasImage())
        return;
    const int roomWidth = width() - qRound(m_margin.width() * 2.0);
    const int roomHeight = height() - qRound(m_margin.height() * 2.0);
    const bool moved = m_offsetX != 0.0 || m_offsetY != 0.0;
    m_offsetX = m_offsetY = 0.0;
    const float fit =
        std::min(float(roomWidth) / float(m_imageSize.width()), float(roomHeight) / float(m_imageSize.height()));
    const float before = m_zoom;
    applyZoom(fit);
    // Already at the fitting zoom but panned away: fitting still shows the image centred.
    if (m_zoom == before && moved)
        layoutView();
}

void ImageViewer::zoom100() { applyZoom(1.0f); }

void ImageViewer::zoom(float zoom) { applyZoom(zoom); }

void ImageViewer::zoom(QPoint /*viewPt*/, float zoom) { applyZoom(zoom); }

void ImageViewer::setPanMode(bool state)
{
    m_panMode = state;
    setCursor(state ? m_panCursor : QCursor());
}

void ImageViewer::setZoomRectMode(bool state)
{
    if (state == m_zoomRectMode)
        return;
    m_zoomRectMode = state;
    setCursor(state ? m_zoomRectCursor : QCursor());
    emit zoomRectModeChanged(state);
}

namespace {

// Where a scaled extent starts in the viewer's extent when centred, in whole pixels.
int centredStart(int viewerExtent, int scaledExtent) { return (viewerExtent - 1) / 2 - (scaledExtent - 1) / 2; }

} // namespace

void ImageViewer::scroll(int x, int y)
{
    if (!hasImage() || m_scaledSize.isEmpty())
        return;
    const int visibleWidth = m_visibleRect.width(), visibleHeight = m_visibleRect.height();
    const int scaledWidth = m_scaledSize.width(), scaledHeight = m_scaledSize.height();
    if (x < 0)
        x = 0;
    else if (x + visibleWidth > scaledWidth)
        x = scaledWidth - visibleWidth;
    if (y < 0)
        y = 0;
    else if (y + visibleHeight > scaledHeight)
        y = scaledHeight - visibleHeight;

    // The offset that puts the image's left edge at -x where the viewer starts, the exact inverse
    // of the placement in layoutView: the image centred in whole pixels (the halves rounded down
    // there as here), then moved by the rounded offset. Worked out from the exact halves instead,
    // an odd viewer size would leave every position, the last column with it, a pixel short.
    double offsetX = m_offsetX, offsetY = m_offsetY;
    if (x != m_visibleRect.left() - m_imageRect.left())
        offsetX = -double(x + centredStart(width(), scaledWidth)) / scaledWidth;
    if (y != m_visibleRect.top() - m_imageRect.top())
        offsetY = -double(y + centredStart(height(), scaledHeight)) / scaledHeight;
    if (std::abs(offsetX - m_offsetX) < 1e-11 && std::abs(offsetY - m_offsetY) < 1e-11)
        return;
    m_offsetX = offsetX;
    m_offsetY = offsetY;
    layoutView();
}

void ImageViewer::centerView(QPoint srcPt)
{
    if (!hasImage() || m_imageRect.isEmpty())
        return;
    m_offsetX = 0.5 - double(srcPt.x() - m_imageRect.left()) / m_imageRect.width();
    m_offsetY = 0.5 - double(srcPt.y() - m_imageRect.top()) / m_imageRect.height();
    layoutView();
}

void ImageViewer::center()
{
    m_offsetX = m_offsetY = 0.0;
    layoutView();
}

void ImageViewer::setZoomRange(float minZ, float maxZ)
{
    m_minZoom = minZ;
    m_maxZoom = maxZ;
    // Also without an image: the zoom an image arrives at lies in the range.
    setClampedZoom(m_zoom);
}

void ImageViewer::setMargin(QSize margin)
{
    if (margin == m_margin)
        return;
    m_margin = margin;
    layoutView();
}

QPointF ImageViewer::mapToImage(const QPoint &point) const
{
    if (!hasImage() || m_imageRect.isEmpty())
        return QPointF(-1.0, -1.0);
    return QPointF(double(point.x() - m_imageRect.left()) / m_imageRect.width() * m_imageSize.width(),
                   double(point.y() - m_imageRect.top()) / m_imageRect.height() * m_imageSize.height());
}

QPixmap ImageViewer::toPixmap(const QImage &image) { return QPixmap::fromImage(image); }

void ImageViewer::layoutView()
{
    const QRect oldVisible = m_visibleRect;
    QSize scaled(0, 0);
    QRect imageRect, visible, source;
    if (hasImage()) {
        const float z = m_zoom;
        scaled = QSize(int(float(m_imageSize.width()) * z + 0.5f), int(float(m_imageSize.height()) * z + 0.5f));
        // The offset is rounded to the nearest pixel; truncating toward zero would move every
        // left- or upward offset one pixel short, so the last column or row could never be
        // scrolled into view.
        const int left = centredStart(width(), scaled.width()) + int(std::floor(scaled.width() * m_offsetX + 0.5));
        const int top = centredStart(height(), scaled.height()) + int(std::floor(scaled.height() * m_offsetY + 0.5));
        imageRect = QRect(left, top, scaled.width(), scaled.height());
        visible = imageRect & rect();
        if (!visible.isEmpty()) {
            const int x = int(float(visible.left() - imageRect.left()) / z + 0.5f);
            const int y = int(float(visible.top() - imageRect.top()) / z + 0.5f);
            const int w =
                visible.width() < scaled.width() ? int(float(visible.width()) / z + 0.5f) : m_imageSize.width();
            const int h =
                visible.height() < scaled.height() ? int(float(visible.height()) / z + 0.5f) : m_imageSize.height();
            source = QRect(x, y, w, h) & QRect(QPoint(0, 0), m_imageSize);
        }
    }
    // The rendering is made at the visible size, which may change while the source rectangle
    // (rounded to image pixels) stays.
    if (source != m_sourceRect || scaled != m_scaledSize || visible.size() != oldVisible.size()) {
        m_dirty = true;
        m_sourceRect = source;
        m_scaledSize = scaled;
    }
    m_imageRect = imageRect;
    m_visibleRect = visible;
    emit viewChanged();
    update();
}

void ImageViewer::drawImage(QPainter *painter)
{
    painter->setPen(Qt::black);
    painter->setBrush(Qt::NoBrush);
    const QRect frame(QPoint(m_visibleRect.left() - 1, m_visibleRect.top() - 1), m_visibleRect.bottomRight());
    painter->drawRects(&frame, 1);
    painter->drawPixmap(m_visibleRect.topLeft(), m_pixmap);
}

void ImageViewer::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(QPalette::Base));
    // An image moved out of view shows nothing, not the last picture at a stale place.
    if (!m_source || !hasImage() || m_visibleRect.isEmpty())
        return;
    if (m_dirty) {
        // Nothing may leave a paint handler: an exception through the toolkit's paint code leaves
        // its repaint state broken, and the window (in the host, the host itself) fails later.
        try {
            const QImage image = m_source->render(m_sourceRect, m_visibleRect.size(), zoomFactor());
            if (!image.isNull()) {
                QPixmap pixmap = toPixmap(image);
                // The pixmap's memory is the window system's: a null answer is a shortage too.
                if (pixmap.isNull())
                    throw std::bad_alloc();
                m_pixmap = std::move(pixmap);
            }
            m_dirty = false;
        } catch (const std::bad_alloc &) {
            // Memory may come back (a request solved, an undo tile written): try again later and
            // show the previous picture meanwhile.
            if (!m_retryTimer.isActive())
                m_retryTimer.start();
        } catch (...) {
            // Not a shortage: retrying on a timer would fail the same way for ever. The view stays
            // dirty, so the next change or repaint tries again.
        }
    }
    if (!m_pixmap.isNull())
        drawImage(&painter);
}

void ImageViewer::resizeEvent(QResizeEvent * /*event*/) { layoutView(); }

void ImageViewer::mousePressEvent(QMouseEvent *event)
{
    if (m_scrolling) {
        event->accept();
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!m_panMode) {
        if (event->button() == Qt::LeftButton && m_zoomRectMode) {
            if (!m_rubberBand)
                m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
            m_rubberBand->setGeometry(QRect(pos, QSize()));
            m_rubberBand->show();
            m_dragStart = pos;
            m_banding = true;
            event->accept();
            return;
        }
        if (event->button() != Qt::MiddleButton) {
            event->ignore();
            return;
        }
        if (!m_cursorSaved) {
            m_savedCursor = cursor();
            m_cursorSaved = true;
        }
    }
    setCursor(m_dragCursor);
    m_dragStart = pos;
    m_dragRect = QRect(m_visibleRect.left() - m_imageRect.left(), m_visibleRect.top() - m_imageRect.top(),
                       m_visibleRect.width(), m_visibleRect.height());
    m_dragButton = event->button();
    beginScroll();
    event->accept();
}

void ImageViewer::mouseMoveEvent(QMouseEvent *event)
{
    // So that Space reaches the viewer.
    setFocus(Qt::OtherFocusReason);
    const QPoint pos = event->position().toPoint();
    if (m_scrolling && m_dragButton != Qt::NoButton) {
        scroll(m_dragRect.left() - (pos.x() - m_dragStart.x()), m_dragRect.top() - (pos.y() - m_dragStart.y()));
        event->accept();
        setCursor(m_panCursor);
    } else if (m_zoomRectMode && m_banding && event->buttons() != Qt::NoButton) {
        m_rubberBand->setGeometry(QRect(m_dragStart, pos).normalized());
        event->accept();
    } else {
        event->ignore();
    }
}

void ImageViewer::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the button that began the drag ends it: pan mode may have ended meanwhile (Space let
    // go before the button), and other buttons belong to whoever saw their press.
    if (m_scrolling && m_dragButton != Qt::NoButton && event->button() == m_dragButton) {
        if (m_panMode) {
            setCursor(m_panCursor);
        } else if (!m_spaceHeld) {
            // The slot holds the cursor from before the pan, even when Space already put it back
            // and the drag's moves showed the hand again.
            setCursor(m_savedCursor);
            m_cursorSaved = false;
        }
        m_dragButton = Qt::NoButton;
        endScroll();
        event->accept();
        return;
    }
    if (m_zoomRectMode && m_banding && event->button() == Qt::LeftButton) {
        rubberBandZoom();
        event->accept();
        return;
    }
    event->ignore();
}

void ImageViewer::rubberBandZoom()
{
    m_banding = false;
    const QRect band = m_rubberBand->geometry();
    m_rubberBand->hide();
    if (hasImage() && !m_imageRect.isEmpty()) {
        const QPointF topLeft = mapToImage(band.topLeft()), bottomRight = mapToImage(band.bottomRight());
        const int bandWidth = int(bottomRight.x() - topLeft.x()), bandHeight = int(bottomRight.y() - topLeft.y());
        // A click without extent (or a band under one image pixel) has no zoom to go to.
        if (bandWidth >= 1 && bandHeight >= 1) {
            const float factor = std::min(float(m_imageSize.width()) / float(bandWidth),
                                          float(m_imageSize.height()) / float(bandHeight));
            const float z = zoomFactor() * factor;
            m_offsetX = 0.5 - double((band.left() + band.right()) / 2 - m_imageRect.left()) / m_imageRect.width();
            m_offsetY = 0.5 - double((band.top() + band.bottom()) / 2 - m_imageRect.top()) / m_imageRect.height();
            layoutView();
            applyZoom(z);
        }
    }
    setZoomRectMode(false);
}

void ImageViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        zoomToFit();
        event->accept();
    } else {
        event->ignore();
    }
}

void ImageViewer::wheelEvent(QWheelEvent *event)
{
    if (!m_wheelEnabled) {
        event->ignore();
        return;
    }
    event->accept();
    const double z = double(m_zoom) + double(m_zoom) * event->angleDelta().y() / 120.0 / 10.0;
    applyZoom(float(z));
}

void ImageViewer::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
    if (event->key() != Qt::Key_Space)
        return;
    // Held keys repeat (on X11 as release and press pairs): only the first press counts.
    if (event->isAutoRepeat()) {
        if (m_spaceHeld)
            event->accept();
        return;
    }
    if (m_panMode)
        return;
    m_spaceHeld = true;
    m_panMode = true;
    if (!m_cursorSaved) {
        m_savedCursor = cursor();
        m_cursorSaved = true;
        setCursor(m_panCursor);
    }
    event->accept();
}

void ImageViewer::keyReleaseEvent(QKeyEvent *event)
{
    event->ignore();
    if (event->key() != Qt::Key_Space || !m_spaceHeld)
        return;
    event->accept();
    if (event->isAutoRepeat())
        return;
    m_spaceHeld = false;
    m_panMode = false;
    restoreSavedCursor();
}

void ImageViewer::restoreSavedCursor()
{
    if (!m_cursorSaved)
        return;
    setCursor(m_savedCursor);
    m_cursorSaved = false;
}
