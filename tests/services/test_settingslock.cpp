// Whether a store can be written when its lock file is already there: what the toolkit would wait
// on for half a minute is refused at once, what it would remove as stale is removed.
#include "services/settingslock.h"
#include "support/casename.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct LockRow {
    const char *name;
    bool planted; // a lock file is there before the write
    bool otherMachine; // written by a process of another machine (else by a dead one of this)
    int ageSeconds; // how long ago the lock was last touched
    bool writable;
};

class SettingsLock : public ::testing::TestWithParam<LockRow> {};

TEST_P(SettingsLock, WaitsOnlyOnALockInUse)
{
    const LockRow &row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QSettings settings(folder.filePath(QStringLiteral("store.ini")), QSettings::IniFormat);
    const QString lockName = settings.fileName() + QStringLiteral(".lock");
    if (row.planted) {
        QFile lock(lockName);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // A process id that no process of this machine has.
        const QByteArray host = row.otherMachine ? QByteArray("another-machine") : QSysInfo::machineHostName().toUtf8();
        lock.write("2147483000\ncorvane-host\n" + host + "\n");
        lock.close();
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-row.ageSeconds),
                                     QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(settingsWritable(settings), row.writable);
    EXPECT_EQ(QFile::exists(lockName), !row.writable) << "a lock in use is left alone, and only that";
}

// The first run's store lies in a folder not made yet: the write goes ahead and makes it.
TEST(SettingsLockFirstRun, AStoreInAFolderNotMadeYetIsWritable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettings settings(folder.filePath(QStringLiteral("Vendor/store.ini")), QSettings::IniFormat);
    ASSERT_TRUE(settingsWritable(settings));
    settings.setValue(QStringLiteral("key"), 1);
    settings.sync();
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_TRUE(QFile::exists(settings.fileName()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLock,
                         ::testing::Values(LockRow{"NoLock", false, false, 0, true},
                                           LockRow{"FreshLockOfAnotherMachine", true, true, 0, false},
                                           LockRow{"OldLockOfAnotherMachine", true, true, 3600, true},
                                           LockRow{"LockOfAProcessThatIsGone", true, false, 0, true}),
                         CaseName());

} // namespace
