/*
 * Registering and cancelling share one lock, so an action is either stored before cancel() takes
 * it or refused.
 */
#include "Kelvary/Services/SFTP/Client/SFTPCancellation.h"

namespace Kelvary {

void SFTPCancellation::cancel()
{
    std::function<void()> action;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        // Leaves action_ empty, so a second cancel() runs nothing.
        action.swap(action_);
    }
    if (action) action();
}

bool SFTPCancellation::isCancelled() const
{
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool SFTPCancellation::setAction(std::function<void()> action)
{
    // Declared before the guard, so the old action's captures are destroyed after unlocking.
    std::function<void()> replaced;
    std::lock_guard guard(lock_);
    if (cancelled_) return false;
    replaced.swap(action_);
    action_ = std::move(action);
    return true;
}

} // namespace Kelvary
