#pragma once

#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

// The toolkit application of a benchmark or tool: headless, with the product's names, and with a
// throw-away settings store so that a run never touches the user's settings. A tool that shows
// widgets names QApplication (and includes it); the rest take the GUI application.
template <class Application>
class BasicHeadlessApp {
public:
    BasicHeadlessApp(int &argc, char **argv)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", m_settings.path().toLocal8Bit());
        QGuiApplication::setOrganizationName(QStringLiteral("Veltrane"));
        QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
        m_app = std::make_unique<Application>(argc, argv);
    }

private:
    QTemporaryDir m_settings;
    std::unique_ptr<Application> m_app;
};

using HeadlessApp = BasicHeadlessApp<QGuiApplication>;
