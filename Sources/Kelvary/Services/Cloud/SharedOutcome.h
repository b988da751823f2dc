#pragma once

// The result of one piece of work that several coroutines of the GUI thread wait for (the one ID-token
// refresh that every sync component shares, a restore that a second caller waits out). Each waiter gets its
// own copy; waiters are resumed from the event loop, never from inside `finish`.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace Kelvary {

template <typename T>
class SharedOutcome : public std::enable_shared_from_this<SharedOutcome<T>> {
public:
    bool isDone() const { return value_.has_value(); }

    void finish(T value)
    {
        if (value_) return;
        value_.emplace(std::move(value));
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto handle : waiters) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SharedOutcome> outcome) : outcome_(std::move(outcome)) {}
        bool await_ready() const noexcept { return outcome_->isDone(); }
        void await_suspend(std::coroutine_handle<> handle) { outcome_->waiters_.push_back(handle); }
        T await_resume() const { return *outcome_->value_; }

    private:
        std::shared_ptr<SharedOutcome> outcome_;
    };

    // Name it: `auto waiting = outcome->wait(); T value = co_await waiting;`
    Awaiter wait() { return Awaiter(this->shared_from_this()); }

private:
    std::optional<T> value_;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace Kelvary
