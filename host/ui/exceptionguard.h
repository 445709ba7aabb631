#pragma once

#include <cstdint>
#include <functional>

class QWidget;
class QWindow;

// Runs the body and turns any exception that leaves it into a message box titled with the
// application name, parent the given widget and a transient child of the host's native window
// (parentToHostWindow: none when hostWindow is null), and into the host error code of the failure:
// kHostNoErr when the body completed, kHostErrOutOfMemory for std::bad_alloc (the box says the
// editor ran out of memory), kHostErrGeneric for anything else (a std::exception shows its text,
// which the module's own exceptions write for the user; any other a sentence of its own). The box
// shows no icon and loads no picture, so that it still appears when memory has run out. The host
// never sees an exception of the module's user interface. GUI (host) thread, with an application
// object.
int16_t runGuarded(QWidget *parent, QWindow *hostWindow, const std::function<void()> &body);
