#pragma once

// The monotonic clock that every SFTP deadline, transfer duration, speed and remaining-time estimate is
// measured on, read as seconds in a double. Owners of transfer rows hold one and hand its readings to the
// timing values; tests hand in a clock they move themselves.

#include <functional>

namespace Kelvary {

using SFTPUptimeClock = std::function<double()>;

// Seconds of std::chrono::steady_clock (CLOCK_MONOTONIC: since boot, never set back).
double systemUptimeSeconds();

inline SFTPUptimeClock systemUptimeClock()
{
    return systemUptimeSeconds;
}

} // namespace Kelvary
