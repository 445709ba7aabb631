#pragma once

#include "replayscript.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>

class QWidget;

// Plays a replay script on the module's editor window as a user would, without a person: it hooks
// into every toolkit application the module makes (as the dialog driver does) and runs the steps
// from a timer on the host's thread, so it keeps going inside the nested loops of the module's
// message boxes. It knows the window only through the public toolkit API: widgets found by their
// class names, actions and buttons by their help topics (their What's This text), mouse events
// sent to the painting viewer at widget points computed from the document's size and the viewer's
// fitting zoom. Message boxes and dialogs get the answers the script armed before the step that
// opens them (through the dialog driver, which asks the player first).
//
// A step that cannot complete in its time (a window that never shows, an action that stays
// disabled, Done refused until the run's time limit is near) fails the replay: the failure is
// recorded and every event loop of the call is ended, so the call ends without a write-back. So
// does a script that cannot finish: one that ends with the window still open, a step after the
// one that closed the window, a step that opens a menu (it is closed: no command chooses from
// one). Strokes are painted wherever they lie: the viewer is scrolled to bring each point into
// view. One per process (the latest constructed); host thread only.
class ReplayPlayer : public QObject {
    Q_OBJECT

public:
    ReplayPlayer();
    ~ReplayPlayer() override;

    void setScript(const ReplayScript &script);
    bool hasScript() const { return !m_script.steps.empty(); }
    // The document's size in pixels: strokes are given in its coordinates.
    void setImageSize(const QSize &size) { m_imageSize = size; }
    // Where screenshots go; without one they are skipped (and logged).
    void setScreenshotFolder(const QString &folder) { m_screenshots = folder; }
    // The run's time limit, from now (0: none). A waiting step fails a little before it passes,
    // so that the failure names its line and the call still ends in order; without a limit a
    // step waits as long as the call lasts (wait-window and expect-status have their own).
    void setTimeLimit(qint64 milliseconds);

    // Before each call: the script starts again from its first step.
    void reset();
    // The first step found its window (the call reached the editor).
    bool started() const { return m_started; }
    bool finished() const { return m_next >= m_script.steps.size(); }
    bool failed() const { return m_failed; }
    const QString &error() const { return m_error; }
    // The found window's WM_TRANSIENT_FOR as the X server held it when it was found (the window
    // the window manager keeps it above); 0: none, or not on an X server.
    uint64_t windowParent() const { return m_windowParent; }
    // What the steps saw: window geometry, status messages, message-box texts, saved screenshots.
    const QStringList &log() const { return m_log; }

    // The dialog driver's question for every new modal dialog: answers it when the script armed
    // an answer for it, and says which button it pressed.
    bool answerDialog(QWidget *dialog, QString *pressed);

    static ReplayPlayer *current() { return s_current; }
    // The script line of the step being played (0: none), readable from a signal handler.
    static int playingLine() { return s_playingLine; }

private:
    enum class Outcome { Complete, Pending };

    static void applicationCreated();
    void attach();
    void tick();
    void watchStep();
    Outcome run(const ReplayStep &step);
    void fail(const QString &why);
    QWidget *viewer() const;
    // The fitted image's size in the viewer, and the viewer's coordinate of its first pixel along
    // one axis (its scroll bar's, once it is larger than the viewer).
    QSize scaledImageSize() const;
    int imageOrigin(Qt::Orientation orientation) const;
    // Scrolls the viewer until the point of the scaled image is shown; false when it cannot be.
    bool bringIntoView(const QPoint &scaledPoint);
    // The viewer's point over a point of the scaled image, as it is scrolled now.
    QPoint mapToWidget(const QPoint &scaledPoint) const;
    QString sendStroke(const QVector<QPointF> &points, Qt::MouseButton button);
    QString statusMessage() const;

    static ReplayPlayer *s_current;
    static volatile int s_playingLine;
    ReplayScript m_script;
    QSize m_imageSize;
    QString m_screenshots;
    size_t m_next = 0;
    bool m_started = false;
    bool m_failed = false;
    bool m_inStep = false;
    bool m_stepBegun = false;
    QElapsedTimer m_stepClock;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    // The line of the step after which the window was no longer shown (0: it is, or was never
    // found).
    int m_closedAt = 0;
    QString m_error;
    QStringList m_log;
    QPointer<QWidget> m_window;
    uint64_t m_windowParent = 0;
    // The window found but its size not yet settled (a platform maximises later), and how many
    // ticks it has kept the same size.
    QPointer<QWidget> m_candidate;
    QSize m_candidateSize;
    int m_steadyTicks = 0;
    // The viewer's size when the image was last fitted: a later resize fits it again before a
    // stroke is mapped.
    QSize m_fitSize;
    std::deque<QString> m_boxAnswers;
    struct DialogAnswer {
        QString className;
        QString action; // ":accept", ":reject" or a button text
    };
    std::deque<DialogAnswer> m_dialogAnswers;
};
