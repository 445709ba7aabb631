// A deliberate data race inside a slot that a worker thread's signal reaches queued: the worker
// keeps writing a plain int after posting, while the slot writes it on the GUI thread. The race
// detector must report it even with the suppression that covers QtCore's own event delivery.
#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <thread>

static int shared = 0;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QObject receiver;
    std::thread worker([&receiver] {
        QMetaObject::invokeMethod(
            &receiver, [] {
                shared = 2;
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        for (int i = 0; i < 100000; ++i)
            shared = 1;
    });
    app.exec();
    worker.join();
    std::printf("%d\n", shared);
    return 0;
}
