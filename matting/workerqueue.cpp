/*
 * Starts a worker's busy spell and joins its thread at shutdown.
 */
#include "workerqueue.h"

#include <QThread>

bool WorkerQueueBase::beginWork()
{
    const bool starting = !working;
    working = true;
    return starting;
}

void WorkerQueueBase::stopAndWait(QThread &worker)
{
    {
        // Under the lock, so a worker about to sleep cannot miss the stop.
        const std::unique_lock<QMutex> held = lock();
        stop = true;
    }
    workCondition.notify_all();
    worker.wait();
}
