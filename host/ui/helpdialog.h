#pragma once

#include <QDialog>

// Shown in place of the editor when a start call has no suitable layer: tells the user which layer
// to select and offers the help topic on applying the filter. Modal, a child of the host widget;
// run with exec() by the application run. GUI (host) thread only.
class HelpDialog : public QDialog {
    Q_OBJECT

public:
    explicit HelpDialog(QWidget *parent);

public slots:
    // Opens the topic on applying the filter and closes the dialog.
    void onHelp();
};
