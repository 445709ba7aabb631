#include "replayplayer.h"
#include "xtransientreader.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kStatusTimeoutMs = 10000;
// What is kept of the run's time limit for the call to end after a step failed (the module's
// window, threads and application to go): a tenth, from one to five seconds, and never more than
// half of a short limit.
qint64 windDownMs(qint64 limitMs) { return std::min(std::clamp<qint64>(limitMs / 10, 1000, 5000), limitMs / 2); }

bool isA(const QObject *object, const QString &className)
{
    return object && QLatin1String(object->metaObject()->className()) == className;
}

QAction *actionOfTopic(QWidget *window, const QString &topic)
{
    if (!window)
        return nullptr;
    for (QAction *action : window->findChildren<QAction *>())
        if (action->whatsThis() == topic)
            return action;
    return nullptr;
}

QToolButton *buttonOfTopic(QWidget *window, const QString &topic)
{
    if (!window)
        return nullptr;
    for (QToolButton *button : window->findChildren<QToolButton *>())
        if (button->whatsThis() == topic && !button->defaultAction())
            return button;
    return nullptr;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString pointText(const QPointF &p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }

// The scroll bar beside the viewer (the viewer's scroller holds one of each).
QScrollBar *scrollBarOf(const QWidget *view, Qt::Orientation orientation)
{
    if (!view || !view->parentWidget())
        return nullptr;
    for (QScrollBar *bar : view->parentWidget()->findChildren<QScrollBar *>(Qt::FindDirectChildrenOnly))
        if (bar->orientation() == orientation)
            return bar;
    return nullptr;
}

} // namespace

ReplayPlayer *ReplayPlayer::s_current = nullptr;
volatile int ReplayPlayer::s_playingLine = 0;

ReplayPlayer::ReplayPlayer()
{
    s_current = this;
    static bool hooked = false;
    if (!hooked) {
        qAddPreRoutine(&ReplayPlayer::applicationCreated);
        hooked = true;
    }
}

ReplayPlayer::~ReplayPlayer()
{
    if (s_current == this)
        s_current = nullptr;
}

void ReplayPlayer::setScript(const ReplayScript &script)
{
    m_script = script;
    reset();
}

void ReplayPlayer::setTimeLimit(qint64 milliseconds)
{
    m_deadline = milliseconds > 0 ? QDeadlineTimer(milliseconds - windDownMs(milliseconds))
                                  : QDeadlineTimer(QDeadlineTimer::Forever);
}

void ReplayPlayer::reset()
{
    m_next = 0;
    m_closedAt = 0;
    m_started = m_failed = m_inStep = m_stepBegun = false;
    m_error.clear();
    m_log.clear();
    m_window.clear();
    m_windowParent = 0;
    m_candidate.clear();
    m_steadyTicks = 0;
    m_fitSize = QSize();
    m_boxAnswers.clear();
    m_dialogAnswers.clear();
}

void ReplayPlayer::applicationCreated()
{
    if (s_current && s_current->hasScript())
        s_current->attach();
}

void ReplayPlayer::attach()
{
    // A script plays once per call; an application made earlier in the call (none is) or a later
    // call starts it again.
    reset();
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, &ReplayPlayer::tick);
    timer->start();
    // A timer of its own: the steps' timer does not fire again while a step runs.
    auto *watch = new QTimer(QCoreApplication::instance());
    watch->setInterval(50);
    connect(watch, &QTimer::timeout, this, &ReplayPlayer::watchStep);
    watch->start();
}

void ReplayPlayer::watchStep()
{
    // A step runs on inside a nested loop: a dialog's, which the driver answers, or a menu's (the
    // settings button's menu, opened with exec()), which would hold the player until a person
    // chose from it. No step can choose from a menu.
    if (!m_inStep || m_failed)
        return;
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        const QString &topic = m_script.steps[m_next].word;
        fail(QStringLiteral("%1 opened a menu, which a replay cannot choose from")
                 .arg(topic.isEmpty() ? QStringLiteral("the step") : topic));
    }
}

