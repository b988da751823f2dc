#pragma once

// The clock and timers the terminal view paces itself by: frame coalescing, the echo window after user
// input, blinking, the bell flash, the progress time-out and the small animations. The application runs on
// the system clock with Qt timers; tests install a clock they move by hand, so every delay is exercised on
// virtual time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Ondrel {

// A timer made by a `ViewClock`. It starts stopped; destroying it stops it. GUI thread only.
class ViewTimer {
public:
    virtual ~ViewTimer() = default;
    // (Re)starts it: the callback runs once `interval` has passed, and then every `interval` when the
    // timer repeats. A restart discards the time already waited.
    virtual void start(std::chrono::nanoseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class ViewClock {
public:
    virtual ~ViewClock() = default;

    // Monotonic nanoseconds; any thread.
    virtual uint64_t now() const = 0;
    // A stopped timer that calls `fire` on the GUI thread.
    virtual std::unique_ptr<ViewTimer> makeTimer(bool repeating, std::function<void()> fire) = 0;

    // The monotonic system clock with Qt's precise timers (whole milliseconds, rounded up so that no
    // deadline is met early).
    static std::shared_ptr<ViewClock> system();
    // The clock new views take; the system clock unless a test installed another one. Null restores the
    // system clock.
    static std::shared_ptr<ViewClock> defaultClock();
    static void setDefaultClock(std::shared_ptr<ViewClock> clock);
};

// One frame of the view's pacing: output is painted at most this often, and animations step at this rate.
inline constexpr std::chrono::nanoseconds viewFrameInterval{16'670'000};

}  // namespace Ondrel
