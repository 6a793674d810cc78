#pragma once

// Processor time, in milliseconds. On a shared machine the wall clock also counts other programs'
// work, so the benchmarks report both.

#include <ctime>

namespace bench {

// This thread's processor time.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The whole process's processor time: every thread, a store's worker included.
inline double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

} // namespace bench
