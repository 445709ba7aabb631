#include "editor/viewer.h"

#include "editor/brushoutline.h"
#include "matting/matteprocessor.h"
#include "matting/paintcontroller.h"
#include "matting/trimap.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <exception>
#include <new>

namespace {

const QPoint noPointer(-1, -1);

bool hasRim(int type)
{
    return type == Trimap::kBrush_FgBgUnknown || type == Trimap::kBrush_FgUnknown || type == Trimap::kBrush_BgUnknown;
}

} // namespace

Viewer::Viewer(Trimap *trimap, MatteProcessor *processor, QWidget *parent)
    : ImageViewer(parent), m_trimap(trimap), m_processor(processor)
{
    setPanCursor(QCursor(Qt::OpenHandCursor));
    setSizeHint(QSize(1050, 800));
    m_trimap->setBrushSize(20);
    setPanMode(false);
    // Before any pointer or key event: the trimap's own brush (a press computes it again anyway).
    m_effectiveType = m_trimap->brushType();
    m_savedType = m_effectiveType;
}

Viewer::~Viewer() = default;

float Viewer::zoomFactor() const { return ImageViewer::zoomFactor(); }

void Viewer::setSource(ImageSource *source) { ImageViewer::setSource(source); }

void Viewer::setBrushSize(int size)
{
    size = std::clamp(size, 1, Trimap::maxBrushSize());
    // Compared with the size as set: a rimmed brush shows at least 10, and a request of 10 over a
    // smaller size must still reach the brushes without a rim.
    if (float(size) == m_trimap->requestedBrushSize())
        return;
    m_trimap->setBrushSize(size);
    updateEffectiveType(m_pointer, QGuiApplication::keyboardModifiers());
    update();
}

void Viewer::setBrushType(int type)
{
    if (type == Trimap::kBrush_Unknown && m_fillMode)
        leaveFillMode();
    m_autoBrush = false;
    m_trimap->setBrushType(static_cast<Trimap::BrushType>(type));
    updateEffectiveType(m_pointer, QGuiApplication::keyboardModifiers());
    update();
}

void Viewer::setAutoBrush(bool state)
{
    // The automatic choice starts from the split brush. Turned off, the trimap's brush stands until
    // another is chosen (which the window does next: choosing a brush is what ends Auto Paint).
    if (state)
        m_trimap->setBrushType(Trimap::kBrush_FgBgUnknown);
    m_autoBrush = state;
    updateEffectiveType(m_pointer, QGuiApplication::keyboardModifiers());
    update();
}

void Viewer::setFillMode(bool state)
{
    if (state == m_fillMode)
        return;
    m_fillMode = state;
    setCursor(state ? Qt::CrossCursor : Qt::ArrowCursor);
    emit fillModeChanged(state);
    update();
}

void Viewer::leaveFillMode() { setFillMode(false); }

void Viewer::fill(const QPoint &imagePoint)
{
    int value = 0;
    switch (m_trimap->brushType()) {
    case Trimap::kBrush_FgBgUnknown: {
        const kv::RasterRef codes = m_trimap->raster();
        value = codes ? Trimap::guessFillValue(*codes, imagePoint.x(), imagePoint.y()) : 0;
        if (value == kTrimap_Missing) {
            // Undecided: nothing changes and fill mode stays on for another click.
            QApplication::beep();
            return;
        }
        break;
    }
    case Trimap::kBrush_FgUnknown:
    case Trimap::kBrush_Foreground:
        value = kTrimap_Foreground;
        break;
    case Trimap::kBrush_BgUnknown:
    case Trimap::kBrush_Background:
        value = kTrimap_Background;
        break;
    default:
        // The touch-up brush and the eraser clear the region to unassigned.
        value = kTrimap_Missing;
        break;
    }
    m_processor->fill(imagePoint, value);
    if (m_fillMode)
        leaveFillMode();
}

QPoint Viewer::roundedImagePoint(const QPoint &widgetPoint) const
{
    const QPointF p = mapToImage(widgetPoint);
    return QPoint(qRound(p.x()), qRound(p.y()));
}

void Viewer::updateEffectiveType(const QPoint &widgetPoint, Qt::KeyboardModifiers modifiers)
{
    const QPoint at = widgetPoint == noPointer ? noPointer : roundedImagePoint(widgetPoint);
    try {
        m_effectiveType = ::effectiveBrushType(*m_trimap, m_autoBrush, at, modifiers);
    } catch (const std::exception &) {
        // The automatic choice renders the brush mask; without memory for it the trimap's own type
        // stands. A stroke with it needs the same mask and reports the failure.
        m_effectiveType = m_trimap->brushType();
    }
}

QString Viewer::failureMessage(const std::exception &error, bool filling)
{
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return filling ? tr("Not enough memory to fill the region. Undo it or free memory, then try again.")
                       : tr("Not enough memory to go on painting: the stroke was ended. Undo it or free memory, "
                            "then paint again.");
    return filling ? tr("The region could not be filled: %1").arg(QString::fromLocal8Bit(error.what()))
                   : tr("Painting stopped: %1").arg(QString::fromLocal8Bit(error.what()));
}

