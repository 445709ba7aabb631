#pragma once

#include <QIcon>
#include <QWidget>

#include <array>
#include <cstdint>

class QTimer;

// The busy indicator of the status bar: while running it turns through three gear pictures, one
// step every 500 ms; when stopped it draws nothing. The turn resumes where it stopped. GUI thread;
// owned by the main window's status bar.
class GearWidget : public QWidget {
    Q_OBJECT
public:
    explicit GearWidget(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    bool isRunning() const;
    // The picture shown while running: 0, 1 or 2.
    int pictureIndex() const { return index; }

public slots:
    void start();
    void stop();

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void timeout();

private:
    QTimer *timer = nullptr;
    std::array<QIcon, 3> icons;
    int32_t index = 0;
};
