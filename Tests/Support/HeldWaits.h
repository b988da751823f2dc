#pragma once

// Waits of the sync coordinator's kind (so many seconds, cut short by a cancellation; whether they elapsed)
// that end only when the test ends them, for the coordinator on a clock of the test's own. The owner keeps
// the clock: it looks over the waits under way and ends the ones it lets elapse. How an ended wait's
// coroutine goes on (`resume`: at once, or queued on an event loop as a timer's would) and when a
// cancellation reaches its wait (`deliverCancellation`: at once, or when the owner's loop next runs) are the
// owner's too.

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Kelvary/Platform/Threads/CancellationToken.h"

namespace TestSupport {

class HeldWaits {
public:
    struct Wait {
        double seconds = 0;
        // The owner's clock when the wait began.
        double startedAt = 0;
        std::coroutine_handle<> handle;
        Kelvary::CancellationRegistration registration;
        bool done = false;
        bool elapsed = false;
    };
    using Resume = std::function<void(std::coroutine_handle<>)>;
    // Given what ends a cancelled wait; runs it now or later.
    using DeliverCancellation = std::function<void(std::function<void()>)>;

    HeldWaits(Resume resume, DeliverCancellation deliverCancellation)
        : resume_(std::move(resume)), deliverCancellation_(std::move(deliverCancellation))
    {
    }

    // A wait of `seconds` from `startedAt`; whether it elapsed (false when cancelled, before or during it).
    QCoro::Task<bool> wait(double seconds, double startedAt, Kelvary::CancellationToken cancellation)
    {
        Awaiter waiting(*this, seconds, startedAt, std::move(cancellation));
        const bool elapsed = co_await waiting;
        co_return elapsed;
    }

    // Ends `wait`, elapsed or cut short; a wait ends once.
    void end(const std::shared_ptr<Wait>& wait, bool elapsed)
    {
        if (wait->done) return;
        wait->done = true;
        wait->elapsed = elapsed;
        std::erase(waits_, wait);
        resume_(wait->handle);
    }

    // The waits that have neither elapsed nor been cut short, oldest first.
    const std::vector<std::shared_ptr<Wait>>& underWay() const { return waits_; }

private:
    class Awaiter {
    public:
        Awaiter(HeldWaits& owner, double seconds, double startedAt, Kelvary::CancellationToken cancellation)
            : owner_(owner), seconds_(seconds), startedAt_(startedAt), cancellation_(std::move(cancellation))
        {
        }
        bool await_ready() const { return cancellation_.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            wait_ = std::make_shared<Wait>();
            wait_->seconds = seconds_;
            wait_->startedAt = startedAt_;
            wait_->handle = handle;
            owner_.waits_.push_back(wait_);
            std::weak_ptr<Wait> weak = wait_;
            HeldWaits* owner = &owner_;
            wait_->registration = cancellation_.onCancel([owner, weak] {
                owner->deliverCancellation_([owner, weak] {
                    if (auto wait = weak.lock()) owner->end(wait, false);
                });
            });
        }
        bool await_resume() const { return wait_ && wait_->elapsed; }

    private:
        HeldWaits& owner_;
        double seconds_;
        double startedAt_;
        Kelvary::CancellationToken cancellation_;
        std::shared_ptr<Wait> wait_;
    };

    Resume resume_;
    DeliverCancellation deliverCancellation_;
    std::vector<std::shared_ptr<Wait>> waits_;
};

} // namespace TestSupport
