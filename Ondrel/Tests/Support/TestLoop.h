// An executor that a test drives from its own thread: posted work waits until the test runs the loop,
// and delayed work waits for the loop's clock, which is virtual unless asked otherwise.
#pragma once

#include "Ondrel/Executor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace OndrelTest {

class TestLoop : public Ondrel::Executor {
public:
    enum class Clock { Virtual, Real };

    explicit TestLoop(Clock clock = Clock::Virtual);

    void post(Task task) override;
    std::shared_ptr<Ondrel::DelayedTask> postAfter(std::chrono::nanoseconds delay, Task task) override;
    std::uint64_t now() const override;

    // Runs one ready item; false when none was ready.
    bool runOne();
    // Runs everything ready now, including what that work posts.
    void runReady();
    // Runs items as they arrive until `done` holds or `limit` of real time has passed (a safety net for
    // a hung child, not a measurement). Returns `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Moves the virtual clock; `advance` also runs the delayed items that fall due.
    void advanceClock(std::chrono::nanoseconds by);
    void advance(std::chrono::nanoseconds by);

    std::size_t readyCount() const;
    std::uint64_t tasksRun() const;

private:
    struct Delayed;
    void moveDueDelayed();

    const Clock clock;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Task> ready;
    std::multimap<std::uint64_t, std::shared_ptr<Delayed>> delayed;
    std::uint64_t virtualNow = 1'000'000'000;
    std::uint64_t ran = 0;
};

}  // namespace OndrelTest
