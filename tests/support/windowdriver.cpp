/*
 * Turns requests in image coordinates or help topics into Qt mouse, key and action events on an
 * editor window. Strokes and clicks first go through viewerPoint, which gives (-1, -1) for a point
 * that is not on screen. Modal dialogs block their caller, so they are dealt with by timers
 * parented to the window, which fire inside the dialog's own event loop. Those timers share the
 * count of waiting answers with the driver, and the watcher for unexpected dialogs holds back
 * while that count is above zero.
 */
#include "support/windowdriver.h"

#include "editor/mainwindow.h"
#include "editor/viewer.h"
#include "matting/matteprocessor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

WindowDriver::WindowDriver(MainWindow *window) : m_window(window) {}

QWidget *WindowDriver::viewerWidget() const { return m_window->viewer(); }

QPoint WindowDriver::viewerPoint(const QPointF &imagePoint) const
{
    const Viewer *viewer = m_window->viewer();
    const QRect &shown = viewer->imageRect();
    const QSize image = m_window->processor()->imageSize();
    // Without this the divisions by the image size below could divide by zero.
    if (image.isEmpty() || shown.isEmpty())
        return QPoint(-1, -1);
    // The inverse of the viewer's mapping (the image rectangle spans the whole scaled image), then
    // the neighbour whose mapping comes closest, whatever the viewer's rounding.
    const QPoint guess(shown.left() + int(std::lround(imagePoint.x() * shown.width() / image.width())),
                       shown.top() + int(std::lround(imagePoint.y() * shown.height() / image.height())));
    // With an image 200 pixels wide shown 100 wide from x = 10, image x 50 gives the guess 10 + 50
    // * 100 / 200 = 35, and the search tries 34 to 36.
    QPoint best = guess;
    double bestError = 1e30;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint candidate = guess + QPoint(dx, dy);
            const QPointF mapped = viewer->mapToImage(candidate);
            const double error = std::hypot(mapped.x() - imagePoint.x(), mapped.y() - imagePoint.y());
            // Strictly smaller, so on a tie the candidate tried first stays.
            if (error < bestError) {
                bestError = error;
                best = candidate;
            }
        }
    // The nearest point can still lie on a part of the image that is scrolled out of the widget,
    // or just off the image's edge, so both rectangles must hold it.
    return viewer->rect().contains(best) && shown.contains(best) ? best : QPoint(-1, -1);
}

bool WindowDriver::paintStroke(const QVector<QPointF> &imagePoints, Qt::MouseButton button,
                               Qt::KeyboardModifiers modifiers, int step)
{
    if (imagePoints.isEmpty())
        return false;
    // Every point is converted before the first event goes out, so a refused stroke never leaves
    // the button pressed.
    QVector<QPoint> points;
    for (const QPointF &p : imagePoints) {
        const QPoint widget = viewerPoint(p);
        if (widget == QPoint(-1, -1))
            return false;
        points.append(widget);
    }
    QWidget *viewer = viewerWidget();
    QTest::mouseMove(viewer, points.first());
    QTest::mousePress(viewer, button, modifiers, points.first());
    QPoint at = points.first();
    for (int i = 1; i < points.size(); ++i) {
        const QPoint to = points[i];
        // A move of 10 pixels at step 4 gives ceil(2.5) = 3 moves, at 3, 6 and 10. The inner max
        // guards against a step of zero or less; the outer one still sends one move for a repeated
        // point.
        const int steps = std::max(1, int(std::ceil(std::hypot(to.x() - at.x(), to.y() - at.y()) / std::max(1, step))));
        const QPoint from = at;
        for (int s = 1; s <= steps; ++s) {
            const QPoint next(from.x() + (to.x() - from.x()) * s / steps, from.y() + (to.y() - from.y()) * s / steps);
            // Built by hand because QTest::mouseMove has no parameter for the held button or the
            // modifiers. In a move event the held button belongs in the set of buttons, while the
            // button that caused the event is none.
            QMouseEvent move(QEvent::MouseMove, QPointF(next), viewer->mapToGlobal(QPointF(next)), Qt::NoButton, button,
                             modifiers);
            QApplication::sendEvent(viewer, &move);
            at = next;
        }
    }
    QTest::mouseRelease(viewer, button, modifiers, at);
    return true;
}

bool WindowDriver::clickImage(const QPointF &imagePoint, Qt::MouseButton button)
{
    const QPoint widget = viewerPoint(imagePoint);
    if (widget == QPoint(-1, -1))
        return false;
    QWidget *viewer = viewerWidget();
    QTest::mouseMove(viewer, widget);
    QTest::mouseClick(viewer, button, Qt::NoModifier, widget);
    return true;
}

void WindowDriver::spacePan(const QPoint &delta, int repeats)
{
    QWidget *viewer = viewerWidget();
    viewer->setFocus();
    auto sendKey = [viewer](QEvent::Type type, bool autoRepeat) {
        QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
        QApplication::sendEvent(viewer, &key);
    };
    sendKey(QEvent::KeyPress, false);
    const QPoint start = viewer->rect().center();
    QTest::mouseMove(viewer, start);
    QTest::mousePress(viewer, Qt::LeftButton, Qt::NoModifier, start);
    // A delta of 30 pixels with 3 repeats moves to 10, 20 and 30 from the centre, with one repeat
    // pair before each move.
    const int steps = std::max(1, repeats);
    for (int s = 1; s <= steps; ++s) {
        // A held key repeats as release and press pairs, both marked as repeats.
        sendKey(QEvent::KeyRelease, true);
        sendKey(QEvent::KeyPress, true);
        const QPoint at = start + delta * s / steps;
        QMouseEvent move(QEvent::MouseMove, QPointF(at), viewer->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewer, &move);
    }
    QTest::mouseRelease(viewer, Qt::LeftButton, Qt::NoModifier, start + delta);
    // Space goes up after the mouse button, so the whole drag, its release included, happens with
    // the key down.
    sendKey(QEvent::KeyRelease, false);
}

