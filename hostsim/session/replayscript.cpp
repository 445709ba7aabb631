/*
 * Turns the text of a replay script into a list of steps, checking each line's shape before
 * anything is played. Loading a file reads it whole and hands the text to the parser, which cuts
 * comments, splits each line into words and picks a branch by the first word. Two helpers read
 * image points and free text. The first bad line ends the parse with a message that names it, so a
 * caller must go by the returned bool before using the steps.
 */
#include "replayscript.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Reads one "X,Y" word. Both limits are inclusive, so "0,32767" passes and "-1,5" does not. The
// line was already split at white space, so "10, 20" arrives as "10," and "20", and neither is a
// point. The output is written only on success.
bool toPoint(const QString &text, QPointF *point)
{
    const QStringList xy = text.split(QLatin1Char(','));
    if (xy.size() != 2)
        return false;
    bool okX = false, okY = false;
    const double x = xy[0].toDouble(&okX), y = xy[1].toDouble(&okY);
    // "nan" and "inf" read as numbers, and a NaN is false in every comparison of the range check.
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x > 32767 || y > 32767)
        return false;
    *point = QPointF(x, y);
    return true;
}

// The rest of the line after the command word, unquoted when it is quoted.
QString restOf(const QString &line, const QString &word)
{
    // The text is cut from the line itself, not joined from the split words, so runs of spaces
    // inside it survive.
    QString rest = line.mid(line.indexOf(word) + word.size()).trimmed();
    // Quotes keep spaces at the ends that trimming would take: "Ready " in quotes yields the word
    // with its last space. The size check keeps a lone quote mark as text, and an empty pair of
    // quotes gives an empty string, which the callers refuse.
    if (rest.size() >= 2 && rest.startsWith(QLatin1Char('"')) && rest.endsWith(QLatin1Char('"')))
        rest = rest.mid(1, rest.size() - 2);
    return rest;
}

} // namespace

