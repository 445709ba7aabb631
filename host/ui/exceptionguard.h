#pragma once

#include <functional>

class QWidget;

// Runs the body and turns any exception that leaves it into a critical message box titled with the
// application name, parent the given widget: a std::exception shows its text, anything else
// "Unknown Exception Caught". Returns whether the body completed. The host never sees an exception
// of the module's user interface. GUI (host) thread, with an application object.
bool runGuarded(QWidget *parent, const std::function<void()> &body);
