#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;
class ViewerScroller;

// A zoom bar above a viewer scroller: centred tool buttons for 100 %, zoom in, zoom out, zoom to
// fit, zoom region and pan, around a read-only field showing the zoom in per cent. The buttons
// drive the viewer the scroller holds when the controls are built; the field and the enabled
// states follow its zoom, and the zoom-region button follows its zoom-rectangle mode. GUI thread
// only; the scroller becomes a child of the controls.
class ViewerControls : public QWidget {
    Q_OBJECT
public:
    explicit ViewerControls(ViewerScroller *scroller, QWidget *parent = nullptr);
    ~ViewerControls() override;

    ViewerScroller *scroller() const { return m_scroller; }
    QToolButton *zoom100Button() const { return m_zoom100Button; }
    QToolButton *zoomInButton() const { return m_zoomInButton; }
    QLineEdit *zoomField() const { return m_zoomField; }
    QToolButton *zoomOutButton() const { return m_zoomOutButton; }
    QToolButton *fitButton() const { return m_fitButton; }
    QToolButton *zoomRegionButton() const { return m_zoomRegionButton; }
    QToolButton *panButton() const { return m_panButton; }

protected slots:
    void updateZoom();

private:
    ViewerScroller *m_scroller = nullptr;
    QToolButton *m_zoom100Button = nullptr;
    QToolButton *m_zoomInButton = nullptr;
    QLineEdit *m_zoomField = nullptr;
    QToolButton *m_zoomOutButton = nullptr;
    QToolButton *m_fitButton = nullptr;
    QToolButton *m_zoomRegionButton = nullptr;
    QToolButton *m_panButton = nullptr;
};
