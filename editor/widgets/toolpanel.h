#pragma once

#include <QWidget>

// The plain panel behind the zoom bar, painted by the application style as a tool-bar panel.
// GUI thread only; owned by its parent.
class ToolPanel : public QWidget {
    Q_OBJECT
public:
    explicit ToolPanel(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *event) override;
};
