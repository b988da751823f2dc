#pragma once

// Whether cloud sync can be offered at all: only when the build carries a valid cloud configuration.

namespace Kelvary {

enum class SyncFeatureAvailability {
    notConfigured, // only local use is possible
    ready,         // the cloud service is configured
};

} // namespace Kelvary
