// The queue a component hands its results to: the application supplies its GUI thread's queue, tests a
// loop they drive themselves. Work posted from any thread runs later, one item at a time, on the
// executor's own thread, in the order it was posted.
#pragma once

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
};

}  // namespace Ondrel
