#include "Support/TestLoop.h"

#include <atomic>
#include <thread>

namespace OndrelTest {

struct TestLoop::Delayed : Ondrel::DelayedTask {
    explicit Delayed(Task task) : task(std::move(task)) {}
    void cancel() override { cancelled = true; }
    Task task;
    std::atomic<bool> cancelled {false};
};

TestLoop::TestLoop(Clock clock) : clock(clock) {}

void TestLoop::post(Task task)
{
    {
        std::lock_guard lock(mutex);
        ready.push_back(std::move(task));
    }
    arrived.notify_all();
}

std::shared_ptr<Ondrel::DelayedTask> TestLoop::postAfter(std::chrono::nanoseconds delay, Task task)
{
    auto item = std::make_shared<Delayed>(std::move(task));
    auto due = now() + std::uint64_t(std::max<std::int64_t>(0, delay.count()));
    {
        std::lock_guard lock(mutex);
        delayed.emplace(due, item);
    }
    arrived.notify_all();
    return item;
}

std::uint64_t TestLoop::now() const
{
    if (clock == Clock::Real)
        return Executor::now();
    std::lock_guard lock(mutex);
    return virtualNow;
}

void TestLoop::moveDueDelayed()
{
    std::uint64_t current = clock == Clock::Real ? Executor::now() : virtualNow;
    while (!delayed.empty() && delayed.begin()->first <= current) {
        auto item = delayed.begin()->second;
        delayed.erase(delayed.begin());
        ready.push_back([item] {
            if (!item->cancelled)
                item->task();
        });
    }
}

bool TestLoop::runOne()
{
    Task task;
    {
        std::lock_guard lock(mutex);
        moveDueDelayed();
        if (ready.empty())
            return false;
        task = std::move(ready.front());
        ready.pop_front();
        ++ran;
    }
    task();
    return true;
}

void TestLoop::runReady()
{
    while (runOne()) {
    }
}

bool TestLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (runOne())
            continue;
        std::unique_lock lock(mutex);
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        arrived.wait_for(lock, std::chrono::milliseconds(5), [this] { return !ready.empty(); });
    }
    return true;
}

void TestLoop::advanceClock(std::chrono::nanoseconds by)
{
    std::lock_guard lock(mutex);
    virtualNow += std::uint64_t(by.count());
}

void TestLoop::advance(std::chrono::nanoseconds by)
{
    advanceClock(by);
    runReady();
}

std::size_t TestLoop::readyCount() const
{
    std::lock_guard lock(mutex);
    return ready.size();
}

std::uint64_t TestLoop::tasksRun() const
{
    std::lock_guard lock(mutex);
    return ran;
}

}  // namespace OndrelTest