void ReplayPlayer::fail(const QString &why)
{
    if (m_failed)
        return;
    m_failed = true;
    const ReplayStep *step = m_next < m_script.steps.size() ? &m_script.steps[m_next] : nullptr;
    m_error = step ? QStringLiteral("line %1: %2").arg(step->line).arg(why) : why;
    // Every loop of the call ends (the editor's and any message box's): the window was not
    // accepted, so nothing is written.
    QCoreApplication::exit(1);
}

void ReplayPlayer::tick()
{
    if (m_inStep || m_failed)
        return;
    m_inStep = true;
    // Steps that complete at once run one after the other in the same tick; a waiting step
    // comes back at the next.
    while (!m_failed && m_next < m_script.steps.size()) {
        const ReplayStep &step = m_script.steps[m_next];
        s_playingLine = step.line;
        if (!m_stepBegun) {
            m_stepBegun = true;
            m_stepClock.start();
        }
        const Outcome outcome = run(step);
        if (m_failed)
            break;
        if (outcome == Outcome::Pending) {
            const qint64 own = step.kind == ReplayStep::WaitWindow ? qint64(step.number) * 1000
                : step.kind == ReplayStep::ExpectStatus            ? kStatusTimeoutMs
                                                                   : -1;
            if (own >= 0 && m_stepClock.elapsed() > own)
                fail(QStringLiteral("timed out after %1 s").arg(own / 1000));
            else if (m_deadline.hasExpired())
                fail(QStringLiteral("timed out after %1 s, near the end of the run's time limit")
                         .arg(m_stepClock.elapsed() / 1000));
            break;
        }
        if (m_started && !m_closedAt && (!m_window || !m_window->isVisible()))
            m_closedAt = step.line;
        ++m_next;
        m_stepBegun = false;
    }
    // Nobody is there to close a window the script leaves open: the call would wait for ever.
    if (!m_failed && m_next >= m_script.steps.size() && m_window && m_window->isVisible())
        fail(QStringLiteral("the script ended with the window open"));
    m_inStep = false;
}

QWidget *ReplayPlayer::viewer() const
{
    if (!m_window)
        return nullptr;
    for (QWidget *child : m_window->findChildren<QWidget *>())
        if (isA(child, QStringLiteral("Viewer")))
            return child;
    return nullptr;
}

// The image's size in the viewer once it fits the image: the viewer's fitting zoom leaves a margin
// of 10 pixels on each side, within its zoom range.
QSize ReplayPlayer::scaledImageSize() const
{
    const QWidget *view = viewer();
    if (!view || m_imageSize.isEmpty())
        return QSize();
    float z = std::min(float(view->width() - 20) / float(m_imageSize.width()),
                       float(view->height() - 20) / float(m_imageSize.height()));
    z = std::clamp(z, 0.1f, 10.0f);
    return QSize(int(float(m_imageSize.width()) * z + 0.5f), int(float(m_imageSize.height()) * z + 0.5f));
}

// A fitted image smaller than the viewer is centred in it. One larger (the smallest zoom of a
// document over about 7,800 pixels) fills it, and its scroll bar's value is how far the shown part
// starts into the scaled image.
int ReplayPlayer::imageOrigin(Qt::Orientation orientation) const
{
    const QWidget *view = viewer();
    const bool across = orientation == Qt::Horizontal;
    const int room = across ? view->width() : view->height();
    const QSize scaled = scaledImageSize();
    const int extent = across ? scaled.width() : scaled.height();
    const QScrollBar *bar = scrollBarOf(view, orientation);
    if (extent > room && bar && bar->maximum() > 0)
        return -bar->value();
    return (room - 1) / 2 - (extent - 1) / 2;
}

bool ReplayPlayer::bringIntoView(const QPoint &scaledPoint)
{
    const QWidget *view = viewer();
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        const bool across = orientation == Qt::Horizontal;
        const int room = across ? view->width() : view->height();
        const int at = across ? scaledPoint.x() : scaledPoint.y();
        const int shown = imageOrigin(orientation) + at;
        if (shown >= 0 && shown < room)
            continue;
        // As a user drags the bar: the point to the middle of the view. The bar scrolls the
        // viewer and then follows where the viewer really went.
        QScrollBar *bar = scrollBarOf(view, orientation);
        if (!bar || bar->maximum() <= 0)
            return false;
        bar->setValue(std::clamp(at - room / 2, bar->minimum(), bar->maximum()));
        // Scrolled to its end the viewer can stop a pixel short of the scaled image's last
        // column or row: the nearest pixel it shows serves (mapToWidget() keeps to the view).
        const int now = imageOrigin(orientation) + at;
        if (now < -1 || now > room)
            return false;
    }
    return true;
}

