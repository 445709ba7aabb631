// Shared main of the test programs: a GUI application object (icons, images and settings need
// one) on the offscreen platform, with the product's names, so that default-constructed QSettings
// name the same store as the application's. The store lives in the build tree, one per test
// process, never in the user's settings. The sanitizer options are in sanitizeroptions.cpp.
#include "services/globals.h"
#include "support/testsettingsfolder.h"

#include <QGuiApplication>
#include <QSettings>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Test discovery runs the program outside the test's environment: stay headless there too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const TestSettingsFolder settingsFolder(QStringLiteral(CORVANE_TEST_CONFIG_DIR));
    QGuiApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Written out while the process's settings folder still exists.
    Globals::settings()->sync();
    return result;
}
