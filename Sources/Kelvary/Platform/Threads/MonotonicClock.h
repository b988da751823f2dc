#pragma once

// Monotonic time and sleeping for code that polls with a time-out, so that tests can run it on a clock of
// their own. The system clock is CLOCK_MONOTONIC (time since boot, not counting suspension).

#include <chrono>
#include <memory>

namespace Kelvary {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleep(std::chrono::nanoseconds duration) = 0;

    static std::shared_ptr<MonotonicClock> system();
};

} // namespace Kelvary
