// The replay script's parser: every command into its step, the first bad line named, and a script
// with nothing to play refused.
#include "hostsim/session/replayscript.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplayScript, ParsesEveryCommand)
{
    // Of these 21 lines, one is a comment and one is blank, which leaves 19 steps. The order
    // matters, since the checks below address the steps by index.
    const QString text = QStringLiteral("# a session\n"
                                        "wait-window MainWindow 30s\n"
                                        "zoom fit   # fitted\n"
                                        "brush paint_foreground\n"
                                        "action auto_fill\n"
                                        "toggle edge_color_estimation off\n"
                                        "size 60\n"
                                        "\n"
                                        "stroke 120,80 400.5,80 400,300\n"
                                        "erase 10,10\n"
                                        "answer no\n"
                                        "dialog SuppressionDialog accept\n"
                                        "dialog HelpDialog click \"&Help\"\n"
                                        "done\n"
                                        "close\n"
                                        "wait-idle\n"
                                        "expect-open\n"
                                        "expect-status Window cannot be closed during processing. # not a comment\n"
                                        "screenshot after\n"
                                        "window geometry 120,90,900,700\n"
                                        "window maximized\n");
    ReplayScript script;
    QString error;
    ASSERT_TRUE(ReplayScript::parse(text, &script, &error)) << error.toStdString();
    // Stops here on a wrong count, as the steps are indexed up to 18 below.
    ASSERT_EQ(script.steps.size(), 19u);
    const auto &s = script.steps;
    EXPECT_EQ(s[0].kind, ReplayStep::WaitWindow);
    EXPECT_EQ(s[0].word, "MainWindow");
    // The unit is dropped: "30s" is kept as the number 30.
    EXPECT_EQ(s[0].number, 30);
    // Lines are counted from 1 in the text as written, so the comment line above the first step
    // counts too.
    EXPECT_EQ(s[0].line, 2);
    EXPECT_EQ(s[1].kind, ReplayStep::ZoomFit);
    EXPECT_EQ(s[2].kind, ReplayStep::Trigger);
    // The trailing "# fitted" one line earlier must not leak into this step, and the brush name
    // arrives as a plain word.
    EXPECT_EQ(s[2].word, "paint_foreground");
    EXPECT_EQ(s[3].word, "auto_fill");
    EXPECT_EQ(s[4].kind, ReplayStep::Toggle);
    EXPECT_FALSE(s[4].on);
    EXPECT_EQ(s[5].number, 60);
    EXPECT_EQ(s[6].kind, ReplayStep::Stroke);
    EXPECT_EQ(s[6].points, (QVector<QPointF>{{120, 80}, {400.5, 80}, {400, 300}}));
    EXPECT_EQ(s[6].line, 9);
    EXPECT_EQ(s[7].kind, ReplayStep::Erase);
    EXPECT_EQ(s[8].word, "no");
    // The colon tells a built-in answer from a button text, so "accept" cannot be confused with a
    // button of that name.
    EXPECT_EQ(s[9].text, ":accept");
    EXPECT_EQ(s[10].word, "HelpDialog");
    // The quotes are removed, but the ampersand stays, as it belongs to the button's text.
    EXPECT_EQ(s[10].text, "&Help");
    EXPECT_EQ(s[11].kind, ReplayStep::Done);
    EXPECT_EQ(s[12].kind, ReplayStep::Close);
    EXPECT_EQ(s[13].kind, ReplayStep::WaitIdle);
    EXPECT_EQ(s[14].kind, ReplayStep::ExpectOpen);
    // A status text runs to the end of its line, so a "#" in it is kept, unlike the one after
    // "zoom fit".
    EXPECT_EQ(s[15].text, "Window cannot be closed during processing. # not a comment");
    EXPECT_EQ(s[16].word, "after");
    EXPECT_EQ(s[17].numbers, (QVector<int>{120, 90, 900, 700}));
    EXPECT_EQ(s[18].word, "maximized");
}

TEST(ReplayScript, NamesTheFirstBadLine)
{
    const struct {
        const char *text;
        const char *message;
    } rows[] = {
        {"jump 3", "line 1: jump 3: unknown command"},
        {"zoom fit\nstroke 10,10 20", "line 2: stroke 10,10 20: '20' is not an image point X,Y"},
        {"stroke", "needs at least one point"},
        {"stroke -5,3", "is not an image point"},
        // Read as numbers, and a NaN passes every range check.
        {"stroke 10,10 nan,nan", "'nan,nan' is not an image point"},
        {"erase inf,3", "'inf,3' is not an image point"},
        {"size 0", "takes a brush size"},
        {"wait-window MainWindow soon", "the wait is a number of seconds"},
        {"toggle fill maybe", "takes a help topic and on or off"},
        {"answer perhaps", "takes yes, no, ok or cancel"},
        {"dialog HelpDialog click", "click takes a button text"},
        {"screenshot ../escape", "takes a file name without a folder"},
        {"window geometry 1,2,0,4", "geometry is X,Y,W,H"},
        {"done now", "takes nothing"},
        // Nothing that would play: the window would be left to nobody.
        {"", "the script has no step"},
        {"# only a comment\n\n   \n", "the script has no step"},
        {"answer yes\ndialog HelpDialog accept", "the script has no step to play, only answers"},
    };
    for (const auto &row : rows) {
        // A new script and error for each row, so that nothing left by an earlier parse can
        // satisfy the check.
        ReplayScript script;
        QString error;
        EXPECT_FALSE(ReplayScript::parse(QString::fromLatin1(row.text), &script, &error)) << row.text;
        // The message is matched as a part of the error, and both texts are printed when it is not
        // found.
        EXPECT_TRUE(error.contains(QLatin1String(row.message))) << row.text << ": " << error.toStdString();
    }
}

} // namespace
