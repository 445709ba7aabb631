// Shared main of the widget test programs: a widgets application object on the offscreen platform
// (or on the platform the environment names, such as xcb under Xvfb), with the product's names and
// a settings store inside the build tree, as the GUI test main has. The sanitizer options are in
// sanitizeroptions.cpp.
#include "services/globals.h"
#include "support/testsettingsfolder.h"

#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Test discovery runs the program outside the test's environment: stay headless there too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const TestSettingsFolder settingsFolder(QStringLiteral(CORVANE_TEST_CONFIG_DIR));
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Written out while the process's settings folder still exists.
    Globals::settings()->sync();
    return result;
}
