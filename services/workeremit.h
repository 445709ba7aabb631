#pragma once

// Held by a worker thread while it emits a signal that reaches the GUI thread queued. The toolkit
// appends each queued signal to the receiving thread's event list under a lock compiled into
// QtCore, which the race detector cannot see, so two worker threads emitting at the same moment
// look to it like a race on that list. Emitting under this one process-wide lock orders them
// where it can see it; it costs an uncontended lock per emit. Held only around the emit, never
// together with another lock of ours; slots connected directly run under it and must not emit
// from another worker in turn. Any thread.
//
// The same blind spot hides the hand-over of the event itself: the worker writes it, the receiving
// thread reads it, and only QtCore's invisible lock orders the two. Every object that receives
// worker signals therefore calls received() in its event() before it reads anything of the event,
// its type included: a queued call's event was posted under this lock, so taking and releasing it
// orders the worker's writes before the receiver's reads where the detector sees it, while a real
// race inside the slot stays a race.
class WorkerEmit {
public:
    WorkerEmit();
    ~WorkerEmit();

    // Takes and releases the lock; on the receiving thread, before an event is dispatched.
    static void received();

    WorkerEmit(const WorkerEmit &) = delete;
    WorkerEmit &operator=(const WorkerEmit &) = delete;
};
