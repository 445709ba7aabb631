#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class MatteProcessor;
class QProgressBar;
class QTimer;

// How much the worker has left, on the status bar's progress bar while it is busy. Between
// start() and stop() the matting controller is asked every 200 ms; the bar's range is the most
// work seen since the worker became busy (in kilopixels, so that any image fits), its value the
// part of that already solved, and its text the megapixels left. Work queued while the worker is
// busy widens the range. The bar first shows at the first reading after the start: the short
// solve that follows every stroke would otherwise make the status bar flicker.
//
// The bar is shared with the loading progress: while loading holds it (setLoading) it is left
// alone, and taken again at the next reading once loading gives it back.
//
// GUI thread. The controller and the bar belong to the window and must outlive this object.
class WorkLeftDisplay : public QObject {
    Q_OBJECT
public:
    WorkLeftDisplay(MatteProcessor *processor, QProgressBar *bar, QObject *parent = nullptr);

    // The pixels left at the latest reading; 0 while stopped.
    uint64_t workLeft() const { return m_left; }
    // Loading takes the bar (true) or has given it back, hidden (false).
    void setLoading(bool loading);

    // Megapixels with one decimal in the default locale; any work at all reads at least 0.1, so
    // that what is still being solved never reads as nothing.
    static QString megapixels(uint64_t pixels);

public slots:
    // The worker became busy: takes the first reading and starts asking.
    void start();
    // The worker is idle: hides the bar and forgets the busy period.
    void stop();

signals:
    // After every reading, and with 0 once stopped.
    void workLeftChanged(uint64_t pixels);

private:
    void read(bool show);
    void showBar();
    // Leaves the bar to others: its own text back, hidden when `hide`.
    void releaseBar(bool hide);

    MatteProcessor *m_processor;
    QProgressBar *m_bar;
    QTimer *m_timer;
    uint64_t m_left = 0;
    // The most work seen in this busy period.
    uint64_t m_peak = 0;
    bool m_showing = false;
    bool m_loading = false;
};
