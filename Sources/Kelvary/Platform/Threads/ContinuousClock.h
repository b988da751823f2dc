#pragma once

// Seconds since boot that keep counting while the computer sleeps (CLOCK_BOOTTIME): the clock of deadlines
// that must end on time whatever happens to the wall clock or to suspension.

namespace Kelvary {

double continuousClockSeconds();

} // namespace Kelvary
