#pragma once

// A view clock that only moves when the test moves it. Timers fall due in deadline order while the clock
// advances, each one seeing the clock at its own deadline, so a test can step through frames, blinks and
// time-outs exactly.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "OndrelView/Runtime/ViewClock.h"

namespace OndrelViewTest {

class ManualViewClock : public Ondrel::ViewClock, public std::enable_shared_from_this<ManualViewClock> {
public:
    uint64_t now() const override { return now_; }

    std::unique_ptr<Ondrel::ViewTimer> makeTimer(bool repeating, std::function<void()> fire) override {
        auto timer = std::make_unique<Timer>(*this, repeating, std::move(fire));
        timers_.push_back(timer.get());
        return timer;
    }

    // Runs every timer that falls due within `by`, in deadline order.
    void advance(std::chrono::nanoseconds by) {
        const uint64_t target = now_ + uint64_t(by.count());
        while (Timer* next = earliestDue(target)) {
            now_ = next->deadline;
            if (next->repeating) {
                next->deadline += next->interval;
            } else {
                next->active = false;
            }
            ++fired_;
            // A copy: the callback may destroy its own timer.
            const std::function<void()> fire = next->fire;
            fire();
        }
        now_ = target;
    }

    size_t activeTimerCount() const {
        return size_t(std::count_if(timers_.begin(), timers_.end(), [](const Timer* t) { return t->active; }));
    }
    uint64_t firedCount() const { return fired_; }

private:
    struct Timer : Ondrel::ViewTimer {
        Timer(ManualViewClock& clock, bool repeats, std::function<void()> callback)
            : owner(clock.shared_from_this()), repeating(repeats), fire(std::move(callback)) {}
        ~Timer() override {
            auto& list = owner->timers_;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        void start(std::chrono::nanoseconds every) override {
            interval = uint64_t(std::max<int64_t>(every.count(), 1));
            deadline = owner->now_ + interval;
            active = true;
            order = ++owner->started_;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }

        std::shared_ptr<ManualViewClock> owner;
        bool repeating;
        std::function<void()> fire;
        bool active = false;
        uint64_t interval = 0;
        uint64_t deadline = 0;
        uint64_t order = 0;
    };

    Timer* earliestDue(uint64_t target) const {
        Timer* best = nullptr;
        for (Timer* t : timers_) {
            if (!t->active || t->deadline > target) continue;
            if (!best || t->deadline < best->deadline || (t->deadline == best->deadline && t->order < best->order)) {
                best = t;
            }
        }
        return best;
    }

    uint64_t now_ = 1'000'000'000;
    uint64_t started_ = 0;
    uint64_t fired_ = 0;
    std::vector<Timer*> timers_;
};

}  // namespace OndrelViewTest

namespace OndrelViewTest {

// Installs a manual clock as the clock new views take, for the life of the scope.
class ManualClockScope {
public:
    ManualClockScope() : clock(std::make_shared<ManualViewClock>()) { Ondrel::ViewClock::setDefaultClock(clock); }
    ~ManualClockScope() { Ondrel::ViewClock::setDefaultClock(nullptr); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;

    std::shared_ptr<ManualViewClock> clock;
};

}  // namespace OndrelViewTest
