#pragma once

// Runs one short child of the local ssh client and collects its standard output and standard error, within a
// time limit and a size limit. The child gets nothing of the application's environment but LC_ALL=C and a
// fixed PATH, reads the null device and leads a session and process group of its own; whatever happens,
// nothing of that group outlives the capture and the child is reaped.

#include "Kelvary/Platform/Threads/MonotonicClock.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary::SSHProbeCapture {

struct CapturedOutput {
    std::string standardOutput;
    std::string standardError;
};

inline constexpr std::chrono::milliseconds pollInterval{5};
inline constexpr std::chrono::milliseconds stopWait{500};
inline constexpr int readsPerPass = 16;

// Both streams of a child that exited with status 0 within `timeout`, their sizes each and together within
// `limit`; nothing for every other outcome (not started, a read error, too much output, another exit status,
// still running at the time-out).
std::optional<CapturedOutput> capture(const std::string& executable, const std::vector<std::string>& arguments,
                                      std::chrono::nanoseconds timeout, std::size_t limit, MonotonicClock& clock);

} // namespace Kelvary::SSHProbeCapture