void Viewer::beginStroke(const QPointF &point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    m_strokeStart = point;
    m_savedType = m_trimap->brushType();
    int type = Trimap::kBrush_Eraser;
    if (button == Qt::LeftButton) {
        // From the press itself: the brush or the keys may have changed since the last move.
        updateEffectiveType(m_pointer, modifiers);
        type = m_effectiveType;
    }
    m_trimap->setBrushType(static_cast<Trimap::BrushType>(type));
    m_painting = true;
    try {
        m_processor->paintController()->beginStroke(m_strokeStart);
    } catch (const std::exception &error) {
        // The undo step is open and the first dab may be stamped: end the stroke like any other.
        emit paintStarted();
        abandonStroke(point, failureMessage(error, false));
        return;
    }
    emit paintStarted();
}

void Viewer::endStroke(const QPointF &point)
{
    try {
        m_processor->paintController()->endStroke(point);
    } catch (const std::exception &error) {
        abandonStroke(point, failureMessage(error, false));
        return;
    }
    m_painting = false;
    m_trimap->setBrushType(static_cast<Trimap::BrushType>(m_savedType));
    emit paintStopped();
}

void Viewer::abandonStroke(const QPointF &point, const QString &message)
{
    // Every dab stamped so far had its undo tiles saved first, so the step undoes cleanly. Ending
    // the stroke once more queues the stamped dabs whose batch failed, so the matte follows what
    // the trimap shows; when even that fails, the next stroke over the area solves it.
    try {
        m_processor->paintController()->endStroke(point);
    } catch (const std::exception &) {
    }
    m_painting = false;
    m_trimap->setBrushType(static_cast<Trimap::BrushType>(m_savedType));
    emit paintStopped();
    emit paintFailed(message);
}

void Viewer::mousePressEvent(QMouseEvent *event)
{
    ImageViewer::mousePressEvent(event);
    if (event->isAccepted() || m_painting)
        return;
    const QPoint position = event->position().toPoint();
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton && m_fillMode) {
        event->accept();
        try {
            fill(roundedImagePoint(position));
        } catch (const std::exception &error) {
            // What was filled before the failure is in the step; show it and keep fill mode on.
            m_trimap->invalidate();
            emit paintFailed(failureMessage(error, true));
        }
        return;
    }
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    event->accept();
    m_pointer = position;
    beginStroke(mapToImage(position), button, event->modifiers());
}

void Viewer::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    m_pointer = position;
    ImageViewer::mouseMoveEvent(event);
    if (event->isAccepted()) {
        update();
        return;
    }
    const QPointF p = mapToImage(position);
    PaintController *painter = m_processor->paintController();
    painter->updateBrushAngle(p);
    if (m_painting) {
        try {
            painter->moveStroke(p);
        } catch (const std::exception &error) {
            abandonStroke(p, failureMessage(error, false));
        }
    } else {
        updateEffectiveType(position, event->modifiers());
    }
    update();
}

void Viewer::mouseReleaseEvent(QMouseEvent *event)
{
    ImageViewer::mouseReleaseEvent(event);
    if (event->isAccepted() || !m_painting)
        return;
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    event->accept();
    endStroke(mapToImage(event->position().toPoint()));
    update();
}

void Viewer::leaveEvent(QEvent *event)
{
    ImageViewer::leaveEvent(event);
    if (m_painting)
        endStroke(mapToImage(m_pointer));
    m_pointer = noPointer;
    update();
}

void Viewer::keyPressEvent(QKeyEvent *event)
{
    ImageViewer::keyPressEvent(event);
    if (m_painting || !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        return;
    updateEffectiveType(m_pointer, event->modifiers());
    update();
}

void Viewer::keyReleaseEvent(QKeyEvent *event)
{
    ImageViewer::keyReleaseEvent(event);
    if (m_painting)
        return;
    updateEffectiveType(m_pointer, event->modifiers());
    update();
}

void Viewer::paintEvent(QPaintEvent *event)
{
    ImageViewer::paintEvent(event);
    if (zoomRectMode() || m_pointer == noPointer || m_painting)
        return;
    // The size the stroke will paint with: the rim's minimum only for the brushes that have one,
    // whichever brush the trimap holds between strokes.
    const float size = m_trimap->requestedBrushSize();
    const float diameter = (hasRim(m_effectiveType) ? std::max(size, 10.0f) : size) * zoomFactor();
    // Only where the image is: a brush paints nothing beyond it, and after a zoom change (1:1
    // above all) the pointer may rest over the empty room around the image.
    if (visibleRect().isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRect(visibleRect());
    drawBrushOutline(painter, QPointF(m_pointer), diameter, m_effectiveType, m_trimap->brushAngle());
}
