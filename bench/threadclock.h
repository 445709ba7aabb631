#pragma once

#include <ctime>

// Processor time of the calling thread so far, in milliseconds: what the GUI thread itself spent,
// apart from the worker's threads.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}
