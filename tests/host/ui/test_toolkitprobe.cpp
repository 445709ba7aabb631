// The probe that keeps the toolkit from aborting the host: a platform passes only with its plugin
// file and, for X11 and Wayland, a server that takes a connection. The servers here are listening
// sockets of the test's own (local files, abstract names, TCP), the plugins empty files in a
// folder of the test's; one row asks the real installation.
#include "host/ui/toolkitprobe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A stream socket bound to a local name (a leading NUL byte: abstract) or a TCP port of the
// loopback, listening unless told not to; closed at the end.
class Listener {
public:
    static Listener local(const QByteArray &name, bool listening = true)
    {
        Listener l(AF_UNIX);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (name.at(0) ? 1 : 0));
        l.m_ok = ::bind(l.m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0
            && (!listening || ::listen(l.m_fd, 4) == 0);
        return l;
    }
    static Listener tcp(int port)
    {
        Listener l(AF_INET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l.m_ok =
            ::bind(l.m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(l.m_fd, 4) == 0;
        return l;
    }
    Listener(Listener &&other) noexcept : m_fd(other.m_fd), m_ok(other.m_ok) { other.m_fd = -1; }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    Listener &operator=(Listener &&) = delete;
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0 && m_ok; }

private:
    explicit Listener(int domain) : m_fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    int m_fd;
    bool m_ok = false;
};

// A probe over a folder of its own: plugin files for offscreen, xcb and wayland, an X socket
// folder and a runtime folder, both empty until a row puts a server there.
class ToolkitProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char *sub : {"platforms", "x11", "run"})
            ASSERT_TRUE(QDir(m_dir.path()).mkdir(QLatin1String(sub)));
        for (const char *name : {"offscreen", "minimal", "xcb", "wayland"}) {
            QFile plugin(path("platforms/libq") + QLatin1String(name) + QStringLiteral(".so"));
            ASSERT_TRUE(plugin.open(QIODevice::WriteOnly));
        }
        probe.pluginFolders = {path("no-such-folder"), path("platforms")};
        probe.x11SocketFolder = path("x11");
        probe.runtimeDir = path("run");
    }
    QString path(const char *name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }
    QByteArray file(const char *name) const { return QFile::encodeName(path(name)); }

    ToolkitProbe probe;

private:
    QTemporaryDir m_dir;
};

TEST_F(ToolkitProbeTest, PlatformNeedsItsPluginAndItsServer)
{
    // The local X socket and the Wayland socket in the probe's folders, listening or only left
    // behind by a server that is gone.
    enum Server { None, XFile, XStaleFile, XAbstract, Wayland };
    const struct {
        const char *name;
        Server server;
        const char *platforms, *display, *wayland;
        bool expected;
    } rows[] = {
        {"offscreen needs no display", None, "offscreen", "", "", true},
        {"minimal with options", None, "minimal:enable_fonts", ":97", "", true},
        {"a platform without a plugin file", None, "bogus", ":97", "", false},
        {"xcb, nothing at the display", None, "xcb", ":97", "", false},
        {"xcb, no DISPLAY", XFile, "xcb", "", "", false},
        {"xcb, DISPLAY not a display", XFile, "xcb", "nonsense", "", false},
        {"xcb, socket file that listens", XFile, "xcb", ":5", "", true},
        {"xcb, socket file with screen", XFile, "xcb", "unix:5.0", "", true},
        {"xcb, stale socket file", XStaleFile, "xcb", ":5", "", false},
        {"xcb, another display number", XFile, "xcb", ":6", "", false},
        {"xcb, abstract socket", XAbstract, "xcb", ":5", "", true},
        {"wayland, socket in the runtime folder", Wayland, "wayland", ":97", "wayland-test", true},
        {"wayland, another socket name", Wayland, "wayland", "", "wayland-other", false},
        {"a list falls through to one that starts", None, "bogus;xcb;offscreen", ":97", "", true},
        {"a list none of which starts", None, "xcb;bogus", ":97", "", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray xfile = file("x11") + "/X5";
        std::vector<Listener> servers;
        if (row.server == XFile || row.server == XStaleFile)
            servers.push_back(Listener::local(xfile, row.server == XFile));
        else if (row.server == XAbstract)
            servers.push_back(Listener::local(QByteArray(1, '\0') + xfile));
        else if (row.server == Wayland)
            servers.push_back(Listener::local(file("run") + "/wayland-test"));
        for (const Listener &server : servers)
            ASSERT_TRUE(server.ok());
        probe.platforms = QLatin1String(row.platforms);
        probe.x11Display = QLatin1String(row.display);
        probe.waylandDisplay = QLatin1String(row.wayland);
        EXPECT_EQ(probe.canStart(), row.expected);
        servers.clear();
        QFile::remove(QFile::decodeName(xfile));
        QFile::remove(path("run/wayland-test"));
    }
}

TEST_F(ToolkitProbeTest, RemoteXServerByTcp)
{
    // A free port of the X range on the loopback: display number = port - 6000.
    int number = -1;
    std::vector<Listener> server;
    for (int n = 40; n < 100 && number < 0; ++n) {
        Listener l = Listener::tcp(6000 + n);
        if (l.ok()) {
            number = n;
            server.push_back(std::move(l));
        }
    }
    ASSERT_GE(number, 0) << "no free port between 6040 and 6099";
    probe.platforms = QStringLiteral("xcb");
    probe.x11Display = QStringLiteral("127.0.0.1:%1.0").arg(number);
    EXPECT_TRUE(probe.canStart());
    probe.x11Display = QStringLiteral("tcp/localhost:%1").arg(number);
    EXPECT_TRUE(probe.canStart());
    server.clear();
    probe.x11Display = QStringLiteral("127.0.0.1:%1").arg(number);
    EXPECT_FALSE(probe.canStart()) << "nothing listens there any more";
}

TEST_F(ToolkitProbeTest, UnnamedPlatformFollowsTheSession)
{
    Listener wayland = Listener::local(file("run") + "/wayland-0");
    ASSERT_TRUE(wayland.ok());
    probe.platforms.clear();
    probe.x11Display = QStringLiteral(":97");
    // In a Wayland session the toolkit tries Wayland first, then X11.
    probe.sessionType = QStringLiteral("wayland");
    EXPECT_TRUE(probe.canStart());
    // Anywhere else it tries only X11, whatever compositor is running.
    probe.sessionType = QStringLiteral("x11");
    EXPECT_FALSE(probe.canStart());
}

TEST(ToolkitProbeInstalled, FindsTheToolkitsOwnPlugins)
{
    const ToolkitProbe probe = ToolkitProbe::fromEnvironment();
    EXPECT_FALSE(probe.pluginFileOf(QStringLiteral("offscreen")).isEmpty())
        << probe.pluginFolders.join(u' ').toStdString();
    EXPECT_TRUE(probe.pluginFileOf(QStringLiteral("bogus")).isEmpty());
}

} // namespace
