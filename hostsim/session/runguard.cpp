#include "runguard.h"

#include "hostprogramerror.h"
#include "replayplayer.h"
#include "session.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace {

// What the run is on, for the message of a run ended from outside: set by the host's thread, read
// by the signal handler.
enum RunStep { kStepSetup, kStepCall, kStepAfterCalls };
volatile sig_atomic_t g_step = kStepSetup;
volatile sig_atomic_t g_selector = 0; // the call's selector while g_step is kStepCall
volatile sig_atomic_t g_guardPipe = -1; // the write end of the guard's pipe while a guard runs

// What a signal handler passes to the guard's thread.
struct GuardNote {
    int signal = 0; // 0: the guard ends
    int step = kStepSetup;
    int selector = 0;
    int replayLine = 0;
};

extern "C" void guardSignal(int signal)
{
    const int saved = errno;
    GuardNote note;
    note.signal = signal;
    note.step = int(g_step);
    note.selector = int(g_selector);
    note.replayLine = ReplayPlayer::playingLine();
    // One write of a few bytes to a pipe is whole and safe in a handler; a full pipe drops it.
    const ssize_t written = write(int(g_guardPipe), &note, sizeof note);
    (void)written;
    errno = saved;
}

std::string stepText(const GuardNote &note)
{
    std::string text = note.step == kStepSetup ? " before the calls"
        : note.step == kStepCall
        ? " in call " + std::to_string(note.selector) + " (" + HostSession::selectorName(note.selector) + ")"
        : " after the calls";
    if (note.replayLine > 0)
        text += " at replay line " + std::to_string(note.replayLine);
    return text;
}

} // namespace

RunGuard::RunGuard(const QString &stateFolder, unsigned timeoutSeconds)
    : m_folder((stateFolder.isEmpty() ? QDir::tempPath() : stateFolder) + QStringLiteral("/corvane-host-run.XXXXXX"))
{
    if (!m_folder.isValid())
        throw fileError("cannot make the run's folder: " + m_folder.errorString().toStdString());
    if (pipe2(m_pipe, O_CLOEXEC) != 0)
        throw fileError(std::string("cannot make the run's guard: ") + std::strerror(errno));
    // A handler never waits on a full pipe.
    fcntl(m_pipe[1], F_SETFL, fcntl(m_pipe[1], F_GETFL) | O_NONBLOCK);
    try {
        m_thread = std::thread([this] { watch(); });
    } catch (...) {
        close(m_pipe[0]);
        close(m_pipe[1]);
        throw;
    }
    g_guardPipe = m_pipe[1];
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = &guardSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], nullptr, &m_previous[i]);
        // A program started with SIGINT or SIGTERM ignored (in the background) keeps ignoring it.
        m_installed[i] = (kSignals[i] == SIGALRM || m_previous[i].sa_handler != SIG_IGN)
            && sigaction(kSignals[i], &action, nullptr) == 0;
    }
    if (timeoutSeconds > 0)
        alarm(timeoutSeconds);
}

RunGuard::~RunGuard()
{
    alarm(0);
    const GuardNote stop;
    while (write(m_pipe[1], &stop, sizeof stop) < 0 && errno == EINTR) {
    }
    m_thread.join();
    // A signal from here on is noted and left in the pipe; it takes effect once the folder is
    // gone and the handlers are back.
    m_folder.remove();
    for (size_t i = 0; i < kSignalCount; ++i)
        if (m_installed[i])
            sigaction(kSignals[i], &m_previous[i], nullptr);
    g_guardPipe = -1;
    fcntl(m_pipe[0], F_SETFL, fcntl(m_pipe[0], F_GETFL) | O_NONBLOCK);
    GuardNote late;
    while (read(m_pipe[0], &late, sizeof late) == ssize_t(sizeof late))
        if (late.signal == SIGINT || late.signal == SIGTERM)
            raise(late.signal);
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void RunGuard::enterCall(int selector)
{
    g_selector = selector;
    g_step = kStepCall;
}

void RunGuard::leaveCalls() { g_step = kStepAfterCalls; }

void RunGuard::watch()
{
    GuardNote note;
    for (;;) {
        const ssize_t n = read(m_pipe[0], &note, sizeof note);
        if (n == ssize_t(sizeof note))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
    if (note.signal == 0)
        return;
    // Standard output is not touched: the report went out line by line, and the host's thread
    // may hold its lock.
    const QString folder = m_folder.path();
    std::string message = note.signal == SIGALRM ? "corvane-host: the run took longer than --timeout: ended"
        : note.signal == SIGINT                  ? "corvane-host: interrupted (SIGINT)"
                                                 : "corvane-host: terminated (SIGTERM)";
    message += stepText(note);
    if (!QDir(folder).removeRecursively())
        message += "; its folder " + folder.toStdString() + " could not be removed";
    message += "\n";
    const ssize_t written = write(2, message.data(), message.size());
    (void)written;
    if (note.signal != SIGALRM) {
        // Ended as by the signal itself, so that a calling shell sees it.
        std::signal(note.signal, SIG_DFL);
        raise(note.signal);
    }
    _exit(note.signal == SIGALRM ? kExitTimeout : 128 + note.signal);
}
