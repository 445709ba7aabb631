// A deliberate data race inside a slot that a worker thread's signal reaches queued: the worker
// writes a plain int after posting, and the slot writes it on the GUI thread once it sees (through
// a relaxed atomic flag, which orders nothing) that the worker has written. The race detector must
// report it even with the suppression that covers QtCore's own event delivery.
#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <thread>

static int shared = 0;
static std::atomic<bool> written{false};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QObject receiver;
    std::thread worker([&receiver] {
        QMetaObject::invokeMethod(
            &receiver, [] {
                while (!written.load(std::memory_order_relaxed)) {
                }
                shared = 2;
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        shared = 1;
        written.store(true, std::memory_order_relaxed);
    });
    app.exec();
    worker.join();
    std::printf("%d\n", shared);
    return 0;
}
