#include "windowplacement.h"

#include "services/settingslock.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// The size the window asks for the first time it opens, before the user has sized it.
constexpr QSize kFirstSize(1024, 768);

// No window manager draws a frame wider than this; a saved frame with wider margins was not
// measured from a window.
constexpr qint64 kWidestFrame = 256;

// A stored rectangle whose edges the toolkit can work with. The store's text is the user's to
// edit, and the toolkit builds the rectangle from it without checking: an edge past the end of
// the coordinates wraps, which can leave a rectangle that looks valid but whose width or height
// no int holds.
bool usableRect(const QRect &r)
{
    const qint64 width = qint64(r.right()) - r.left() + 1;
    const qint64 height = qint64(r.bottom()) - r.top() + 1;
    return width > 0 && height > 0 && width <= std::numeric_limits<int>::max()
        && height <= std::numeric_limits<int>::max();
}

// The frame's margins around the geometry, when the saved frame holds it with margins a frame
// can have.
std::optional<QMargins> frameAround(const QRect &geometry, const QRect &frame)
{
    const qint64 margins[] = {qint64(geometry.left()) - frame.left(), qint64(geometry.top()) - frame.top(),
                              qint64(frame.right()) - geometry.right(), qint64(frame.bottom()) - geometry.bottom()};
    for (qint64 m : margins)
        if (m < 0 || m > kWidestFrame)
            return std::nullopt;
    return QMargins(int(margins[0]), int(margins[1]), int(margins[2]), int(margins[3]));
}

// The placement along one axis: [start, start + length) moved into [low, high], the start winning
// where it does not fit. Worked in 64 bits: a start near the end of the coordinates plus the
// window's minimum length would overflow.
int placed(int start, int length, int low, int high)
{
    qint64 at = start;
    if (at + length - 1 > high)
        at = qint64(high) - length + 1;
    return int(std::max<qint64>(at, low));
}

} // namespace

QRect fitToScreen(const QRect &geometry, const QMargins &frame, const QRect &available, const QSize &minimum)
{
    const QRect room = available.marginsRemoved(frame);
    const QSize size = geometry.size().boundedTo(room.size()).expandedTo(minimum);
    return QRect(QPoint(placed(geometry.left(), size.width(), room.left(), room.right()),
                        placed(geometry.top(), size.height(), room.top(), room.bottom())),
                 size);
}

void restoreWindow(QMainWindow &window, QSettings &settings)
{
    // The saved geometry is the window's own (without the frame), so it is given back as it is;
    // moving it by the difference to the frame would shift the window by the frame margins on
    // every run.
    const QRect saved = settings.value(QStringLiteral("/window/geometry"), QRect()).toRect();
    const QRect savedFrame = settings.value(QStringLiteral("/window/frame"), QRect()).toRect();
    const bool known = usableRect(saved);
    const std::optional<QMargins> measured =
        known && usableRect(savedFrame) ? frameAround(saved, savedFrame) : std::nullopt;
    const QMargins frame = measured.value_or(kAssumedFrame);

    // The screen the window was on, or, when it lies on none now, the one it opens on.
    QScreen *screen = known ? QGuiApplication::screenAt(saved.center()) : nullptr;
    if (!screen)
        screen = window.screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();

    // Polished, the window knows the room its tool bars need.
    window.ensurePolished();
    const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
    if (!available.isValid()) {
        if (known)
            window.setGeometry(saved);
        else
            window.resize(kFirstSize);
    } else if (known) {
        window.setGeometry(fitToScreen(saved, frame, available, minimum));
    } else {
        // Centred, frame and all.
        QRect first = fitToScreen(QRect(QPoint(0, 0), kFirstSize), frame, available, minimum).marginsAdded(frame);
        first.moveCenter(available.center());
        window.setGeometry(fitToScreen(first.marginsRemoved(frame), frame, available, minimum));
    }

    const QVariant state = settings.value(QStringLiteral("/window/state"));
    if (!state.isNull())
        window.restoreState(state.toByteArray(), 0);
    if (settings.value(QStringLiteral("/window/maximized"), true).toBool())
        window.showMaximized();
    else
        window.show();
}

void saveWindow(const QMainWindow &window, QSettings &settings)
{
    if (!settingsWritable(settings))
        return;
    const bool maximized = window.isMaximized();
    QRect normal = maximized || window.isFullScreen() ? window.normalGeometry() : window.geometry();
    if (!normal.isValid())
        normal = window.geometry();
    const std::optional<QMargins> frame = frameAround(window.geometry(), window.frameGeometry());
    settings.setValue(QStringLiteral("/window/geometry"), normal);
    settings.setValue(QStringLiteral("/window/frame"), normal.marginsAdded(frame.value_or(QMargins())));
    settings.setValue(QStringLiteral("/window/state"), window.saveState(0));
    settings.setValue(QStringLiteral("/window/maximized"), maximized);
    settings.sync();
}
