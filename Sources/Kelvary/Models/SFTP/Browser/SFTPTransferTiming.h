#pragma once

// The time record of one transfer row: wall-clock dates for display, and a sliding window of (uptime,
// bytes) samples from which the speed and the remaining time are estimated. Every computation takes "now"
// from the same monotonic uptime clock that filled the samples (SFTPUptimeClock); the dates never enter one.

#include <cstdint>
#include <optional>
#include <vector>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary {

struct SFTPTransferTiming {
    struct Sample {
        double time = 0;         // uptime seconds
        std::uint64_t bytes = 0; // completed at that moment

        friend bool operator==(const Sample&, const Sample&) = default;
    };

    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    std::optional<double> startUptime;
    // Present once the work ended: recording and estimating stop then.
    std::optional<double> endUptime;
    // Oldest first, at least 0.1 s apart, bytes never decreasing. The owner places the first sample when the
    // work starts; until then nothing is recorded.
    std::vector<Sample> samples;

    // Adds (now, bytes) unless it is closer than 0.1 s to the last sample, earlier than it or has fewer
    // bytes; then drops samples older than 3 s while the second-oldest is older than that, keeping the oldest
    // as the rate's reference point.
    void record(std::uint64_t bytes, double now);

    // Bytes per second over the window; nothing once ended, without two samples 0.25 s apart, or when the
    // newest sample is more than 2 s old.
    std::optional<double> rate(double now) const;

    // Seconds still needed for `total`, or nothing when no estimate can be made.
    std::optional<double> remaining(std::uint64_t bytes, std::optional<std::uint64_t> total, double now) const;

    friend bool operator==(const SFTPTransferTiming&, const SFTPTransferTiming&) = default;
};

} // namespace Kelvary
