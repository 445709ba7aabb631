#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QMainWindow;
class QSettings;

// Where the editor window opens and what of its placement outlives the run, in the window
// settings of the run's store: "/window/geometry" (the normal geometry, without the frame),
// "/window/frame" (the same with the frame), "/window/state" (the tool-bar state) and
// "/window/maximized". The normal geometry is what un-maximising gives back, so it is always one
// that lies on a screen: a saved one is fitted to the screen it lies on (a screen since taken
// away, a smaller resolution), and the first opening gets 1024 x 768, fitted and centred.
// GUI thread.

// Gives the window its saved placement (or the first opening's) and shows it, maximised unless it
// was saved normal.
void restoreWindow(QMainWindow &window, QSettings &settings);
// Stores the window's placement. A maximised window stores its normal geometry, not the
// maximised one, which would come back as a normal window as large as the screen.
void saveWindow(const QMainWindow &window, QSettings &settings);

// The room a window manager's frame takes when no frame was ever measured (the first opening):
// a title bar and thin borders, generous rather than short, since a frame that does not fit puts
// the title bar off the screen.
inline constexpr QMargins kAssumedFrame{8, 40, 8, 8};

// `geometry` (the window without its frame) fitted into `available` with `frame` around it: no
// larger than the room the frame leaves, but never below `minimum`, and moved only as far as it
// takes for the frame to lie inside; a window larger than the room keeps its top-left corner
// (and so its title bar) on the screen.
QRect fitToScreen(const QRect &geometry, const QMargins &frame, const QRect &available, const QSize &minimum);
