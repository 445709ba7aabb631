#include "hostwindowprocess.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// How long the window may take to be shown: a window manager maps it in its own time (it
// reparents and decorates it first), usually well within a second.
constexpr int kShowTimeoutMs = 5000;

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

HostWindowProcess::~HostWindowProcess() { stop(); }

bool HostWindowProcess::start(const std::string &program, std::string *error)
{
    auto failWith = [this, error](const std::string &message) {
        stop();
        if (error)
            *error = message;
        return false;
    };
    int input[2], output[2];
    if (::pipe(input) != 0)
        return failWith("no pipe for the host window");
    if (::pipe(output) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return failWith("no pipe for the host window");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {input[0], input[1], output[0], output[1]})
            ::close(fd);
        return failWith("cannot start the host window's process");
    }
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        for (int fd : {input[0], input[1], output[0], output[1]})
            ::close(fd);
        ::execl(program.c_str(), program.c_str(), kServeArgument, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    m_pid = pid;
    m_control = input[1];
    int answer = output[0];

    // One line: the window's id once it is shown, or why it was not. The child's own wait comes
    // after its toolkit has started.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowTimeoutMs + 25000);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{answer, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[64];
        const ssize_t n = ready > 0 ? ::read(answer, buffer, sizeof buffer) : -1;
        if (n <= 0) {
            closeFd(answer);
            return failWith(ready == 0 ? "the host window did not come up in time" : "the host window's process ended");
        }
        line.append(buffer, size_t(n));
    }
    closeFd(answer);
    line.erase(line.find('\n'));
    char *end = nullptr;
    const unsigned long long id = std::strtoull(line.c_str(), &end, 10);
    if (id == 0 || end == line.c_str() || *end != '\0')
        return failWith(line.empty() ? std::string("the host window's process gave no window id") : line);
    m_windowId = uint64_t(id);
    return true;
}

void HostWindowProcess::stop()
{
    m_windowId = 0;
    closeFd(m_control);
    if (m_pid < 0)
        return;
    // It ends when its input does; one that hangs is ended after a while.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int HostWindowProcess::serve(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Stand-in host"));
    window.resize(640, 480);
    window.show();
    // The id is given once the window is shown on the server, so that another connection (the
    // module's) can refer to it. The loop sleeps until an event or a timer comes.
    auto shown = [&window] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    if (!shown()) {
        QEventLoop wait;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &wait, [&] {
            if (shown())
                wait.quit();
        });
        check.start(10);
        QTimer::singleShot(kShowTimeoutMs, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (!shown()) {
        std::printf("the host window was not shown on the display within %d s\n", kShowTimeoutMs / 1000);
        std::fflush(stdout);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QApplication::exec();
}
