#include "Kelvary/Platform/Threads/CancellableSleep.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <memory>

namespace Kelvary {

namespace {

// Lives as long as the awaiter or a queued completion needs it. The cancellation callback keeps only a weak
// reference and touches nothing but the event queue, so it may run on any thread and never ends the state
// from inside itself.
struct SleepState {
    std::coroutine_handle<> handle;
    QTimer timer;
    CancellationRegistration registration;
    bool done = false;
    bool elapsed = false;

    void finish(bool hasElapsed)
    {
        if (done) return;
        done = true;
        elapsed = hasElapsed;
        timer.stop();
        // Resumed from the event loop, so that neither the timer's signal nor the caller of cancel() runs the
        // rest of the coroutine.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle = handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

class SleepAwaiter {
public:
    SleepAwaiter(double seconds, CancellationToken cancellation)
        : seconds_(seconds), cancellation_(std::move(cancellation)), state_(std::make_shared<SleepState>())
    {
    }

    bool await_ready() const noexcept { return cancellation_.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state_->handle = handle;
        const double milliseconds = std::ceil(std::max(0.0, seconds_) * 1000.0);
        const int interval = static_cast<int>(std::min(milliseconds, static_cast<double>(std::numeric_limits<int>::max())));
        state_->timer.setSingleShot(true);
        state_->timer.setTimerType(Qt::PreciseTimer);
        SleepState* raw = state_.get();
        QObject::connect(&state_->timer, &QTimer::timeout, [raw] { raw->finish(true); });
        state_->timer.start(interval);
        std::weak_ptr<SleepState> weak = state_;
        state_->registration = cancellation_.onCancel([weak] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (auto state = weak.lock()) state->finish(false);
                },
                Qt::QueuedConnection);
        });
    }

    bool await_resume() const noexcept { return state_->done ? state_->elapsed : false; }

private:
    double seconds_;
    CancellationToken cancellation_;
    std::shared_ptr<SleepState> state_;
};

} // namespace

QCoro::Task<bool> sleepFor(double seconds, CancellationToken cancellation)
{
    SleepAwaiter waiting(seconds, std::move(cancellation));
    const bool elapsed = co_await waiting;
    co_return elapsed;
}

} // namespace Kelvary
