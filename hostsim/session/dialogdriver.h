#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class QTimer;
class QWidget;

// The stand-in host's hand on the module's dialogs. The module makes its own toolkit application
// in every call; the driver hooks into each one as it is constructed and, from a timer on the
// host's thread, records every modal dialog that appears (its class, title, label and button
// texts). It answers a dialog only when told to (a replay, or a run that asks for it): the help
// dialog with the button it is told to press, the about box and message boxes with their first
// button. Otherwise the dialog waits for the person at the screen, and the button they press is
// recorded. Links the module opens in a browser are captured instead. One per process (the latest
// constructed); host thread only.
class DialogDriver : public QObject {
    Q_OBJECT

public:
    struct Seen {
        QString className;
        QString title;
        QStringList labels;
        QStringList buttons;
        QString pressed;
        int okWidth = 0; // the width of an about box's OK button
        int okHintWidth = 0; // and its size hint's width
        bool defaultOk = false; // the "&OK" button is the default
        bool iconShown = false; // the window icon has a picture (the module's compiled-in pictures)
        // On an X server: the dialog's WM_TRANSIENT_FOR as the server holds it (0: none), and
        // the X window of the shown module window it belongs to (0: none shown, as for a box
        // the module shows outside its editor, which belongs above the host's window).
        bool onX = false;
        uint64_t transientFor = 0;
        uint64_t shownOwner = 0;
    };

    // Which dialogs the driver answers itself. None (the default): every one waits for a person.
    // Help: the help dialog alone, with the help button. All: every dialog.
    enum class Answering { None, Help, All };

    DialogDriver();
    ~DialogDriver() override;

    void setAnswering(Answering answering) { m_answering = answering; }
    Answering answering() const { return m_answering; }
    // The button the help dialog gets when it is answered: "&OK" (the default), "&Help", or
    // "Return" (the Enter key).
    void setHelpButton(const QString &text) { m_helpButton = text; }
    // Asked first about every new dialog: answers it and names the button pressed, or leaves it
    // to the driver's own answer (false). The replay of an editor session answers here.
    void setAnswerer(std::function<bool(QWidget *dialog, QString *pressed)> answerer)
    {
        m_answerer = std::move(answerer);
    }
    void clear();

    const std::vector<Seen> &dialogs() const { return m_dialogs; }
    const QList<QUrl> &urls() const { return m_urls; }

    static DialogDriver *current() { return s_current; }

public slots:
    // Receives every link the module opens.
    void openUrl(const QUrl &url);

private:
    static void applicationCreated();
    void attach();
    void poll();
    // Records the dialog; answers it, or follows what the person presses. False when it was
    // answered (answering may destroy widgets).
    bool handle(QWidget *dialog);
    void followPerson(QWidget *dialog, size_t index);

    static DialogDriver *s_current;
    Answering m_answering = Answering::None;
    QString m_helpButton = QStringLiteral("&OK");
    std::vector<Seen> m_dialogs;
    // Counts clear(): a person's press that comes after it belongs to a call already reported.
    size_t m_generation = 0;
    QList<QUrl> m_urls;
    std::function<bool(QWidget *, QString *)> m_answerer;
    // Guarded: a later dialog may be made at the address of one already answered and gone.
    std::vector<QPointer<QWidget>> m_answered;
};
