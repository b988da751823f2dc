#pragma once

// Why switching end-to-end-encrypted sync on stopped, in the words the setup sheet shows unchanged: no account
// to sync with, the cloud vault changed under the setup, this computer's hosts or groups cannot be joined with
// the cloud's, a recent password conflict, or the cloud did not read back as written.

#include <string>

namespace Kelvary {

enum class UnifiedSyncSetupError {
    signedOut,
    cloudChanged,
    incompatibleInventory,
    recentPasswordConflict,
    verificationFailed,
};

std::string localizedDescription(UnifiedSyncSetupError error);

} // namespace Kelvary
