#pragma once

#include <QList>
#include <QMutex>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThread;

// What every queue between an owner and the one worker thread that drains it needs, whatever it
// queues: the lock, the worker's busy and stopping flags, the condition the worker sleeps on
// until there is work and the one on which others wait for it (for room in the queue, for the
// worker to go idle), and the stop and join of the worker. The lock guards the queue and whatever
// state its owner keeps beside it; the flags are atomic so that they can be read without it.
// Both conditions are waited on with the lock: the toolkit's wait condition is invisible to the
// race detector.
class WorkerQueueBase {
public:
    WorkerQueueBase() = default;
    WorkerQueueBase(const WorkerQueueBase &) = delete;
    WorkerQueueBase &operator=(const WorkerQueueBase &) = delete;

    std::unique_lock<QMutex> lock() const { return std::unique_lock<QMutex>(mutex); }

    // The worker holds an item, or has not yet found the queue empty after one. Any thread.
    bool busy() const { return working; }
    // The worker has been told to stop; only the owner's stop does that. Any thread.
    bool stopping() const { return stop; }

    // Without the lock, after the queue or the worker's other work changed under it.
    void wake() { workCondition.notify_one(); }
    void wakeAll() { workCondition.notify_all(); }
    // Whoever waits in waitUntil checks again.
    void notifyWaiters() { waitCondition.notify_all(); }
    // With the lock held: returns once done() holds, checked whenever notifyWaiters is called.
    template <class Done>
    void waitUntil(std::unique_lock<QMutex> &held, Done done)
    {
        waitCondition.wait(held, done);
    }

    // Worker, with the lock held: it takes work; true when that starts a busy spell.
    bool beginWork();
    // Worker, with the lock held, once it has left its loop: nobody waits for it any more.
    void endWork() { working = false; }

protected:
    ~WorkerQueueBase() = default;

    // Owner: tells the worker to stop, wakes it and returns once `worker` has ended. The item in
    // hand is finished first; the worker leaves its loop before it takes another.
    void stopAndWait(QThread &worker);

    mutable QMutex mutex;
    std::condition_variable_any workCondition;
    std::condition_variable_any waitCondition;
    std::atomic<bool> working{false};
    std::atomic<bool> stop{false};
};

// The queue itself: the items the worker takes in turn, under the lock.
template <class Item>
class WorkerQueue : public WorkerQueueBase {
public:
    // With the lock held.
    QList<Item> &items() { return queued; }
    const QList<Item> &items() const { return queued; }
    // With the lock held: takes out every queued item, for the caller to free once it has
    // released the lock (freeing a snapshot or a tile under it would hold up the worker).
    QList<Item> takeAll()
    {
        QList<Item> taken;
        taken.swap(queued);
        return taken;
    }
    // With the lock held: nothing queued and nothing in hand.
    bool idle() const { return queued.isEmpty() && !working; }
    // Something is queued or in hand.
    bool hasWork() const
    {
        const std::unique_lock<QMutex> held = lock();
        return !idle();
    }

    // Worker, with the lock held, at the top of its loop: returns true once an item is queued or
    // `pending()` tells of other work, false once the owner stops the worker. A worker that was
    // busy and finds nothing to do first goes idle: it wakes the waiters and calls becameIdle()
    // without the lock (whoever listens may take locks of their own or ask whether it is busy);
    // then it sleeps until woken.
    template <class Pending, class BecameIdle>
    bool awaitWork(std::unique_lock<QMutex> &held, Pending pending, BecameIdle becameIdle)
    {
        while (queued.isEmpty() && !pending() && !stop) {
            if (working) {
                working = false;
                waitCondition.notify_all();
                held.unlock();
                becameIdle();
                held.lock();
            } else {
                workCondition.wait(held);
            }
        }
        return !stop;
    }

    // Owner: stops and joins the worker (stopAndWait), then drops what is still queued, here on
    // the calling thread. Taking the lock the worker last released orders its final steps before
    // what follows where the race detector can see it (the toolkit's join is not visible to it).
    void stopAndJoin(QThread &worker)
    {
        stopAndWait(worker);
        QList<Item> dropped;
        {
            const std::unique_lock<QMutex> held = lock();
            dropped = takeAll();
        }
    }

private:
    QList<Item> queued;
};
