#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class MainWindow;
class QAction;
class QToolButton;
class QWidget;

// Drives an editor window as a user would, for the widget tests and the stand-in host: strokes in
// image coordinates become real mouse events on the painting viewer, actions and buttons are found
// by their help topic (the What's This text every one of them carries), modal boxes are answered
// from a timer once they are up, and Done is pressed again while the window refuses to close
// because it is processing. No test framework: every call reports success by its result.
// GUI thread only; the window is not owned and must outlive the driver's calls.
class WindowDriver {
public:
    explicit WindowDriver(MainWindow *window);

    MainWindow *window() const { return m_window; }

    // The viewer's widget point over an image point (rounded); (-1, -1) without an image on screen.
    QPoint viewerPoint(const QPointF &imagePoint) const;
    // Presses the button at the first point, moves through the others in steps of at most `step`
    // widget pixels with the button held, and releases at the last. Returns false when a point
    // does not lie on the visible image.
    bool paintStroke(const QVector<QPointF> &imagePoints, Qt::MouseButton button = Qt::LeftButton,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier, int step = 4);
    // A click of the button at an image point (a fill in fill mode).
    bool clickImage(const QPointF &imagePoint, Qt::MouseButton button = Qt::LeftButton);
    // Holds Space, repeating it as a held key does (a release and press pair per repeat), drags
    // the left button by `delta` widget pixels from the viewer's centre, and lets go of both.
    void spacePan(const QPoint &delta, int repeats = 3);

    // The window's action or tool button whose help topic this is; null when there is none.
    QAction *actionByTopic(const QString &topic) const;
    QToolButton *buttonByTopic(const QString &topic) const;
    // Triggers the action of the topic (or clicks its tool button); false when it does not exist or
    // is disabled.
    bool trigger(const QString &topic);
    // Chooses the brush of the topic ("paint_foreground", "eraser", ...) as its tool-bar button
    // would.
    bool chooseBrush(const QString &topic) { return trigger(topic); }
    // A key press and release on the window, as shortcuts see it.
    void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Answers the next modal dialog once it is the active modal widget: `answer` gets it and must
    // close it. Waits up to timeoutMs for it to open; the answer runs inside the dialog's own event
    // loop, so call this before the action that opens the dialog.
    void onNextModal(std::function<void(QWidget *)> answer, int timeoutMs = 10000);
    // Answers the next message box with the button; its text goes to *text when given.
    void answerMessageBox(QMessageBox::StandardButton button, QString *text = nullptr, int timeoutMs = 10000);
    // How many modal answers are still waiting for their dialog.
    int pendingAnswers() const { return *m_pending; }
    // From now on, a modal window that no answer is waiting for is closed once it has stood for
    // graceMs, and recorded (a message box by its text, anything else by its class name): a window
    // that asks what nobody expected then ends the wait at once instead of holding its caller in
    // the modal's loop until a time-out.
    void closeUnexpectedModals(int graceMs = 1000);
    // What was closed so, in order.
    QStringList unexpectedModals() const { return *m_unexpected; }

    // Waits until the window is idle (worker done, no stroke) and its queued signals arrived.
    bool waitUntilIdle(int timeoutMs = 120000);
    // Presses Done; while the status bar says the window cannot close during processing, waits
    // for the worker and presses again. Returns whether the window closed.
    bool pressDone(int timeoutMs = 120000);
    QString statusMessage() const;

private:
    QWidget *viewerWidget() const;

    MainWindow *m_window;
    std::shared_ptr<int> m_pending = std::make_shared<int>(0);
    std::shared_ptr<QStringList> m_unexpected = std::make_shared<QStringList>();
};
