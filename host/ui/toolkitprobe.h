#pragma once

#include <QString>
#include <QStringList>

// Whether the toolkit could start its windowing platform in this process, found out before it
// tries: the toolkit ends the whole process (the host with it) when no platform of its list
// starts, and a stale DISPLAY or a mistyped platform name is enough for that. The probe looks from
// outside, without the X or Wayland client libraries: that the platform's plugin file is there
// and that the display server it needs accepts a connection (which is closed again at once). It
// does not authenticate, so an X server that refuses the user still passes. A plain value: the
// process's environment by fromEnvironment(), or any other set by hand (tests). Any thread.
struct ToolkitProbe {
    // The environment of this process and the toolkit's own plugin folders.
    static ToolkitProbe fromEnvironment();

    // Whether some platform the toolkit would try starts: each of the ';'-separated entries of
    // platforms in turn, or when none is named the toolkit's own order on this system (Wayland
    // first in a Wayland session, then X11).
    bool canStart() const;
    // One entry "name" or "name:options": its plugin file exists and its display, if it needs one,
    // takes a connection. offscreen and minimal need none.
    bool platformCanStart(const QString &entry) const;
    // The X server that a DISPLAY value names accepts a connection: ":n" and "unix:n" by its
    // local socket (the abstract one, then the file in the socket folder), "host:n" by TCP on
    // port 6000 + n.
    bool x11Reachable() const;
    // The Wayland compositor's socket (runtimeDir/waylandDisplay, or waylandDisplay when it is an
    // absolute path; "wayland-0" when unset) accepts a connection.
    bool waylandReachable() const;
    // The folder among pluginFolders that holds the platform's plugin file; empty when none does.
    QString pluginFileOf(const QString &name) const;

    QString platforms; // QT_QPA_PLATFORM
    QString sessionType; // XDG_SESSION_TYPE
    QString x11Display; // DISPLAY
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString runtimeDir; // XDG_RUNTIME_DIR
    QString x11SocketFolder = QStringLiteral("/tmp/.X11-unix");
    QStringList pluginFolders; // folders holding libq<name>.so files
    int tcpTimeoutMs = 2000; // a remote X server that does not answer
};
