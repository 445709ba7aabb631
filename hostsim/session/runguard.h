#pragma once

#include <QString>
#include <QTemporaryDir>

#include <signal.h>

#include <cstddef>
#include <thread>

// The run's own folder (the module's temporary folder and the toolkit's runtime folder inside it)
// and its end when the watchdog's alarm, SIGINT or SIGTERM comes. A hung call never gives the
// host's thread back and a signal handler may do next to nothing, so the handler only passes the
// signal and the run's step through a pipe to a thread of the guard's own, which removes the
// folder, says what ended the run and where, and ends the process. The folder is made fresh, so
// nothing in it is anyone else's, and it is removed at the guard's end; the signals' handlers are
// then as they were. One per run, made before anything that could hang.
class RunGuard {
public:
    // The folder lies in the state folder when one is given, else in the system's temporary
    // folder. timeoutSeconds 0: no watchdog. Throws HostProgramError when the folder or the
    // guard cannot be made.
    RunGuard(const QString &stateFolder, unsigned timeoutSeconds);
    ~RunGuard();

    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    QString folder() const { return m_folder.path(); }

    // What the run is on, for the message of a run ended from outside: the call of this selector
    // from here on, then the time after the calls. Host thread; before the first call the run is
    // setting up.
    static void enterCall(int selector);
    static void leaveCalls();

private:
    static constexpr size_t kSignalCount = 3;
    static constexpr int kSignals[kSignalCount] = {SIGALRM, SIGINT, SIGTERM};

    void watch();

    QTemporaryDir m_folder;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
    struct sigaction m_previous[kSignalCount] {};
    bool m_installed[kSignalCount] = {};
};
