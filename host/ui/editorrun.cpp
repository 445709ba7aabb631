#include "hosttransient.h"
#include "runapplication.h"
#include "windowplacement.h"

#include "editor/mainwindow.h"
#include "host/photoshopsource.h"
#include "host/pscontext.h"
#include "host/writeback.h"
#include "imaging/rasterref.h"
#include "matting/spillparameters.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSettings>
#include <QWidget>

#include <new>

namespace {

// Ends the run's event loop once the window's close has been accepted. The toolkit's
// last-window-closed signal never comes for a window that has a parent (the host widget), so
// the loop would run on for ever after the user closed the editor. A close the window refuses
// (processing, or the user kept it open) does not hide it; an accepted one does, and that hide is
// not spontaneous (minimising is). The loop is the run's own, so that a host that runs a toolkit
// application of its own keeps its main loop when the editor closes.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget *window, QEventLoop *loop) : m_window(window), m_loop(loop)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Hide && !event->spontaneous())
            m_loop->quit();
        return false;
    }

private:
    QWidget *m_window;
    QEventLoop *m_loop;
};

void transfer(PSContext *context, const MainWindow &window)
{
    // Until every tile is written an ending here is a failure, not a cancel: some tiles may
    // already be in the layer, and the host must know to keep or roll them back.
    context->result = kHostErrGeneric;
    kv::RasterRef result = window.resultRaster();
    if (!result) {
        context->result = kHostErrGeneric;
        return;
    }
    try {
        const HostErr error = writeBack(
            context, *result, [&window] { return window.edgeColorEstimation(); }, window.spillParameters());
        context->result =
            error == kHostNoErr ? int16_t(kHostNoErr) : int16_t(error > -32768 && error < 0 ? error : kHostErrGeneric);
    } catch (const std::bad_alloc &) {
        context->result = kHostErrOutOfMemory;
        throw;
    }
}

} // namespace

void runEditor(PSContext *context, QWidget *hostWidget, QWindow *hostWindow, QSettings &settings)
{
    PhotoshopSource image(context, context->targetLayer);
    PhotoshopSource background(context, context->secondLayer);
    MainWindow window(hostWidget);
    parentToHostWindow(&window, hostWindow);
    QEventLoop loop;
    CloseWatcher watcher(&window, &loop);
    restoreWindow(window, settings);
    window.setSources(&image, &background);
    loop.exec();
    saveWindow(window, settings);
    if (window.accepted())
        transfer(context, window);
}
