// Shared main of the widget test programs: a widgets application object on the offscreen platform
// (or on the platform the environment names, such as xcb under Xvfb), with the product's names and
// a settings store inside the build tree, as the GUI test main has. The sanitizer options are in
// sanitizeroptions.cpp.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Test discovery runs the program outside the test's environment: stay headless there too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", CORVANE_TEST_CONFIG_DIR);
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