QPoint ReplayPlayer::mapToWidget(const QPoint &scaledPoint) const
{
    const QWidget *view = viewer();
    return QPoint(std::clamp(imageOrigin(Qt::Horizontal) + scaledPoint.x(), 0, view->width() - 1),
                  std::clamp(imageOrigin(Qt::Vertical) + scaledPoint.y(), 0, view->height() - 1));
}

// The stroke's points are mapped into the fitted, scaled image and the moves between them follow
// it in steps of at most 4 pixels; each point is brought into view before it is sent, so a stroke
// on a document larger than the view scrolls it, as a user would, and goes on where it lies.
QString ReplayPlayer::sendStroke(const QVector<QPointF> &points, Qt::MouseButton button)
{
    QWidget *view = viewer();
    if (!view)
        return QStringLiteral("no painting viewer");
    if (m_imageSize.isEmpty())
        return QStringLiteral("the document's size is not known");
    if (m_fitSize.isValid() && view->size() != m_fitSize) {
        QMetaObject::invokeMethod(view, "zoomToFit");
        m_fitSize = view->size();
    }
    const QSize scaled = scaledImageSize();
    QVector<QPoint> at;
    for (const QPointF &p : points) {
        if (p.x() > m_imageSize.width() || p.y() > m_imageSize.height())
            return QStringLiteral("the point %1 lies outside the %2x%3 document")
                .arg(pointText(p))
                .arg(m_imageSize.width())
                .arg(m_imageSize.height());
        at.append(QPoint(int(std::lround(p.x() * scaled.width() / m_imageSize.width())),
                         int(std::lround(p.y() * scaled.height() / m_imageSize.height()))));
    }
    QPoint last;
    auto send = [&](QEvent::Type type, const QPoint &scaledPoint, Qt::MouseButton which, Qt::MouseButtons held) {
        if (!bringIntoView(scaledPoint))
            return false;
        const QPoint p = mapToWidget(scaledPoint);
        QMouseEvent event(type, QPointF(p), view->mapToGlobal(QPointF(p)), which, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
        last = scaledPoint;
        return true;
    };
    const QString unreachable = QStringLiteral("a point of the stroke cannot be brought into view");
    if (!send(QEvent::MouseMove, at.first(), Qt::NoButton, Qt::NoButton)
        || !send(QEvent::MouseButtonPress, at.first(), button, button))
        return unreachable;
    QPoint from = at.first();
    for (int i = 1; i < at.size(); ++i) {
        const QPoint to = at[i];
        const int steps = std::max(1, int(std::ceil(std::hypot(to.x() - from.x(), to.y() - from.y()) / 4.0)));
        for (int s = 1; s <= steps; ++s) {
            if (!send(QEvent::MouseMove,
                      QPoint(from.x() + (to.x() - from.x()) * s / steps, from.y() + (to.y() - from.y()) * s / steps),
                      Qt::NoButton, button)) {
                // Ended where it got to, as one undo step.
                send(QEvent::MouseButtonRelease, last, button, Qt::NoButton);
                return unreachable;
            }
        }
        from = to;
    }
    send(QEvent::MouseButtonRelease, from, button, Qt::NoButton);
    return QString();
}

QString ReplayPlayer::statusMessage() const
{
    auto *main = qobject_cast<QMainWindow *>(m_window.data());
    return main ? main->statusBar()->currentMessage() : QString();
}

ReplayPlayer::Outcome ReplayPlayer::run(const ReplayStep &step)
{
    // The call ends with the window: nothing after the step that closed it would be played.
    if (m_started && (!m_window || !m_window->isVisible())) {
        fail(m_closedAt ? QStringLiteral("the window closed at line %1, and no step can follow").arg(m_closedAt)
                        : QStringLiteral("the window closed, and no step can follow"));
        return Outcome::Complete;
    }
    if (step.kind != ReplayStep::WaitWindow && step.kind != ReplayStep::Answer && step.kind != ReplayStep::Dialog
        && step.kind != ReplayStep::Fail && !m_window) {
        fail(QStringLiteral("no window (a wait-window step comes first, and the window must still exist)"));
        return Outcome::Complete;
    }
    switch (step.kind) {
    case ReplayStep::WaitWindow:
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && isA(widget, step.word)) {
                // Found once its size has held for a fifth of a second.
                if (widget != m_candidate || widget->size() != m_candidateSize) {
                    m_candidate = widget;
                    m_candidateSize = widget->size();
                    m_steadyTicks = 0;
                    return Outcome::Pending;
                }
                if (++m_steadyTicks < 20)
                    return Outcome::Pending;
                m_window = widget;
                m_started = true;
                m_log << QStringLiteral("window %1 geometry %2 frame %3%4")
                             .arg(step.word, rectText(widget->geometry()), rectText(widget->frameGeometry()),
                                  widget->isMaximized() ? QStringLiteral(" maximized") : QString());
                // The parent the window manager keeps the window above is the one the X server
                // holds, whatever the toolkit was told.
                if (const std::optional<uint64_t> parent = XTransientReader::read(widget)) {
                    m_windowParent = *parent;
                    m_log << QStringLiteral("window %1 WM_TRANSIENT_FOR %2")
                                 .arg(step.word,
                                      m_windowParent ? QStringLiteral("0x%1").arg(m_windowParent, 0, 16)
                                                     : QStringLiteral("none"));
                }
                return Outcome::Complete;
            }
        }
        return Outcome::Pending;
    case ReplayStep::ZoomFit:
        if (!viewer() || !QMetaObject::invokeMethod(viewer(), "zoomToFit"))
            fail(QStringLiteral("no painting viewer to fit"));
        else
            m_fitSize = viewer()->size();
        return Outcome::Complete;
    case ReplayStep::Trigger:
        if (QAction *action = actionOfTopic(m_window, step.word)) {
            if (!action->isEnabled())
                return Outcome::Pending;
            action->trigger();
        } else if (QToolButton *button = buttonOfTopic(m_window, step.word)) {
            if (!button->isEnabled())
                return Outcome::Pending;
            button->click();
        } else {
            fail(QStringLiteral("no action or button of the help topic %1").arg(step.word));
        }
        return Outcome::Complete;
    case ReplayStep::Toggle: {
        QAction *action = actionOfTopic(m_window, step.word);
        if (!action || !action->isCheckable()) {
            fail(QStringLiteral("no checkable action of the help topic %1").arg(step.word));
            return Outcome::Complete;
        }
        if (!action->isEnabled())
            return Outcome::Pending;
        if (action->isChecked() != step.on)
            action->trigger();
        return Outcome::Complete;
    }
    case ReplayStep::BrushSize:
        if (!viewer() || !QMetaObject::invokeMethod(viewer(), "setBrushSize", Q_ARG(int, step.number)))
            fail(QStringLiteral("the painting viewer takes no brush size"));
        return Outcome::Complete;
    case ReplayStep::Stroke:
    case ReplayStep::Erase:
        if (const QString why =
                sendStroke(step.points, step.kind == ReplayStep::Stroke ? Qt::LeftButton : Qt::RightButton);
            !why.isEmpty())
            fail(why);
        return Outcome::Complete;
    case ReplayStep::Answer:
        m_boxAnswers.push_back(step.word);
        return Outcome::Complete;
    case ReplayStep::Dialog:
        m_dialogAnswers.push_back({step.word, step.text});
        return Outcome::Complete;
    case ReplayStep::Done: {
        QAction *done = actionOfTopic(m_window, QStringLiteral("done"));
        if (!done) {
            fail(QStringLiteral("no Done action"));
            return Outcome::Complete;
        }
        // Disabled while the engine works: pressed again once it is enabled.
        if (!done->isEnabled())
            return Outcome::Pending;
        const QString refused = QStringLiteral("Window cannot be closed during processing.");
        if (auto *main = qobject_cast<QMainWindow *>(m_window.data()))
            main->statusBar()->clearMessage();
        done->trigger();
        if (!m_window || !m_window->isVisible())
            return Outcome::Complete;
        // The refusal goes on to say how much is still to solve.
        if (statusMessage().startsWith(refused)) {
            m_log << QStringLiteral("status: %1").arg(statusMessage());
            return Outcome::Pending;
        }
        // Kept open by the user's answer.
        return Outcome::Complete;
    }
    case ReplayStep::Close:
        m_window->close();
        return Outcome::Complete;
    case ReplayStep::WaitIdle: {
        QAction *done = actionOfTopic(m_window, QStringLiteral("done"));
        return done && done->isEnabled() ? Outcome::Complete : Outcome::Pending;
    }
    case ReplayStep::ExpectOpen:
        if (!m_window->isVisible())
            fail(QStringLiteral("the window closed"));
        return Outcome::Complete;
    case ReplayStep::ExpectStatus:
        if (!statusMessage().contains(step.text))
            return Outcome::Pending;
        m_log << QStringLiteral("status: %1").arg(statusMessage());
        return Outcome::Complete;
    case ReplayStep::Screenshot: {
        if (m_screenshots.isEmpty()) {
            m_log << QStringLiteral("screenshot %1 skipped: no screenshot folder").arg(step.word);
            return Outcome::Complete;
        }
        QWidget *target = QApplication::activeModalWidget();
        if (!target)
            target = m_window;
        const QString path = QDir(m_screenshots).filePath(step.word + QStringLiteral(".png"));
        if (!QDir().mkpath(m_screenshots) || !target->grab().save(path))
            fail(QStringLiteral("cannot write the screenshot %1").arg(path));
        else
            m_log << QStringLiteral("screenshot: %1").arg(path);
        return Outcome::Complete;
    }
    case ReplayStep::WindowState:
        if (step.word == QLatin1String("normal"))
            m_window->showNormal();
        else if (step.word == QLatin1String("maximized"))
            m_window->showMaximized();
        else
            m_window->setGeometry(step.numbers[0], step.numbers[1], step.numbers[2], step.numbers[3]);
        return Outcome::Complete;
    case ReplayStep::Fail:
        fail(QStringLiteral("the script says fail"));
        return Outcome::Complete;
    }
    return Outcome::Complete;
}

