#include "editor/widgets/workleftdisplay.h"

#include "matting/matteprocessor.h"

#include <QLocale>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

// Often enough that the bar moves smoothly, seldom enough that asking costs nothing.
constexpr int readingIntervalMs = 200;
constexpr uint64_t pixelsPerStep = 1000;

} // namespace

WorkLeftDisplay::WorkLeftDisplay(MatteProcessor *processor, QProgressBar *bar, QObject *parent)
    : QObject(parent), m_processor(processor), m_bar(bar), m_timer(new QTimer(this))
{
    m_timer->setInterval(readingIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] { read(true); });
}

void WorkLeftDisplay::setLoading(bool loading)
{
    m_loading = loading;
    // Taken: loading shows the bar with its own range. Given back: loading has hidden it.
    releaseBar(false);
}

QString WorkLeftDisplay::megapixels(uint64_t pixels)
{
    uint64_t tenths = (pixels + 50000) / 100000;
    if (pixels > 0 && tenths == 0)
        tenths = 1;
    return QLocale().toString(double(tenths) / 10.0, 'f', 1);
}

void WorkLeftDisplay::start()
{
    read(false);
    m_timer->start();
}

void WorkLeftDisplay::stop()
{
    m_timer->stop();
    m_left = 0;
    m_peak = 0;
    releaseBar(true);
    emit workLeftChanged(0);
}

void WorkLeftDisplay::read(bool show)
{
    m_left = m_processor->workLeft();
    if (m_left == 0) {
        // All the work of this period is solved (the worker's stop follows); work queued after
        // this reading starts a new range.
        m_peak = 0;
        releaseBar(true);
    } else {
        m_peak = std::max(m_peak, m_left);
        if (show || m_showing)
            showBar();
    }
    emit workLeftChanged(m_left);
}

void WorkLeftDisplay::showBar()
{
    if (m_loading)
        return;
    const int maximum = int(std::clamp<uint64_t>((m_peak + pixelsPerStep - 1) / pixelsPerStep, 1, INT_MAX));
    const int done = int(std::min<uint64_t>((m_peak - m_left) / pixelsPerStep, uint64_t(maximum)));
    m_bar->setRange(0, maximum);
    m_bar->setValue(done);
    m_bar->setFormat(tr("%1 MP left").arg(megapixels(m_left)));
    m_bar->show();
    m_showing = true;
}

void WorkLeftDisplay::releaseBar(bool hide)
{
    if (!m_showing)
        return;
    m_showing = false;
    m_bar->resetFormat();
    if (hide)
        m_bar->hide();
}
