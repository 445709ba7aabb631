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
    if (!lock.tryLock(kLockWaitMs))
        return false;
    lock.unlock();
    return true;
}
