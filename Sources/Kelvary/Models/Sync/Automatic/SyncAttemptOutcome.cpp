/*
 * Reduces a categorised error report to the outcome a pass hands on, and an outcome to its status
 * line.
 */
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"

namespace Kelvary {

SyncAttemptOutcome SyncAttemptOutcome::failure(const SyncErrorReport& report)
{
    switch (report.category) {
    case SyncErrorCategory::network:
        // A cancelled request arrives in the network category too, so it is picked out before the
        // retry; otherwise a deliberate stop would be reported as a temporary network failure.
        if (report.code == URLLoadingError::cancelled) return cancelled();
        return retryable(networkText);
    case SyncErrorCategory::cocoa:
    case SyncErrorCategory::posix: return failed(localStorageText);
    case SyncErrorCategory::application: break;
    }
    return failed(genericText);
}

std::string SyncAttemptOutcome::statusText() const
{
    switch (kind) {
    case Kind::completed: return "同步完成";
    case Kind::disabled: return "未啟用";
    case Kind::cancelled: return "同步已取消";
    case Kind::waiting:
    case Kind::retryable:
    case Kind::failed: break;
    }
    return text;
}

} // namespace Kelvary
