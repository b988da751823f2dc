#include "Kelvary/Platform/Threads/CancellationToken.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Kelvary {

struct CancellationRegistration::State {
    std::mutex mutex;
    std::condition_variable callbackFinished;
    std::atomic<bool> cancelled{false};
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextID = 1;
    // The callback that cancel() is running right now, outside the lock, and on which thread.
    std::uint64_t runningID = 0;
    std::thread::id runningThread;
};

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_)
{
    other.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void CancellationRegistration::reset()
{
    if (!state_) return;
    auto state = std::move(state_);
    const std::uint64_t id = id_;
    id_ = 0;
    std::unique_lock lock(state->mutex);
    if (state->callbacks.erase(id) > 0) return;
    // The callback may be running on another thread; the owner is about to go away, so wait for it. On the
    // cancelling thread itself (a callback that resets a registration) waiting would never end.
    if (state->runningThread == std::this_thread::get_id()) return;
    state->callbackFinished.wait(lock, [&] { return state->runningID != id; });
}

CancellationToken::CancellationToken() : state_(std::make_shared<CancellationRegistration::State>()) {}

void CancellationToken::cancel() const
{
    std::unique_lock lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    state_->runningThread = std::this_thread::get_id();
    while (!state_->callbacks.empty()) {
        auto first = state_->callbacks.begin();
        state_->runningID = first->first;
        std::function<void()> callback = std::move(first->second);
        state_->callbacks.erase(first);
        // Unlocked, so that a callback may use the token or register on others.
        lock.unlock();
        callback();
        lock.lock();
        state_->runningID = 0;
        state_->callbackFinished.notify_all();
    }
    state_->runningThread = std::thread::id();
}

bool CancellationToken::isCancelled() const
{
    return state_->cancelled.load(std::memory_order_acquire);
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load(std::memory_order_relaxed)) {
            const std::uint64_t id = state_->nextID++;
            state_->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(state_, id);
        }
    }
    callback();
    return {};
}

} // namespace Kelvary
