#pragma once

// The clock and the repeating check of the protected credentials: seconds since boot including suspended
// time (CLOCK_BOOTTIME), which changes of the wall clock cannot move and which keeps counting while the
// computer sleeps, and a 0.25-second check on the GUI thread. Both are injected, so that tests run on time
// of their own.

#include <functional>
#include <memory>

namespace Kelvary {

using CredentialClock = std::function<double()>;

// Seconds of CLOCK_BOOTTIME.
double bootTimeSeconds();

// A running repeating check; destroying it stops it.
class CredentialCheckTimer {
public:
    static constexpr double interval = 0.25;
    virtual ~CredentialCheckTimer() = default;
};

using CredentialCheckTimerFactory = std::function<std::unique_ptr<CredentialCheckTimer>(std::function<void()> tick)>;

// A QTimer on the calling (GUI) thread, firing every `interval` seconds.
CredentialCheckTimerFactory guiThreadCheckTimers();

} // namespace Kelvary
