#include "settingslock.h"

#include <QLockFile>
#include <QSettings>

namespace {

// Long enough for another process of this machine to finish its write (a few milliseconds).
constexpr int kLockWaitMs = 500;

} // namespace

bool settingsWritable(const QSettings &settings)
{
    // The toolkit's own lock of the store: the same name, so this waits on exactly what its
    // write would wait on.
    QLockFile lock(settings.fileName() + QStringLiteral(".lock"));
    if (lock.tryLock(kLockWaitMs)) {
        lock.unlock();
        return true;
    }
    // Only a lock held by someone else holds the write. A store whose folder is not made yet
    // (the first run) cannot have its lock file made here either; the toolkit's write makes the
    // folder and succeeds, or reports its own failure.
    return lock.error() != QLockFile::LockFailedError;
}
