#include "hosttransient.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <memory>

namespace {

struct LibraryClose {
    void operator()(void *library) const { dlclose(library); }
};

// The X client library's calls this needs, from the copy already in the process. Holding it open
// takes a reference, which the destructor gives back; it never loads the library itself.
class LoadedXcb {
public:
    LoadedXcb() : m_library(dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD))
    {
        if (!m_library)
            return;
        changeProperty =
            reinterpret_cast<decltype(&xcb_change_property)>(dlsym(m_library.get(), "xcb_change_property"));
        flush = reinterpret_cast<decltype(&xcb_flush)>(dlsym(m_library.get(), "xcb_flush"));
    }

    bool ok() const { return changeProperty && flush; }

    decltype(&xcb_change_property) changeProperty = nullptr;
    decltype(&xcb_flush) flush = nullptr;

private:
    std::unique_ptr<void, LibraryClose> m_library;
};

xcb_connection_t *toolkitConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

void parentToHostWindow(QWidget *window, QWindow *hostWindow)
{
    if (!hostWindow)
        return;
    // The native window is made now, so that its transient parent is set before it is mapped.
    window->winId();
    if (QWindow *handle = window->windowHandle())
        handle->setTransientParent(hostWindow);
    HostTransient::keep(window, uint64_t(hostWindow->winId()));
}

void HostTransient::keep(QWidget *window, uint64_t hostWindowId)
{
    if (hostWindowId == 0 || !toolkitConnection())
        return;
    new HostTransient(window, hostWindowId);
}

HostTransient::HostTransient(QWidget *window, uint64_t hostWindowId)
    : QObject(window), m_window(window), m_hostWindowId(uint32_t(hostWindowId))
{
    window->installEventFilter(this);
    if (window->isVisible())
        write();
}

bool HostTransient::eventFilter(QObject *watched, QEvent *event)
{
    // Show comes before the toolkit maps the window (and deletes the property); ShowToParent
    // comes once it has.
    if (watched == m_window && event->type() == QEvent::ShowToParent && m_window->isWindow())
        write();
    return false;
}

void HostTransient::write() const
{
    xcb_connection_t *connection = toolkitConnection();
    const QWindow *handle = m_window->windowHandle();
    if (!connection || !handle || !handle->handle())
        return;
    const LoadedXcb xcb;
    if (!xcb.ok())
        return;
    const auto window = xcb_window_t(handle->winId());
    xcb.changeProperty(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                       &m_hostWindowId);
    xcb.flush(connection);
}
