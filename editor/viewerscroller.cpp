/*
 * Keeps an image viewer and two scroll bars in step. Movement of a bar goes to the viewer as a
 * pair of offsets, and the viewer's viewChanged() signal comes back to updateScrollBars(), which
 * sets the bars with their signals blocked so that the exchange stops there. Pressing and
 * releasing a slider brackets the movement with beginScroll() and endScroll().
 */
#include "viewerscroller.h"

#include "imageviewer.h"

#include <QPushButton>
#include <QScrollBar>

ViewerScroller::ViewerScroller(QWidget *parent)
    : QWidget(parent), m_hBar(new QScrollBar(Qt::Horizontal, this)), m_vBar(new QScrollBar(Qt::Vertical, this)),
      m_fitButton(new QPushButton(this))
{
    m_fitButton->setToolTip(tr("Zoom to Fit"));
    m_fitButton->setStatusTip(m_fitButton->toolTip());

    connect(m_hBar, &QScrollBar::valueChanged, this, &ViewerScroller::onHScroll);
    connect(m_vBar, &QScrollBar::valueChanged, this, &ViewerScroller::onVScroll);
    connect(m_fitButton, &QPushButton::clicked, this, &ViewerScroller::onReset);
    for (QScrollBar *bar : {m_hBar, m_vBar}) {
        connect(bar, &QScrollBar::sliderPressed, this, &ViewerScroller::onSliderPressed);
        connect(bar, &QScrollBar::sliderReleased, this, &ViewerScroller::onSliderReleased);
    }
}

ViewerScroller::~ViewerScroller() = default;

// Only the connection and the parent change here: the bars wait for the next viewChanged(), and
// the viewer's position for the next resizeEvent().
void ViewerScroller::setViewer(ImageViewer *viewer)
{
    // Also keeps a repeated call with the same viewer from connecting the slot twice.
    if (m_viewer)
        disconnect(m_viewer, &ImageViewer::viewChanged, this, &ViewerScroller::updateScrollBars);
    m_viewer = viewer;
    if (!m_viewer)
        return;
    m_viewer->setParent(this);
    connect(m_viewer, &ImageViewer::viewChanged, this, &ViewerScroller::updateScrollBars);
}

QSize ViewerScroller::sizeHint() const
{
    if (!m_viewer)
        return QWidget::sizeHint();
    const QSize hint = m_viewer->sizeHint();
    return QSize(hint.width() + m_vBar->sizeHint().width(), hint.height() + m_hBar->sizeHint().height());
}

void ViewerScroller::enableScrollBars(bool state)
{
    if (!m_viewer)
        return;
    m_hBar->setEnabled(state);
    m_vBar->setEnabled(state);
    m_fitButton->setEnabled(state);
}

namespace {

// One bar from the scaled extent, the image's start and the visible part's start and extent.
void setBar(QScrollBar *bar, int scaled, int imageStart, int visibleStart, int visible)
{
    if (visible == scaled) {
        bar->setRange(0, 0);
        bar->setValue(0);
        bar->setPageStep(100);
    } else {
        // The range comes first because setValue() clamps to it. With a scaled extent of 1000, 400
        // of it visible from 0 and the image starting at -250, the range is 0 to 600, the value
        // 250 and the page step 400.
        bar->setRange(0, scaled - visible);
        bar->setValue(visibleStart - imageStart);
        bar->setPageStep(visible);
    }
}

} // namespace

void ViewerScroller::updateScrollBars()
{
    if (!m_viewer)
        return;
    // Setting the bars must not scroll the viewer back.
    const bool hBlocked = m_hBar->blockSignals(true), vBlocked = m_vBar->blockSignals(true);
    const QSize scaled = m_viewer->scaledSize();
    const QRect image = m_viewer->imageRect(), visible = m_viewer->visibleRect();
    setBar(m_hBar, scaled.width(), image.left(), visible.left(), visible.width());
    setBar(m_vBar, scaled.height(), image.top(), visible.top(), visible.height());
    // Puts back the earlier state instead of plainly unblocking, so a block set by a caller
    // survives.
    m_hBar->blockSignals(hBlocked);
    m_vBar->blockSignals(vBlocked);
}

// The viewer takes both offsets at once, so the bar that did not move supplies its current value.
void ViewerScroller::onHScroll(int value)
{
    if (m_viewer)
        m_viewer->scroll(value, m_vBar->value());
}

void ViewerScroller::onVScroll(int value)
{
    if (m_viewer)
        m_viewer->scroll(m_hBar->value(), value);
}

void ViewerScroller::onReset()
{
    if (m_viewer)
        m_viewer->zoomToFit();
}

void ViewerScroller::onSliderPressed()
{
    if (m_viewer)
        m_viewer->beginScroll();
}

void ViewerScroller::onSliderReleased()
{
    if (m_viewer)
        m_viewer->endScroll();
}

// QRect built from two points includes both, hence the -1 terms. With a width of 400 and a
// vertical bar 15 wide, the viewer gets columns 0 to 384 and the bar 385 to 399.
void ViewerScroller::resizeEvent(QResizeEvent * /*event*/)
{
    const int w = width(), h = height();
    const int c = m_hBar->sizeHint().height(), d = m_vBar->sizeHint().width();
    if (m_viewer)
        m_viewer->setGeometry(QRect(QPoint(0, 0), QPoint(w - d - 1, h - c - 1)));
    m_hBar->setGeometry(QRect(QPoint(0, h - c), QPoint(w - d - 1, h - 1)));
    m_vBar->setGeometry(QRect(QPoint(w - d, 0), QPoint(w - 1, h - c - 1)));
    m_fitButton->setGeometry(QRect(QPoint(w - d, h - c), QPoint(w - 1, h - 1)));
}
