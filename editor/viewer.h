#pragma once

#include "editor/imageviewer.h"

#include <QPoint>
#include <QPointF>
#include <QString>

#include <exception>

class MatteProcessor;
class Trimap;

// The zooming viewer extended for painting the trimap. The left button paints strokes with the
// current brush, the right button erases, a left click in fill mode fills a region, and the pointer
// is followed by the outline of the brush in the trimap display colours at the size it will paint,
// shown only over the visible part of the image.
// Ctrl or Shift change the brush for the next stroke; with the automatic brush (Auto Paint) the
// trimap under the pointer chooses it. Strokes go to the matting controller's paint controller in
// image pixels, fills to the matting controller.
//
// Nothing the engine raises leaves an event handler: a stroke that fails (allocation failure) is
// ended as one undo step with the user's brush restored, and paintFailed() says what happened.
// GUI thread only. The trimap and the controller are the window's and outlive the viewer.
class Viewer : public ImageViewer {
    Q_OBJECT
public:
    Viewer(Trimap *trimap, MatteProcessor *processor, QWidget *parent = nullptr);
    ~Viewer() override;

    float zoomFactor() const override;

    bool isPainting() const { return m_painting; }
    bool fillMode() const { return m_fillMode; }
    bool autoBrush() const { return m_autoBrush; }
    // The type the outline shows and a left-button stroke started where the pointer rests paints
    // with.
    int effectiveBrushType() const { return m_effectiveType; }

public slots:
    void setSource(ImageSource *source) override;
    void setBrushSize(int size);
    void setBrushType(int type);
    void setAutoBrush(bool state);
    void setFillMode(bool state);

signals:
    void fillModeChanged(bool state);
    void paintStarted();
    void paintStopped();
    // A stroke or fill could not be completed; message says what happened, for the status bar.
    void paintFailed(const QString &message);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fill(const QPoint &imagePoint);
    void leaveFillMode();
    void beginStroke(const QPointF &point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // Ends the stroke at an image point: painting off, the user's brush back, paintStopped().
    void endStroke(const QPointF &point);
    // What a stroke that failed leaves: the dabs stamped so far queued when that still works, the
    // stroke ended as above, and paintFailed().
    void abandonStroke(const QPointF &point, const QString &message);
    // The effective type at a widget point with the modifiers; without a known point the trimap's
    // own choice. Falls back to the trimap's brush type when the automatic choice cannot be made.
    void updateEffectiveType(const QPoint &widgetPoint, Qt::KeyboardModifiers modifiers);
    QPoint roundedImagePoint(const QPoint &widgetPoint) const;
    static QString failureMessage(const std::exception &error, bool filling);

    Trimap *m_trimap = nullptr;
    MatteProcessor *m_processor = nullptr;
    QPoint m_pointer{-1, -1};
    QPointF m_strokeStart{0.0, 0.0};
    bool m_painting = false;
    bool m_fillMode = false;
    bool m_autoBrush = false;
    int m_effectiveType = 0;
    int m_savedType = 0;
};
