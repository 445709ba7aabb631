/*
 * Decides from outside the toolkit whether a platform it would pick has its plugin file on disk
 * and, where it needs one, a display server that takes a connection. fromEnvironment() copies the
 * inputs into a plain value. canStart() walks the platform list and hands each entry to
 * platformCanStart(), which looks for the plugin before it opens a socket. The X11 and Wayland
 * checks turn their display strings into a socket name or a host and port and end in
 * connectLocal() or connectTcp(). No result is kept, so a later call looks at the disk and the
 * servers afresh.
 */
#include "toolkitprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket descriptor closed on every path.
class Socket {
public:
    Socket(int domain, int type) : m_fd(::socket(domain, type | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Connects to a local stream socket; abstract names start with a NUL byte.
bool connectLocal(const QByteArray &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A longer name would overrun sun_path in the copy below, and an empty one has no first byte
    // to tell a path from an abstract name.
    if (name.isEmpty() || size_t(name.size()) > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    Socket socket(AF_UNIX, SOCK_STREAM);
    if (socket.fd() < 0)
        return false;
    // An abstract name is counted exactly, since a trailing NUL would become part of it, while a
    // path counts its terminator. With sun_path at offset 2, the 17 bytes of "/tmp/.X11-unix/X0"
    // give 2 + 17 + 1 = 20.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (name.at(0) ? 1 : 0));
    int done;
    // A signal that interrupts the connect says nothing about the server, so the call is repeated
    // instead of being taken for a refusal.
    do
        done = ::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), length);
    while (done != 0 && errno == EINTR);
    return done == 0;
}

// Connects by TCP to any address of the host, each waited for at most timeoutMs: a host that
// drops the packets would otherwise hold the call for minutes.
bool connectTcp(const QByteArray &host, int port, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool connected = false;
    // The socket lives for one pass, so each `continue` also closes it. A successful pass ends the
    // loop through the condition, not through a break, so the list is still freed below.
    for (const addrinfo *a = found; a && !connected; a = a->ai_next) {
        Socket socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK);
        if (socket.fd() < 0)
            continue;
        if (::connect(socket.fd(), a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
            continue;
        }
        // EINPROGRESS means the handshake is under way; another error is final for this address,
        // and the next one is tried.
        if (errno != EINPROGRESS)
            continue;
        pollfd waiting{socket.fd(), POLLOUT, 0};
        // Zero is a timeout and -1 a failed wait; both give up on this address only. The limit
        // starts anew for each address, so three silent ones at 2000 ms take about six seconds.
        if (::poll(&waiting, 1, timeoutMs) != 1)
            continue;
        int error = 0;
        socklen_t size = sizeof error;
        // A writable socket only says that the attempt is over. SO_ERROR tells how it ended: zero
        // when connected, otherwise the error, such as a refused connection.
        connected = ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::freeaddrinfo(found);
    return connected;
}

bool needsNoDisplay(const QString &name)
{
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

} // namespace

ToolkitProbe ToolkitProbe::fromEnvironment()
{
    ToolkitProbe probe;
    probe.platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    probe.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    probe.x11Display = qEnvironmentVariable("DISPLAY");
    probe.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    probe.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The folders the toolkit loads platform plugins from, in its order: the explicit platform
    // folder, then the platforms folder of every plugin path and of its own installation.
    const QString explicitFolder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!explicitFolder.isEmpty())
        probe.pluginFolders << explicitFolder;
    // Empty parts are dropped, as they would name "/platforms" at the root: with ':' as separator,
    // "/a::/b" gives "/a/platforms" and "/b/platforms". The explicit folder above is taken as it
    // is, without that suffix.
    for (const QString &folder :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        probe.pluginFolders << folder + QStringLiteral("/platforms");
    probe.pluginFolders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return probe;
}

bool ToolkitProbe::canStart() const
{
    QStringList entries = platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // A list of nothing but separators also lands here, since its empty parts are skipped.
    if (entries.isEmpty()) {
        // The toolkit's own choice on this system when nothing is named.
        if (sessionType == QLatin1String("wayland"))
            entries << QStringLiteral("wayland");
        entries << QStringLiteral("xcb");
    }
    for (const QString &entry : entries)
        if (platformCanStart(entry))
            return true;
    return false;
}

bool ToolkitProbe::platformCanStart(const QString &entry) const
{
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    // The plugin file is asked for first, so even a platform that needs no display fails without
    // it.
    if (name.isEmpty() || pluginFileOf(name).isEmpty())
        return false;
    if (needsNoDisplay(name))
        return true;
    if (name == QLatin1String("xcb"))
        return x11Reachable();
    // The prefix also takes in variants such as "wayland-egl", which need the same compositor.
    if (name.startsWith(QLatin1String("wayland")))
        return waylandReachable();
    // The other platforms (frame buffer, EGL, VNC) draw on devices or sockets of their own.
    return true;
}

bool ToolkitProbe::x11Reachable() const
{
    // [protocol/][host]:display[.screen]
    QString display = x11Display.trimmed();
    QString protocol;
    const qsizetype slash = display.indexOf(QLatin1Char('/'));
    // The last colon is the one before the display number; a bracketed IPv6 host has colons of its
    // own.
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // "tcp/host:1" splits into "tcp" and "host:1". A slash at position 0 starts a socket path, and
    // one after the colon is no protocol, so both leave the text whole.
    if (slash >= 0 && slash < colon && slash > 0) {
        protocol = display.left(slash);
        display = display.mid(slash + 1);
    }
    const qsizetype at = display.lastIndexOf(QLatin1Char(':'));
    QString host = display.left(at);
    bool numeric = false;
    // The screen is cut off before the conversion: "host:1.0" gives 1, while "host:" has no digits
    // and fails.
    const int number = display.mid(at + 1).section(QLatin1Char('.'), 0, 0).toInt(&numeric);
    if (!numeric || number < 0)
        return false;
    if (host.startsWith(QLatin1Char('/')))
        return connectLocal(QFile::encodeName(host)); // a socket given by its path
    // An explicit "tcp/" overrides the local socket: "tcp/:1" goes on to localhost at port 6001.
    const bool local = (host.isEmpty() || host == QLatin1String("unix")) && protocol != QLatin1String("tcp");
    if (local) {
        const QByteArray file = QFile::encodeName(x11SocketFolder + QStringLiteral("/X") + QString::number(number));
        return connectLocal(QByteArray(1, '\0') + file) || connectLocal(file);
    }
    // The resolver takes an IPv6 address without brackets: "[::1]:2" becomes host "::1" and port
    // 6002.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty() || host == QLatin1String("unix"))
        host = QStringLiteral("localhost");
    return connectTcp(host.toLatin1(), 6000 + number, tcpTimeoutMs);
}

bool ToolkitProbe::waylandReachable() const
{
    const QString name = waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : waylandDisplay;
    if (QDir::isAbsolutePath(name))
        return connectLocal(QFile::encodeName(name));
    // A relative socket name has no meaning without the runtime folder.
    if (runtimeDir.isEmpty())
        return false;
    return connectLocal(QFile::encodeName(runtimeDir + QLatin1Char('/') + name));
}

QString ToolkitProbe::pluginFileOf(const QString &name) const
{
    const QString file = QStringLiteral("libq") + name + QStringLiteral(".so");
    for (const QString &folder : pluginFolders)
        if (QFileInfo(folder + QLatin1Char('/') + file).isFile())
            return folder;
    return QString();
}
