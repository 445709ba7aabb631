#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The host's main window on a real display: a top-level window of the stand-in's own, shown by a
// child process (this program run with kServeArgument). A host of another toolkit owns its window
// the same way, outside the module's toolkit, and the module's toolkit application stays the only
// one in the host's process. The window lives until this object is destroyed, which closes the
// child's input and waits for it to end. Host thread only.
class HostWindowProcess {
public:
    static constexpr const char *kServeArgument = "--serve-host-window";

    HostWindowProcess() = default;
    ~HostWindowProcess();
    HostWindowProcess(const HostWindowProcess &) = delete;
    HostWindowProcess &operator=(const HostWindowProcess &) = delete;

    // Starts the program (which must answer kServeArgument) and waits until its window is shown.
    // False with a message when it did not come up.
    bool start(const std::string &program, std::string *error);
    // The window's native id (an X11 window); 0 before a successful start.
    uint64_t windowId() const { return m_windowId; }

    // The child's side: shows the window, writes its id as one decimal line to standard output
    // (or, when the window is not shown in a few seconds, a line that says so) and runs until
    // standard input ends. The process's exit code.
    static int serve(int argc, char **argv);

private:
    void stop();

    pid_t m_pid = -1;
    int m_control = -1; // the child's standard input: closing it ends the child
    uint64_t m_windowId = 0;
};
