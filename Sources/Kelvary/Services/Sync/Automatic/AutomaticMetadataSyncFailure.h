#pragma once

// Whatever ends an automatic host, group and password pass early, each error as its own type: the pass's own
// reasons, the account's and the configuration's, the vault's, the codec's, planner's and baseline's, the
// cloud's and the HTTP client's, the host store's and the password step's. The store's failure mapping sorts
// them into a status and an outcome; the journal keeps only their category and code.

#include <variant>

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Models/Sync/Automatic/AutomaticMetadataSyncError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Hosts/HostStoreError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncFailure.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

namespace Kelvary {

struct AutomaticMetadataSyncFailure {
    using Value = std::variant<TaskCancelled, AutomaticMetadataSyncError, CloudError, CloudConfigurationError,
                               MetadataSyncPreviewError, VaultError, MetadataSyncFailure, FirestoreMetadataBackendError,
                               URLLoadingError, HostStoreError, PasswordSyncFailure>;
    Value value;
};

} // namespace Kelvary
