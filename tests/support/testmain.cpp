// Shared main of the test programs: a GUI application object (icons, images and settings need
// one) on the offscreen platform, with the product's names, so that default-constructed QSettings
// name the same store as the application's. The store lives in the build tree, never in the
// user's settings. The sanitizer options are in sanitizeroptions.cpp.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Test discovery runs the program outside the test's environment: stay headless there too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", CORVANE_TEST_CONFIG_DIR);
    QGuiApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