QAction *WindowDriver::actionByTopic(const QString &topic) const
{
    const QList<QAction *> actions = m_window->findChildren<QAction *>();
    for (QAction *action : actions)
        if (action->whatsThis() == topic)
            return action;
    return nullptr;
}

QToolButton *WindowDriver::buttonByTopic(const QString &topic) const
{
    const QList<QToolButton *> buttons = m_window->findChildren<QToolButton *>();
    // Buttons that stand for a default action are passed over; that action is what actionByTopic
    // finds.
    for (QToolButton *button : buttons)
        if (!button->defaultAction() && button->whatsThis() == topic)
            return button;
    return nullptr;
}

bool WindowDriver::trigger(const QString &topic)
{
    // An action takes precedence over a button of the same topic: when it is disabled the answer
    // is false and no button is tried.
    if (QAction *action = actionByTopic(topic)) {
        if (!action->isEnabled())
            return false;
        action->trigger();
        return true;
    }
    if (QToolButton *button = buttonByTopic(topic)) {
        if (!button->isEnabled())
            return false;
        button->click();
        return true;
    }
    return false;
}

void WindowDriver::pressKey(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::focusWidget();
    // The focus may be nowhere or in another window; the key then goes to the editor window
    // itself.
    if (!target || target->window() != m_window)
        target = m_window;
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void WindowDriver::onNextModal(std::function<void(QWidget *)> answer, int timeoutMs)
{
    ++*m_pending;
    auto *timer = new QTimer(m_window);
    const QDeadlineTimer deadline(timeoutMs);
    // The callback holds its own share of the count and does not capture the driver, so it stays
    // valid if the driver goes before the timer fires.
    std::shared_ptr<int> pending = m_pending;
    QPointer<QTimer> self(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, deadline, pending] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && !deadline.hasExpired())
            return;
        // Stopped before the answer runs, because an answer that spins an event loop would
        // otherwise let the timer fire again and answer twice. Deletion is deferred since the
        // timer is still emitting its signal.
        timer->stop();
        timer->deleteLater();
        // The count drops on a time-out too, where the answer is never called.
        --*pending;
        if (modal)
            answer(modal);
    });
    timer->start(10);
}

void WindowDriver::answerMessageBox(QMessageBox::StandardButton button, QString *text, int timeoutMs)
{
    onNextModal(
        [button, text](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // A modal that is not a message box is closed and *text keeps its old value.
            if (!box) {
                modal->close();
                return;
            }
            if (text)
                *text = box->text();
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->reject();
        },
        timeoutMs);
}

void WindowDriver::closeUnexpectedModals(int graceMs)
{
    // Nothing stops this timer: it watches until the window, its parent, is destroyed.
    auto *timer = new QTimer(m_window);
    std::shared_ptr<int> pending = m_pending;
    std::shared_ptr<QStringList> unexpected = m_unexpected;
    // The modal seen on the last tick and since when nobody has answered it.
    auto seen = std::make_shared<QPointer<QWidget>>();
    auto since = std::make_shared<QDeadlineTimer>();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        // An answer waiting for a dialog takes the next one that opens.
        if (!modal || *pending > 0) {
            *seen = nullptr;
            // Forgetting the modal restarts its grace: once no answer is pending, it gets the full
            // graceMs again.
            return;
        }
        // The QPointer turns null when its widget is destroyed, so a later dialog at the same
        // address still counts as new.
        if (modal != seen->data()) {
            *seen = modal;
            *since = QDeadlineTimer(graceMs);
            return;
        }
        if (!since->hasExpired())
            return;
        *seen = nullptr;
        const auto *box = qobject_cast<QMessageBox *>(modal);
        // Recorded before closing, since closing may destroy the dialog. One that refuses to close
        // is met as new on the next tick and recorded again after another grace.
        unexpected->append(box ? box->text() : QString::fromLatin1(modal->metaObject()->className()));
        // Rejected, a message box answers no button: whoever asked goes on as after a cancel.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer->start(20);
}

bool WindowDriver::waitUntilIdle(int timeoutMs)
{
    return QTest::qWaitFor(
        [this] {
            if (!m_window->isIdle())
                return false;
            // The worker's last signals are queued: let them arrive before calling it idle.
            QCoreApplication::processEvents();
            // Asked a second time because a signal just delivered may have started new work.
            return m_window->isIdle();
        },
        timeoutMs);
}

bool WindowDriver::pressDone(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Closing may delete the window, and only this guarded pointer tells.
    QPointer<MainWindow> window(m_window);
    for (;;) {
        const QString refusal = MainWindow::tr("Window cannot be closed during processing.");
        // Cleared first, so that a refusal read below comes from this press and not from an
        // earlier one.
        m_window->statusBar()->clearMessage();
        QAction *done = actionByTopic(QStringLiteral("done"));
        // Done is greyed out while the worker runs; the window's close button is not.
        if (done && done->isEnabled())
            done->trigger();
        else
            m_window->close();
        // The guard must be tested first: it keeps the dangling m_window from being touched.
        if (!window || !m_window->isVisible())
            return true;
        // The refusal goes on to say how much is still to solve.
        if (!statusMessage().startsWith(refusal) || deadline.hasExpired())
            return false;
        // The result is not needed: the next pass presses again, and an expired deadline ends the
        // loop there.
        waitUntilIdle(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

QString WindowDriver::statusMessage() const { return m_window->statusBar()->currentMessage(); }
