/*
 * Implements the clock interface over CLOCK_MONOTONIC and nanosleep, and hands out one shared
 * instance that has no state of its own.
 */
#include "Kelvary/Platform/Threads/MonotonicClock.h"

#include <time.h>

#include <cerrno>

namespace Kelvary {

namespace {

class SystemMonotonicClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() override
    {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    void sleep(std::chrono::nanoseconds duration) override
    {
        if (duration.count() <= 0) return;
        // Split because tv_nsec must stay below one second: 1'500'000'000 ns becomes 1 s and
        // 500'000'000 ns.
        timespec remaining{static_cast<time_t>(duration.count() / 1'000'000'000),
                           static_cast<long>(duration.count() % 1'000'000'000)};
        // A signal ends nanosleep early and leaves the unslept time in remaining, so the loop
        // sleeps only the rest.
        while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }
};

} // namespace

std::shared_ptr<MonotonicClock> MonotonicClock::system()
{
    static const std::shared_ptr<MonotonicClock> clock = std::make_shared<SystemMonotonicClock>();
    return clock;
}

} // namespace Kelvary
