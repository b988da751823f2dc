#pragma once

// Why filling an empty computer with the cloud's hosts and groups stopped.

#include <string>

namespace Kelvary {

enum class MetadataSyncRestoreError {
    previewOutdated,
    localInventoryNotEmpty,
    previewNotEligible,
    nothingToDownload,
};

std::string localizedDescription(MetadataSyncRestoreError error);

} // namespace Kelvary
