/*
 * Ties the clock pair to the machine's real wall and continuous clocks.
 */
#include "Kelvary/Models/Cloud/CloudClock.h"

#include "Kelvary/Platform/Threads/ContinuousClock.h"

namespace Kelvary {

CloudClock CloudClock::system()
{
    return CloudClock{[] { return Date::now(); }, [] { return continuousClockSeconds(); }};
}

} // namespace Kelvary
