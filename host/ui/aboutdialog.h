#pragma once

#include <QDialog>

// The about box of the host's about call: product name and version, the copyright line and the
// web address when the product record has them. Modal, a child of the host widget; run with
// exec() by the application run. GUI (host) thread only.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent);
};
