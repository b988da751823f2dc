/*
 * Estimates a transfer's speed and remaining time from a short sliding window of byte counts.
 * Recording feeds the window, the rate is the growth between its oldest and newest samples divided
 * by their distance in time, and the remaining time divides the missing bytes by that rate.
 */
#include "Kelvary/Models/SFTP/Browser/SFTPTransferTiming.h"

#include <cmath>

namespace Kelvary {

namespace {

constexpr double minimumSpacing = 0.1;
constexpr double windowLength = 3.0;
constexpr double staleAfter = 2.0;
constexpr double minimumSpan = 0.25;

} // namespace

void SFTPTransferTiming::record(std::uint64_t bytes, double now)
{
    if (endUptime || samples.empty()) return;
    const Sample& last = samples.back();
    // Refusing smaller counts keeps the unsigned subtraction in rate() from wrapping. Equal counts
    // are accepted, so a stall pulls the rate down.
    if (now - last.time < minimumSpacing || last.time > now || bytes < last.bytes) return;

    const bool trims = samples.size() >= 2;
    samples.push_back(Sample{now, bytes});
    if (!trims) return;
    // With samples at 0, 1, 2 and now 5.5 s the limit is 2.5 s: two are dropped, and 2 and 5.5
    // stay because rate() needs a pair.
    std::size_t drop = 0;
    while (samples.size() - drop > 2 && samples[drop + 1].time < now - windowLength) ++drop;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::optional<double> SFTPTransferTiming::rate(double now) const
{
    if (endUptime || samples.empty()) return std::nullopt;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    if (now - last.time > staleAfter) return std::nullopt;
    const double span = last.time - first.time;
    if (span < minimumSpan) return std::nullopt;
    return static_cast<double>(last.bytes - first.bytes) / span;
}

std::optional<double> SFTPTransferTiming::remaining(std::uint64_t bytes, std::optional<std::uint64_t> total,
                                                    double now) const
{
    if (!total || bytes >= *total) return std::nullopt;
    const auto bytesPerSecond = rate(now);
    // A window without growth has rate 0, which would make the division below infinite.
    if (!bytesPerSecond || *bytesPerSecond <= 0) return std::nullopt;
    const double estimate = static_cast<double>(*total - bytes) / *bytesPerSecond;
    if (!std::isfinite(estimate)) return std::nullopt;
    return estimate;
}

} // namespace Kelvary
