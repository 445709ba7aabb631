#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

// One step of a replay script.
struct ReplayStep {
    enum Kind {
        WaitWindow, // wait for a visible top-level window of a class (default MainWindow)
        ZoomFit, // fit the image into the painting viewer
        Trigger, // "brush TOPIC" or "action TOPIC": the action or tool button of a help topic
        Toggle, // "toggle TOPIC on|off": a checkable action brought to a state
        BrushSize, // "size N"
        Stroke, // left-button stroke through image points
        Erase, // right-button stroke through image points
        Answer, // the next message box gets this button (yes, no, ok, cancel)
        Dialog, // the next dialog of a class: accept, reject, or click TEXT
        Done, // Done, pressed again while the window is processing, until it closes or is kept
        Close, // the window's close, as the title bar's button
        WaitIdle, // until the window's Done is enabled again (nothing being solved)
        ExpectOpen, // the window is still shown
        ExpectStatus, // the status bar's message contains the text
        Screenshot, // the active window (or the editor) into the screenshot folder as NAME.png
        WindowState, // "window normal|maximized" or "window geometry X,Y,W,H"
        Fail, // ends the replay as failed (for the player's own tests)
    };
    Kind kind = WaitWindow;
    int line = 0;
    QString word; // class, topic, button, text, file name, state
    QString text; // a dialog's button text; a status text
    QVector<QPointF> points;
    int number = 0; // brush size; seconds to wait; geometry x
    QVector<int> numbers; // geometry
    bool on = true;
};

// A replay script: one command per line, '#' starts a comment, blank lines are skipped.
//
//   wait-window [CLASS] [SECONDS]     zoom fit            brush TOPIC        action TOPIC
//   toggle TOPIC on|off               size N              stroke X,Y X,Y ... erase X,Y ...
//   answer yes|no|ok|cancel           dialog CLASS accept|reject|click TEXT
//   done        close        wait-idle        expect-open        expect-status TEXT
//   screenshot NAME                   window normal|maximized|geometry X,Y,W,H
//
// Points are image pixels of the document (finite numbers). parse() reports the first bad line, and
// refuses a script with no step besides answers (nothing in it would play).
class ReplayScript {
public:
    static bool parse(const QString &text, ReplayScript *script, QString *error);
    static bool load(const QString &path, ReplayScript *script, QString *error);

    std::vector<ReplayStep> steps;
};
