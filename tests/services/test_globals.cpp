/*
 * Checks the process-wide services: the registered instance, the application folder and the data
 * paths built from it, the product record, the window icon and the settings store. Much of this is
 * reached through static calls, so state can carry over from one test to the next. The fixture
 * therefore resets the folder override after each test, and tests that change the settings or the
 * application's names put them back themselves.
 */
#include "services/globals.h"
#include "services/productinfo.h"
#include "support/casename.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

class GlobalsTest : public ::testing::Test {
protected:
    // The override is static and outlives the Globals object. Left in place, it would make the
    // checks against Qt's own application folder depend on the order in which the tests run.
    void TearDown() override { Globals::setApplicationDirPath(QString()); }
};

TEST_F(GlobalsTest, RegistersItselfWhileAlive)
{
    EXPECT_EQ(Globals::instance(), nullptr);
    {
        Globals globals;
        EXPECT_EQ(Globals::instance(), &globals);
        EXPECT_EQ(globals.helpContext(), QStringLiteral("ps1"));
        EXPECT_EQ(globals.displayServices(), nullptr);
    }
    EXPECT_EQ(Globals::instance(), nullptr);
}

TEST_F(GlobalsTest, ApplicationDirIsTheOverrideWhenSet)
{
    EXPECT_EQ(Globals::applicationDirPath(), QCoreApplication::applicationDirPath());
    Globals::setApplicationDirPath(QStringLiteral("/opt/plug-ins/Veltrane"));
    EXPECT_EQ(Globals::applicationDirPath(), QStringLiteral("/opt/plug-ins/Veltrane"));
}

struct DataPathCase {
    const char *name;
    const char *dir;
    const char *file;
    const char *expected;
};

// The last folder is dropped only when its whole name is release or debug, in any case:
// /opt/corvane/RELEASE with Help gives /opt/corvane/Help, while /opt/corvane/releases keeps its
// last part.
const DataPathCase dataPathCases[] = {
    {"plain_folder", "/opt/corvane", "Help", "/opt/corvane/Help"},
    {"release_in_capitals", "/opt/corvane/RELEASE", "Help", "/opt/corvane/Help"},
    {"debug_lower_case", "/opt/corvane/debug", "data/lib", "/opt/corvane/data/lib"},
    {"mixed_case_Release", "/opt/corvane/Release", "x.html", "/opt/corvane/x.html"},
    {"releases_is_not_release", "/opt/corvane/releases", "Help", "/opt/corvane/releases/Help"},
    {"debugger_is_not_debug", "/opt/debugger", "Help", "/opt/debugger/Help"},
    {"empty_name_keeps_slash", "/opt/corvane", "", "/opt/corvane/"},
};

// GlobalsTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base, and the fixture's TearDown is wanted here too.
class GlobalsDataPath : public GlobalsTest, public ::testing::WithParamInterface<DataPathCase> {};

TEST_P(GlobalsDataPath, FollowsTheFolderRules)
{
    const DataPathCase &c = GetParam();
    Globals::setApplicationDirPath(QString::fromUtf8(c.dir));
    Globals globals;
    EXPECT_EQ(globals.dataPath(QString::fromUtf8(c.file)).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, GlobalsDataPath, ::testing::ValuesIn(dataPathCases), CaseName());

TEST_F(GlobalsTest, DataPathWithoutOverrideIsUnderTheApplicationFolder)
{
    Globals globals;
    EXPECT_EQ(globals.dataPath(QStringLiteral("Help")), QCoreApplication::applicationDirPath() + "/Help");
}

TEST_F(GlobalsTest, ProductRecordIsFilledOnce)
{
    const ProductInfo *info = Globals::productInfo();
    EXPECT_EQ(info, Globals::productInfo());
    EXPECT_EQ(info->productName, QStringLiteral("Corvane"));
    // The version written in the top-level project(), handed to this test by the build.
    EXPECT_EQ(info->productVersion, QStringLiteral(CORVANE_PROJECT_VERSION));
    EXPECT_EQ(info->settingsApplication, QStringLiteral("Corvane"));
}

TEST_F(GlobalsTest, WindowIconIsBuiltOnce)
{
    Globals globals;
    const QIcon first = globals.windowIcon();
    // Copies of a QIcon share their cache key, while an icon built again would get a new one, so
    // equal keys mean the stored icon was handed out twice.
    EXPECT_EQ(globals.windowIcon().cacheKey(), first.cacheKey());
}

TEST_F(GlobalsTest, SettingsObjectNamesTheApplicationStore)
{
    QSettings *settings = Globals::settings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings, Globals::settings());
    EXPECT_EQ(settings->organizationName(), QStringLiteral("Veltrane"));
    EXPECT_EQ(settings->applicationName(), QStringLiteral("Corvane"));
    // A default-constructed store is the same one, so values written by either are seen by both.
    settings->setValue(QStringLiteral("/backgroundColor"), QStringLiteral("#102030"));
    settings->sync();
    // QSettings without arguments takes its names from QCoreApplication, so this match needs the
    // test program to run under the same organization and application names.
    QSettings plain;
    EXPECT_EQ(plain.fileName(), settings->fileName());
    EXPECT_EQ(plain.value(QStringLiteral("/backgroundColor")).toString(), QStringLiteral("#102030"));
    // The value went to a real store that outlasts the process, so it is removed and the removal
    // written out as well.
    settings->remove(QStringLiteral("/backgroundColor"));
    settings->sync();
}

// Inside a host that runs its own application under its own names, the module's store is still
// the module's: named by the product record, not by the running application.
TEST_F(GlobalsTest, SettingsStoreIsTheModulesUnderAnotherApplicationsNames)
{
    // The names belong to the whole process and are saved here, because other tests open stores
    // that depend on them.
    const QString organization = QCoreApplication::organizationName(),
                  application = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Otherworks"));
    QCoreApplication::setApplicationName(QStringLiteral("Host Editor"));
    QSettings *settings = Globals::settings();
    // This has to come before the names are restored: QSettings reads them when it is constructed,
    // and afterwards the path would no longer be the host's.
    const QString hostFile = QSettings().fileName();
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);

    // The store earlier versions wrote, whatever application runs.
    EXPECT_EQ(settings->organizationName(), QStringLiteral("Veltrane"));
    EXPECT_EQ(settings->applicationName(), QStringLiteral("Corvane"));
    EXPECT_NE(settings->fileName(), hostFile);
}

} // namespace
