#pragma once

#include <QObject>

// Turns What's This mode into help: installed on the application object, it takes the What's This
// event of the clicked widget (disabled tool-bar buttons included), leaves the mode and opens the
// help topic named by the widget's What's This text (the help index for a widget without one).
// Every other event passes untouched. GUI thread; a child of the main window.
class HelpEventFilter : public QObject {
public:
    explicit HelpEventFilter(QObject *parent = nullptr);
    ~HelpEventFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
};
