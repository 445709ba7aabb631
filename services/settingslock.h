#pragma once

class QSettings;

// Whether the store behind `settings` can be written now. The toolkit writes a store under a lock
// file and waits for a lock it cannot prove stale; one left by another machine (a home folder
// shared over the network) can only be aged out, which holds every write, and with it the host,
// for half a minute. Callers ask first and leave a change unstored when the lock stays taken:
// a window placement or a colour is not worth a stalled host. A stale lock is removed on the way,
// as the toolkit itself would. GUI thread.
bool settingsWritable(const QSettings &settings);
