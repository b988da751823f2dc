#pragma once

// The automatic host and group pass's own reasons to stop. Only `missingBaseline` is shown with its own text
// (as the waiting text); a local edit during the pass schedules it again, and the other two show the generic
// failure text of a sync pass.

#include <string>

namespace Kelvary {

enum class AutomaticMetadataSyncError {
    // The account has no baseline on this computer: the first sync was never completed here.
    missingBaseline,
    // A conflict or upload whose cloud record is missing or of another type, or whose local value is missing.
    unsupportedConflict,
    // The host store's hosts or groups differ from those the pass started with.
    localChangedDuringSync,
    // A record is not what the pass expects, or the read-back does not verify.
    verificationFailed,
};

std::string localizedDescription(AutomaticMetadataSyncError error);

} // namespace Kelvary
