// A deliberate data race inside a slot that a worker thread's signal reaches queued: the worker
// writes a plain int after posting, and the slot writes it on the GUI thread once it sees (through
// a relaxed atomic flag, which orders nothing) that the worker has written. The hand-over is made
// as the engine makes it: the worker posts under WorkerEmit and the receiver takes that lock
// before it dispatches the call. That orders the posting, not the worker's later write, so the
// race detector must still report it, with the suppression that covers QtCore's own event
// delivery in place as well.
#include "services/workeremit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <thread>

static int shared = 0;
static std::atomic<bool> written{false};

// Receives worker calls the way the engine's receivers do.
class Receiver : public QObject {
protected:
    bool event(QEvent *e) override
    {
        WorkerEmit::received();
        return QObject::event(e);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Receiver receiver;
    std::thread worker([&receiver] {
        {
            const WorkerEmit ordered;
            QMetaObject::invokeMethod(
                &receiver,
                [] {
                    while (!written.load(std::memory_order_relaxed)) {
                    }
                    shared = 2;
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        shared = 1;
        written.store(true, std::memory_order_relaxed);
    });
    app.exec();
    worker.join();
    std::printf("%d\n", shared);
    return 0;
}