bool ReplayPlayer::answerDialog(QWidget *dialog, QString *pressed)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        m_log << QStringLiteral("message box: %1").arg(box->text());
        if (m_boxAnswers.empty())
            return false;
        const QString answer = m_boxAnswers.front();
        m_boxAnswers.pop_front();
        const QMessageBox::StandardButton which = answer == QLatin1String("yes") ? QMessageBox::Yes
            : answer == QLatin1String("no")                                      ? QMessageBox::No
            : answer == QLatin1String("ok")                                      ? QMessageBox::Ok
                                                                                 : QMessageBox::Cancel;
        QAbstractButton *button = box->button(which);
        if (!button) {
            fail(QStringLiteral("the message box \"%1\" has no %2 button").arg(box->text(), answer));
            return true;
        }
        *pressed = button->text();
        button->click();
        return true;
    }
    for (auto it = m_dialogAnswers.begin(); it != m_dialogAnswers.end(); ++it) {
        if (!isA(dialog, it->className))
            continue;
        const DialogAnswer answer = *it;
        const QString &action = answer.action;
        m_dialogAnswers.erase(it);
        auto *asDialog = qobject_cast<QDialog *>(dialog);
        if (action == QLatin1String(":accept") && asDialog) {
            *pressed = QStringLiteral("(accepted)");
            asDialog->accept();
        } else if (action == QLatin1String(":reject") && asDialog) {
            *pressed = QStringLiteral("(rejected)");
            asDialog->reject();
        } else {
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                if (button->text() == action) {
                    *pressed = button->text();
                    button->click();
                    return true;
                }
            fail(QStringLiteral("the dialog %1 has no button %2").arg(answer.className, action));
        }
        return true;
    }
    return false;
}
