/*
 * Turns steady-clock readings into fractional seconds, whose differences give durations unaffected
 * by wall-clock changes.
 */
#include "Kelvary/Models/SFTP/SFTPUptimeClock.h"

#include <chrono>

namespace Kelvary {

double systemUptimeSeconds()
{
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace Kelvary
