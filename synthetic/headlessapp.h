#pragma once

#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

// The toolkit application of a benchmark or tool: headless, with the product's names, and with a
// throw-away settings store so that a run never touches the user's settings.
class HeadlessApp {
public:
    HeadlessApp(int &argc, char **argv)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_settings.path().toLocal8Bit());
        QGuiApplication::setOrganizationName(QStringLiteral("Veltrane"));
        QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
        m_app = std::make_unique<QGuiApplication>(argc, argv);
    }

private:
    QTemporaryDir m_settings;
    std::unique_ptr<QGuiApplication> m_app;
};
