// Test labels: platform
// The shared cancellation token: one-way cancel seen by every copy, callbacks run once (at once when
// registered late), removed registrations never run, and a removal that waits for a callback running on
// another thread, so its owner can go away safely.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvary/Platform/Threads/CancellationToken.h"

using namespace Kelvary;

TEST(CancellationToken, CopiesShareOneOneWayState)
{
    CancellationToken token;
    const CancellationToken copy = token;
    EXPECT_FALSE(copy.isCancelled());
    EXPECT_TRUE(copy == token);
    EXPECT_FALSE(CancellationToken() == token);
    int calls = 0;
    auto registration = token.onCancel([&] { ++calls; });
    copy.cancel();
    copy.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);

    // Registered after the fact: runs at once, on this thread.
    const auto self = std::this_thread::get_id();
    std::thread::id ranOn;
    auto late = token.onCancel([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, self);
}

TEST(CancellationToken, RemovedCallbacksNeverRun)
{
    CancellationToken token;
    int kept = 0;
    int removed = 0;
    auto keep = token.onCancel([&] { ++kept; });
    {
        auto scoped = token.onCancel([&] { ++removed; });
    }
    auto reset = token.onCancel([&] { ++removed; });
    reset.reset();
    // Moving keeps the registration alive under its new owner.
    auto moved = token.onCancel([&] { ++kept; });
    CancellationRegistration target = std::move(moved);
    token.cancel();
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(removed, 0);
}

TEST(CancellationToken, CallbacksMayUseTheTokenAndOtherRegistrations)
{
    CancellationToken token;
    CancellationToken other;
    std::vector<int> order;
    CancellationRegistration second;
    auto first = token.onCancel([&] {
        order.push_back(1);
        EXPECT_TRUE(token.isCancelled());
        second.reset();  // removes a callback that has not run yet
        other.cancel();
    });
    second = token.onCancel([&] { order.push_back(2); });
    auto third = other.onCancel([&] { order.push_back(3); });
    token.cancel();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(CancellationToken, RemovalWaitsForACallbackRunningOnAnotherThread)
{
    CancellationToken token;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    std::atomic<bool> finished{false};
    auto registration = token.onCancel([&] {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    std::thread canceller([&] { token.cancel(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    });
    registration.reset();
    // reset() only returned once the callback had finished.
    EXPECT_TRUE(finished);
    canceller.join();
    releaser.join();
}

TEST(CancellationToken, ConcurrentCancelsRunEachCallbackOnce)
{
    for (int round = 0; round < 50; ++round) {
        CancellationToken token;
        std::atomic<int> calls{0};
        std::vector<CancellationRegistration> registrations;
        for (int index = 0; index < 8; ++index) registrations.push_back(token.onCancel([&] { ++calls; }));
        std::vector<std::thread> threads;
        for (int index = 0; index < 4; ++index) threads.emplace_back([&] { token.cancel(); });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(calls.load(), 8);
    }
}
