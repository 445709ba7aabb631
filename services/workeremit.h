#pragma once

// Held by a worker thread while it emits a signal that reaches the GUI thread queued. The toolkit
// appends each queued signal to the receiving thread's event list under a lock compiled into
// QtCore, which the race detector cannot see, so two worker threads emitting at the same moment
// look to it like a race on that list. Emitting under this one process-wide lock orders them
// where it can see it; it costs an uncontended lock per emit. Held only around the emit, never
// together with another lock of ours; slots connected directly run under it and must not emit
// from another worker in turn. Any thread.
class WorkerEmit {
public:
    WorkerEmit();
    ~WorkerEmit();

    WorkerEmit(const WorkerEmit &) = delete;
    WorkerEmit &operator=(const WorkerEmit &) = delete;
};
