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
