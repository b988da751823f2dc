#pragma once

// Applies a serial configuration's line settings to its device once, with stty, before screen opens it. GNU
// stty opens the device without waiting for a carrier, but it drains the output before it applies the
// settings, and a device whose output cannot drain (hardware flow control held, a stuck driver) keeps it
// waiting: the call therefore blocks its thread for at most the time-out (run it off the GUI thread), then
// ends stty and leaves the reaping to the process-wide reaper. stty gets the environment built for children,
// the null device for its input and output, and a process group of its own.

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialConfigurationError.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Threads/MonotonicClock.h"
#include "Kelvary/Platform/Result.h"

#include <chrono>
#include <memory>
#include <string>

namespace Kelvary {

inline constexpr std::chrono::seconds devicePreparationTimeout{10};
inline constexpr std::chrono::milliseconds devicePreparationPollInterval{10};
// How long stty may take to go after SIGTERM before the reaper kills it.
inline constexpr std::chrono::milliseconds devicePreparationTerminationGrace{1000};

struct DevicePreparationOptions {
    std::chrono::nanoseconds timeout = devicePreparationTimeout;
    // Absent: the system's.
    std::shared_ptr<MonotonicClock> clock;
    // Cancelling ends stty as the time-out does.
    CancellationToken cancellation;
};

// Validates the configuration (the device must exist) and runs stty with its arguments. A refusal carries
// what stty wrote on its standard error, or "stty 結束碼 N" when that was empty or not UTF-8; a stty that
// cannot be started carries the reason; one that has not finished by the time-out says so. `sttyExecutable`
// is the program run in stty's place.
Result<void, SerialConfigurationError> prepareDevice(
    const SerialConfiguration& configuration,
    const std::string& sttyExecutable = std::string(SerialConfiguration::sttyExecutable),
    const DevicePreparationOptions& options = {});

} // namespace Kelvary
