/*
 * One mutex guards both flags, so whichever of cancel() and beginCommitting() locks first wins and
 * the other is refused.
 */
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

namespace Kelvary {

bool SFTPTransferCancellation::cancel()
{
    std::lock_guard lock(mutex_);
    // Only committing refuses; cancelling twice returns true both times.
    if (committing_) return false;
    cancelled_ = true;
    return true;
}

bool SFTPTransferCancellation::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

Result<void, SFTPConnectionError> SFTPTransferCancellation::beginCommitting()
{
    std::lock_guard lock(mutex_);
    if (cancelled_) return fail(SFTPConnectionError::cancelled());
    committing_ = true;
    return {};
}

} // namespace Kelvary
