#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

// A benchmark's settings store of its own, made before its application object and kept as long:
// a run never depends on, or changes, the user's settings (the trimap's display colours, the
// window's geometry), and the application's names are the module's, as the settings keys expect.
class ThrowAwaySettings {
public:
    ThrowAwaySettings()
    {
        qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Veltrane"));
        QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    }
    ThrowAwaySettings(const ThrowAwaySettings &) = delete;
    ThrowAwaySettings &operator=(const ThrowAwaySettings &) = delete;

private:
    QTemporaryDir folder;
};
