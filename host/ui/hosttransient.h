#pragma once

#include <QObject>

#include <cstdint>

class QWidget;
class QWindow;

// Makes the top-level window a transient child of the host's native window (the window manager
// keeps it above the host's window and the host's window is its parent), before it is first
// shown. hostWindow null (offscreen, or no native window given): nothing.
void parentToHostWindow(QWidget *window, QWindow *hostWindow);

// Keeps a top-level window's X window transient for the host's X window on the xcb platform, by
// writing WM_TRANSIENT_FOR itself right after every show. The toolkit writes that property only
// for dialog-like windows; for a plain window (the editor) it deletes it on each show, whatever
// transient parent it was given, and the window manager then lets the host's window cover it.
// The write follows the toolkit's map request before control returns to the event loop. The
// module links no X library: the calls are taken from the X client library the toolkit's xcb
// platform has already loaded, and the connection is the toolkit's own. Owned by the window it
// watches (a child object of it). GUI thread.
class HostTransient : public QObject {
public:
    // Watches the window from now on; on any platform other than xcb, nothing (and no object).
    static void keep(QWidget *window, uint64_t hostWindowId);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HostTransient(QWidget *window, uint64_t hostWindowId);
    // Writes the property on the window's X window now; nothing when there is no X connection or
    // the client library is not loaded.
    void write() const;

    QWidget *m_window;
    uint32_t m_hostWindowId;
};
