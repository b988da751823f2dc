#pragma once

// The two clocks of the cloud sign-in, replaceable so that tests run on time of their own: the wall clock
// (token expiries are wall-clock times) and the continuous clock of CLOCK_BOOTTIME (deadlines that a change
// of the wall clock must not move and that keep counting while the computer sleeps).

#include <functional>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary {

struct CloudClock {
    std::function<Date()> now;
    // Seconds of the continuous clock.
    std::function<double()> continuousSeconds;

    static CloudClock system();
};

} // namespace Kelvary
