/*
 * Folds the boot clock's seconds and nanoseconds into one double: 5 s and 250'000'000 ns give
 * 5.25.
 */
#include "Kelvary/Platform/Threads/ContinuousClock.h"

#include <time.h>

namespace Kelvary {

double continuousClockSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace Kelvary
