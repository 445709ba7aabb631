#pragma once

#include <cstdint>
#include <optional>

class QWidget;

// What the X server holds as a top-level window's WM_TRANSIENT_FOR, the window the window manager
// keeps it above: the toolkit's own idea of a transient parent is not what the window manager
// reads, and the toolkit writes the property only for some kinds of window. Read over the
// toolkit's connection, so that the reply comes after every request the module made on it. Host
// thread, inside a call that runs the module's toolkit application.
class XTransientReader {
public:
    // The property's window id, 0 when the window has none; nothing when the application is not
    // on the xcb platform or the widget has no X window.
    static std::optional<uint64_t> read(QWidget *window);
};