bool ReplayScript::parse(const QString &text, ReplayScript *script, QString *error)
{
    // Steps of an earlier parse into the same object must not run before the new ones.
    script->steps.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        const int hash = line.indexOf(QLatin1Char('#'));
        // A status text may itself contain '#', so these lines are not cut, and a remark after the
        // text would become part of it. The line is not trimmed yet, hence the trim here for an
        // indented command.
        if (hash >= 0 && !line.trimmed().startsWith(QLatin1String("expect-status")))
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList w = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        const QString &command = w[0];
        ReplayStep step;
        // Lines count from 1, with blank and comment lines included, since the player uses 0 for
        // no step.
        step.line = n + 1;
        // Returns false so that a branch can report and leave in one statement. The message quotes
        // the line as trimmed and without its comment; error may be null.
        auto bad = [&](const QString &why) {
            if (error)
                *error = QStringLiteral("line %1: %2: %3").arg(n + 1).arg(line, why);
            return false;
        };
        if (command == QLatin1String("wait-window")) {
            step.kind = ReplayStep::WaitWindow;
            // The words are positional: "wait-window 30" waits for a class named 30, so giving
            // seconds requires giving the class too.
            step.word = w.size() > 1 ? w[1] : QStringLiteral("MainWindow");
            step.number = 60;
            if (w.size() > 2) {
                QString seconds = w[2];
                // "5s" and "5" both give 5; a bare "s" becomes empty and fails the number check.
                if (seconds.endsWith(QLatin1Char('s')))
                    seconds.chop(1);
                bool ok = false;
                step.number = seconds.toInt(&ok);
                if (!ok || step.number <= 0)
                    return bad(QStringLiteral("the wait is a number of seconds"));
            }
            if (w.size() > 3)
                return bad(QStringLiteral("wait-window takes a class and seconds"));
        } else if (command == QLatin1String("zoom")) {
            if (w.size() != 2 || w[1] != QLatin1String("fit"))
                return bad(QStringLiteral("only 'zoom fit' is known"));
            step.kind = ReplayStep::ZoomFit;
        } else if (command == QLatin1String("brush") || command == QLatin1String("action")) {
            if (w.size() != 2)
                return bad(QStringLiteral("takes one help topic"));
            step.kind = ReplayStep::Trigger;
            step.word = w[1];
        } else if (command == QLatin1String("toggle")) {
            if (w.size() != 3 || (w[2] != QLatin1String("on") && w[2] != QLatin1String("off")))
                return bad(QStringLiteral("takes a help topic and on or off"));
            step.kind = ReplayStep::Toggle;
            step.word = w[1];
            step.on = w[2] == QLatin1String("on");
        } else if (command == QLatin1String("size")) {
            bool ok = false;
            // With a wrong word count ok stays false, so the one test below covers a missing,
            // extra, malformed or overflowing number.
            step.number = w.size() == 2 ? w[1].toInt(&ok) : 0;
            if (!ok || step.number <= 0)
                return bad(QStringLiteral("takes a brush size in pixels"));
            step.kind = ReplayStep::BrushSize;
        } else if (command == QLatin1String("stroke") || command == QLatin1String("erase")) {
            step.kind = command == QLatin1String("stroke") ? ReplayStep::Stroke : ReplayStep::Erase;
            // A single point is enough for a stroke. One bad point refuses the whole line.
            for (int i = 1; i < w.size(); ++i) {
                QPointF p;
                if (!toPoint(w[i], &p))
                    return bad(QStringLiteral("'%1' is not an image point X,Y").arg(w[i]));
                step.points.append(p);
            }
            if (step.points.isEmpty())
                return bad(QStringLiteral("needs at least one point"));
        } else if (command == QLatin1String("answer")) {
            static const QStringList known{QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("ok"),
                                           QStringLiteral("cancel")};
            if (w.size() != 2 || !known.contains(w[1]))
                return bad(QStringLiteral("takes yes, no, ok or cancel"));
            step.kind = ReplayStep::Answer;
            step.word = w[1];
        } else if (command == QLatin1String("dialog")) {
            if (w.size() < 3)
                return bad(QStringLiteral("takes a class and accept, reject or click TEXT"));
            step.kind = ReplayStep::Dialog;
            step.word = w[1];
            // Tested before the word count, because a button text may be several words long.
            if (w[2] == QLatin1String("click")) {
                step.text = restOf(line, QStringLiteral("click"));
                if (step.text.isEmpty())
                    return bad(QStringLiteral("click takes a button text"));
            } else if (w.size() == 3 && (w[2] == QLatin1String("accept") || w[2] == QLatin1String("reject"))) {
                // The colon tells the verb from a button's text: "accept" is stored as ":accept",
                // while "click accept" is stored as "accept".
                step.text = QLatin1Char(':') + w[2];
            } else {
                return bad(QStringLiteral("takes accept, reject or click TEXT"));
            }
        } else if (command == QLatin1String("done") || command == QLatin1String("close")
                   || command == QLatin1String("wait-idle") || command == QLatin1String("expect-open")
                   || command == QLatin1String("fail")) {
            if (w.size() != 1)
                return bad(QStringLiteral("takes nothing"));
            step.kind = command == QLatin1String("done") ? ReplayStep::Done
                : command == QLatin1String("close")      ? ReplayStep::Close
                : command == QLatin1String("wait-idle")  ? ReplayStep::WaitIdle
                : command == QLatin1String("fail")       ? ReplayStep::Fail
                                                         : ReplayStep::ExpectOpen;
        } else if (command == QLatin1String("expect-status")) {
            step.kind = ReplayStep::ExpectStatus;
            step.text = restOf(line, command);
            if (step.text.isEmpty())
                return bad(QStringLiteral("takes a text"));
        } else if (command == QLatin1String("screenshot")) {
            // The player supplies the folder, so the script gives only the name.
            if (w.size() != 2 || w[1].contains(QLatin1Char('/')))
                return bad(QStringLiteral("takes a file name without a folder"));
            step.kind = ReplayStep::Screenshot;
            step.word = w[1];
        } else if (command == QLatin1String("window")) {
            step.kind = ReplayStep::WindowState;
            if (w.size() == 2 && (w[1] == QLatin1String("normal") || w[1] == QLatin1String("maximized"))) {
                step.word = w[1];
            } else if (w.size() == 3 && w[1] == QLatin1String("geometry")) {
                step.word = w[1];
                // Empty parts are kept, so "1,,3,4" fails on its second number instead of shifting
                // the others.
                for (const QString &v : w[2].split(QLatin1Char(','))) {
                    bool ok = false;
                    step.numbers.append(v.toInt(&ok));
                    if (!ok)
                        return bad(QStringLiteral("geometry is X,Y,W,H"));
                }
                // Only width and height must be positive: "-10,0,800,600" is accepted.
                if (step.numbers.size() != 4 || step.numbers[2] <= 0 || step.numbers[3] <= 0)
                    return bad(QStringLiteral("geometry is X,Y,W,H"));
            } else {
                return bad(QStringLiteral("takes normal, maximized or geometry X,Y,W,H"));
            }
        } else {
            return bad(QStringLiteral("unknown command"));
        }
        // Reached only when every check of the branch passed, so the list never holds a
        // half-filled step.
        script->steps.push_back(step);
    }
    // Answers only arm what a later step opens: a script of nothing else would leave the window to
    // a person who is not there, and the run would wait for its watchdog.
    const bool plays = std::any_of(script->steps.begin(), script->steps.end(), [](const ReplayStep &step) {
        return step.kind != ReplayStep::Answer && step.kind != ReplayStep::Dialog;
    });
    if (!plays) {
        if (error)
            *error = script->steps.empty() ? QStringLiteral("the script has no step")
                                           : QStringLiteral("the script has no step to play, only answers");
        // Leaves no armed answers behind, so the player's hasScript() would be false for this
        // script.
        script->steps.clear();
        return false;
    }
    return true;
}

bool ReplayScript::load(const QString &path, ReplayScript *script, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // An empty file opens well and is then refused by the parser as having no step.
    return parse(QString::fromUtf8(file.readAll()), script, error);
}
