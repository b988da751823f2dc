#include "Kelvary/Platform/Threads/WakeList.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Kelvary {

// Lives as long as the list or a queued resumption needs it. The cancellation callback keeps a weak reference
// and touches nothing but the event queue, so it may run on any thread.
struct WakeList::Waiter {
    std::coroutine_handle<> handle;
    CancellationRegistration registration;
    bool woken = false;

    void wake()
    {
        if (woken) return;
        woken = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle = handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

WakeList::Awaiter::Awaiter(WakeList& list, CancellationToken cancellation)
    : list_(list), cancellation_(std::move(cancellation)), waiter_(std::make_shared<Waiter>())
{
}

bool WakeList::Awaiter::await_ready() const noexcept
{
    return cancellation_.isCancelled();
}

void WakeList::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    waiter_->handle = handle;
    // Waiters their cancellation has woken leave the list here, so a list that is seldom woken stays short.
    std::erase_if(list_.waiters_, [](const std::shared_ptr<Waiter>& waiter) { return waiter->woken; });
    list_.waiters_.push_back(waiter_);
    std::weak_ptr<Waiter> weak = waiter_;
    waiter_->registration = cancellation_.onCancel([weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto waiter = weak.lock()) waiter->wake();
            },
            Qt::QueuedConnection);
    });
}

WakeList::~WakeList()
{
    wakeAll();
}

void WakeList::wakeAll()
{
    std::vector<std::shared_ptr<Waiter>> waking;
    waking.swap(waiters_);
    for (const auto& waiter : waking) waiter->wake();
}

} // namespace Kelvary
