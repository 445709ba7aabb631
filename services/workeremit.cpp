#include "workeremit.h"

#include <mutex>

namespace {

std::mutex &emitMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

WorkerEmit::WorkerEmit() { emitMutex().lock(); }

WorkerEmit::~WorkerEmit() { emitMutex().unlock(); }

void WorkerEmit::received()
{
    // Empty on purpose: the lock's release by the posting worker happens before this acquisition.
    const std::lock_guard<std::mutex> lock(emitMutex());
}
