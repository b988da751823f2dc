#pragma once

// The one error of saved-password sync that is its own (everything else passes through from where it arose),
// each case with the text the interface shows unchanged. No case carries a password or any part of one.

#include <string>

namespace Kelvary {

enum class PasswordSyncError {
    invalidPayload,
    passwordTooLarge,
    invalidBaseline,
    remoteRecordMissing,
    // Kept for callers that name it; a cloud password without its host is tombstoned instead.
    orphanedPassword,
    verificationFailed,
};

std::string localizedDescription(PasswordSyncError error);

} // namespace Kelvary
