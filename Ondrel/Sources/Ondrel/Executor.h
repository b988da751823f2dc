// The queue a component hands its results to: the application supplies its GUI thread's queue, tests a
// loop they drive themselves. Work posted from any thread runs later, one item at a time, on the
// executor's own thread, in the order it was posted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

namespace Ondrel {

// A delayed item that has not run yet can be called off; cancelling one that ran or was cancelled
// already does nothing.
class DelayedTask {
public:
    virtual ~DelayedTask() = default;
    virtual void cancel() = 0;
};

class Executor {
public:
    using Task = std::function<void()>;

    virtual ~Executor() = default;

    // Safe to call from any thread.
    virtual void post(Task task) = 0;
    virtual std::shared_ptr<DelayedTask> postAfter(std::chrono::nanoseconds delay, Task task) = 0;

    // Monotonic time in nanoseconds as this executor sees it; a test loop runs on virtual time.
    virtual std::uint64_t now() const
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::uint64_t(ts.tv_sec) * 1'000'000'000u + std::uint64_t(ts.tv_nsec);
    }

    // The user's typing, which work on this executor's thread makes way for: a terminal in the background
    // pauses between slices of its output while the user types into another. Safe to call from any thread.
    void noteUserInput() { lastUserInput_.store(now() + 1, std::memory_order_relaxed); }
    // Whether the user typed within the last `windowNs` nanoseconds of this executor's clock.
    bool userInputWithin(std::uint64_t windowNs) const
    {
        const std::uint64_t last = lastUserInput_.load(std::memory_order_relaxed);
        const std::uint64_t current = now() + 1;
        return last != 0 && current >= last && current - last <= windowNs;
    }

private:
    // The clock's time of the last input plus one; 0 before any.
    std::atomic<std::uint64_t> lastUserInput_ {0};
};

}  // namespace Ondrel
