#pragma once
// What the window placement tests share: a settings store of the test's own, and the screen the
// cases are worked out for.
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline std::unique_ptr<QSettings> placementStore(const QTemporaryDir &folder)
{
    return std::make_unique<QSettings>(folder.filePath(QStringLiteral("window.ini")), QSettings::IniFormat);
}

inline ::testing::AssertionResult onScreen(const QRect &available)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return ::testing::AssertionFailure() << "no screen";
    if (screen->availableGeometry() != available)
        return ::testing::AssertionFailure() << "the cases are worked out for another screen";
    return ::testing::AssertionSuccess();
}
