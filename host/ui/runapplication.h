#pragma once

struct PSContext;
class QSettings;
class QWidget;
class QWindow;

// The whole life of the module's user interface inside one host call, on the host's thread:
// installs the call's memory manager, the toolkit application with the editor's style and the
// product's names (only when the host runs none of its own), the globals and the help system and a
// host widget that parents every window of the call; then shows the about box (zero image size),
// the editor (a target layer whose colour channels are targeted, a layer mask, 8 or 16 bits) or
// else the help dialog, and tears everything down in reverse order. Every exception inside is shown
// in a message box and ends the run. The outcome is the context's result: -128 after a dialog or a
// cancel, -108 when memory ran out and -1 for any other failure (a host read included), the
// editor's outcome otherwise; kHostErrNoDisplay when no window can be shown at all
// (no platform of the toolkit's would start, so the toolkit would abort the host; nothing is shown) and
// kHostErrForeignApplication when the host runs a toolkit application without widgets.
void runApplication(PSContext *context);

// Whether the toolkit can start a GUI in this process without aborting it: an application object
// exists already, or a platform the toolkit would try has its plugin and, when it needs one, a
// display server that takes a connection (ToolkitProbe).
bool toolkitCanStart();

// The editor branch of the run: the layer sources, the editor window, its event loop, the saved
// window settings and the write-back; sets the context's result. Called inside the run's
// exception guard with the host widget, the host's native window (null when there is none) and
// the window settings.
void runEditor(PSContext *context, QWidget *hostWidget, QWindow *hostWindow, QSettings &settings);
