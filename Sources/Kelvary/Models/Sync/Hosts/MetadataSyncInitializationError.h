#pragma once

// Why filling an empty cloud vault with this computer's hosts and groups stopped.

#include <string>

namespace Kelvary {

enum class MetadataSyncInitializationError {
    previewOutdated,
    cloudNoLongerEmpty,
    previewNotEligible,
    nothingToUpload,
    verificationFailed,
};

std::string localizedDescription(MetadataSyncInitializationError error);

} // namespace Kelvary
