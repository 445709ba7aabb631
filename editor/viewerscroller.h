#pragma once

#include <QWidget>

class ImageViewer;
class QPushButton;
class QScrollBar;

// Holds an image viewer with a horizontal and a vertical scroll bar and a zoom-to-fit button in
// the corner between them. The bars follow the viewer's visible area after every change of the
// view and scroll the viewer when moved; while a slider is held the viewer is in its scrolling
// state. GUI thread only; the viewer, once set, is a child of the scroller.
class ViewerScroller : public QWidget {
    Q_OBJECT
public:
    explicit ViewerScroller(QWidget *parent = nullptr);
    ~ViewerScroller() override;

    // Makes the scroller the viewer's parent and follows it; null leaves the scroller empty.
    void setViewer(ImageViewer *viewer);
    ImageViewer *viewer() const { return m_viewer; }
    QScrollBar *horizontalScrollBar() const { return m_hBar; }
    QScrollBar *verticalScrollBar() const { return m_vBar; }
    QPushButton *fitButton() const { return m_fitButton; }

    QSize sizeHint() const override;

public slots:
    void enableScrollBars(bool state);

private slots:
    void updateScrollBars();
    void onHScroll(int value);
    void onVScroll(int value);
    void onReset();
    void onSliderPressed();
    void onSliderReleased();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ImageViewer *m_viewer = nullptr;
    QScrollBar *m_hBar = nullptr;
    QScrollBar *m_vBar = nullptr;
    QPushButton *m_fitButton = nullptr;
};
