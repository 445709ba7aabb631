/*
 * Asks the X server for a widget's WM_TRANSIENT_FOR in one blocking round trip, after making sure
 * there is an xcb connection and a native window to ask about.
 */
#include "xtransientreader.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

struct ReplyFree {
    void operator()(void *reply) const { std::free(reply); }
};

} // namespace

std::optional<uint64_t> XTransientReader::read(QWidget *window)
{
    // The handle must exist already, because winId() would otherwise create the native window.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->windowHandle()
        || !window->windowHandle()->handle())
        return std::nullopt;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, xcb_window_t(window->windowHandle()->winId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    const std::unique_ptr<xcb_get_property_reply_t, ReplyFree> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    // An absent property comes back with type 0, so it ends here as 0, as does a failed request.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32
        || xcb_get_property_value_length(reply.get()) < 4)
        return uint64_t(0);
    return uint64_t(*static_cast<const uint32_t *>(xcb_get_property_value(reply.get())));
}
