#include "windowplacement.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace {

// The size the window asks for the first time it opens, before the user has sized it.
constexpr QSize kFirstSize(1024, 768);

// The frame's margins around the geometry, when the saved frame holds it.
QMargins frameAround(const QRect &geometry, const QRect &frame)
{
    return QMargins(geometry.left() - frame.left(), geometry.top() - frame.top(), frame.right() - geometry.right(),
                    frame.bottom() - geometry.bottom());
}

// The placement along one axis: [start, start + length) moved into [low, high], the start winning
// where it does not fit.
int placed(int start, int length, int low, int high)
{
    if (start + length - 1 > high)
        start = high - length + 1;
    return std::max(start, low);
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
    const bool known = saved.isValid();
    const QMargins frame = known && savedFrame.contains(saved) ? frameAround(saved, savedFrame) : kAssumedFrame;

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
    const bool maximized = window.isMaximized();
    QRect normal = maximized || window.isFullScreen() ? window.normalGeometry() : window.geometry();
    if (!normal.isValid())
        normal = window.geometry();
    const QMargins frame = frameAround(window.geometry(), window.frameGeometry());
    settings.setValue(QStringLiteral("/window/geometry"), normal);
    settings.setValue(QStringLiteral("/window/frame"), normal.marginsAdded(frame));
    settings.setValue(QStringLiteral("/window/state"), window.saveState(0));
    settings.setValue(QStringLiteral("/window/maximized"), maximized);
    settings.sync();
}
