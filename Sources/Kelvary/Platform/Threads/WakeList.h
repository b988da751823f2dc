#pragma once

// Coroutines of the GUI thread that wait until their owner wakes them all, or until their own cancellation
// does. A waiter always resumes from the event loop, never inside `wakeAll()` or `cancel()`, and at most once;
// destroying the list wakes whoever still waits. Name the awaited value (g++ 12 destroys temporaries of a
// co_await expression twice):
//     auto waking = waiters.wait(token);
//     co_await waking;

#include "Kelvary/Platform/Threads/CancellationToken.h"

#include <coroutine>
#include <memory>
#include <vector>

namespace Kelvary {

class WakeList {
public:
    struct Waiter;

    class Awaiter {
    public:
        Awaiter(WakeList& list, CancellationToken cancellation);
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

    private:
        WakeList& list_;
        CancellationToken cancellation_;
        std::shared_ptr<Waiter> waiter_;
    };

    WakeList() = default;
    ~WakeList();
    WakeList(const WakeList&) = delete;
    WakeList& operator=(const WakeList&) = delete;

    Awaiter wait(CancellationToken cancellation) { return Awaiter(*this, std::move(cancellation)); }
    void wakeAll();

private:
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

} // namespace Kelvary
