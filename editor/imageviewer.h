#pragma once

#include "editor/sources/imagesource.h"

#include <QCursor>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

class QImage;
class QPainter;
class QRubberBand;

// The widget that shows one display source zoomed and panned. The image is kept centred on a
// point given as a fraction of the scaled image; the source is asked for exactly the part of the
// image that is visible, at the size it occupies on screen, and the result is kept as a pixmap
// until the visible part, the zoom or the source changes. Zoom steps, zoom to fit, 100 %, the
// wheel and a rubber band change the zoom; the middle button, any button in pan mode, or any
// button while Space is held pan the view. Without a source, or with one that has no image, the
// viewer paints its background and every zoom, pan and mapping does nothing. GUI thread only; the
// source is not owned. The painting viewer derives from it; the scroller and the zoom bar drive it
// through its slots and follow its signals.
//
// A rendering that throws (the memory for a view's scratch rasters cannot be had) never leaves the
// paint handler: the previous picture stays on screen, the view stays dirty and a repaint is tried
// again a little later, so the view catches up by itself once memory is back.
class ImageViewer : public QWidget {
    Q_OBJECT
public:
    explicit ImageViewer(QWidget *parent = nullptr);
    ~ImageViewer() override;

    virtual float zoomFactor() const { return m_zoom; }
    virtual float minZoom() const { return m_minZoom; }
    virtual float maxZoom() const { return m_maxZoom; }
    // A drag or a scroll-bar slider moves the view: presses are swallowed meanwhile.
    virtual void beginScroll() { m_scrolling = true; }
    virtual void endScroll() { m_scrolling = false; }

    QSize sizeHint() const override { return m_sizeHint; }
    void setSizeHint(const QSize &size) { m_sizeHint = size; }
    void setPanCursor(const QCursor &cursor) { m_panCursor = cursor; }

    // Widget point to image coordinates, without rounding. With no image on screen (no source or
    // an empty image rectangle) the answer is (-1, -1), outside any image.
    QPointF mapToImage(const QPoint &point) const;

    const QRect &imageRect() const { return m_imageRect; }
    const QRect &visibleRect() const { return m_visibleRect; }
    const QSize &scaledSize() const { return m_scaledSize; }
    const QRect &sourceRect() const { return m_sourceRect; }
    const ImageSource *source() const { return m_source; }
    bool panMode() const { return m_panMode; }
    bool zoomRectMode() const { return m_zoomRectMode; }
    bool isScrolling() const { return m_scrolling; }
    // The picture on screen is behind the source (a change not rendered yet, or a failed rendering
    // waiting for its retry).
    bool needsRendering() const { return m_dirty; }

public slots:
    // Shows the source (null shows nothing). The zoom and the centre are kept; the picture of the
    // previous source is dropped.
    virtual void setSource(ImageSource *source);
    void zoomIn();
    // One step out, never to where the image would cover less than half of the room, and never
    // in.
    void zoomOut();
    void zoomToFit();
    void zoom100();
    void zoom(float zoom);
    void zoom(QPoint viewPt, float zoom);
    void setPanMode(bool state);
    void setZoomRectMode(bool state);
    // Puts the top-left of the visible area at (x, y) inside the scaled image, clamped to it.
    void scroll(int x, int y);
    // Centres the view on a widget point.
    void centerView(QPoint srcPt);
    void center();
    void setZoomRange(float minZ, float maxZ);
    void enableWheel(bool state) { m_wheelEnabled = state; }
    void setMargin(QSize margin);

signals:
    void viewChanged();
    void zoomChanged();
    void zoomRectModeChanged(bool state);

protected slots:
    void updateImage();

protected:
    virtual QPixmap toPixmap(const QImage &image);
    virtual void layoutView();
    virtual void drawImage(QPainter *painter);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    // Whether there is an image to zoom and map: a valid source of a non-empty size.
    bool hasImage() const { return m_source && !m_imageSize.isEmpty(); }
    const QSize &imageSize() const { return m_imageSize; }

private:
    // The common last step of the zoom slots: with an image, setClampedZoom.
    void applyZoom(float zoom);
    // Clamps to the zoom range, and applies when that changes the zoom.
    void setClampedZoom(float zoom);
    void takeImageSize();
    void rubberBandZoom();
    void restoreSavedCursor();

    QSize m_sizeHint{1000, 800};
    // Not owned; a source destroyed while shown leaves the viewer with nothing to show rather than
    // a dangling pointer.
    QPointer<ImageSource> m_source;
    QSize m_margin{10, 10};
    float m_minZoom = 0.1f;
    float m_maxZoom = 10.0f;
    float m_zoom = 1.0f;
    QSize m_imageSize{0, 0};
    QSize m_scaledSize{0, 0};
    QRect m_sourceRect;
    QRect m_imageRect;
    QRect m_visibleRect;
    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
    QPixmap m_pixmap;
    bool m_dirty = false;
    // Single shot: one repaint a while after a rendering failed for lack of memory, never a loop of
    // immediate retries.
    QTimer m_retryTimer;
    bool m_scrolling = false;
    bool m_panMode = false;
    bool m_zoomRectMode = false;
    bool m_spaceHeld = false;
    bool m_cursorSaved = false;
    bool m_wheelEnabled = true;
    QPoint m_dragStart{0, 0};
    QRect m_dragRect;
    // The button whose press began the drag; its release ends it, whatever the pan mode by then.
    Qt::MouseButton m_dragButton = Qt::NoButton;
    // A rubber band is being drawn (a left press in zoom-rectangle mode).
    bool m_banding = false;
    QCursor m_panCursor{Qt::OpenHandCursor};
    QCursor m_dragCursor{Qt::ClosedHandCursor};
    QCursor m_savedCursor;
    QCursor m_zoomRectCursor{Qt::CrossCursor};
    QRubberBand *m_rubberBand = nullptr;
};
