// Main of the programs that call the module in process: no application object, since the module
// makes its own in every call (or uses one the host made itself, when a test does so). The
// platform is the offscreen one and settings stay inside the build tree.
#include <QByteArray>
#include <QtGlobal>

#include "support/testsettingsfolder.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    const TestSettingsFolder settingsFolder(QStringLiteral(CORVANE_TEST_CONFIG_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
