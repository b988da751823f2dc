#pragma once

// What a step of host and group sync failed with. Each error passes through from where it arose, unchanged:
// the record codec, the record encryption, the two planners, the baseline and its file. The description is
// the arising error's own text, which the views show as it stands.

#include "Kelvary/Models/Sync/Hosts/CloudInventoryRestoreError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualSyncPlan.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncCodecError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncInitializationError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncRestoreError.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"

#include <string>
#include <variant>

namespace Kelvary {

class MetadataSyncFailure {
public:
    using Value = std::variant<MetadataSyncCodecError, VaultCryptoError, MetadataSyncPreviewError,
                               MetadataSyncBaselineError, MetadataManualSyncError, CloudInventoryRestoreError,
                               MetadataSyncInitializationError, MetadataSyncRestoreError, FileError>;

    // Results need a default; no operation returns it.
    MetadataSyncFailure() = default;
    MetadataSyncFailure(MetadataSyncCodecError error) : value_(error) {}
    MetadataSyncFailure(VaultCryptoError error) : value_(error) {}
    MetadataSyncFailure(MetadataSyncPreviewError error) : value_(error) {}
    MetadataSyncFailure(MetadataSyncBaselineError error) : value_(error) {}
    MetadataSyncFailure(MetadataManualSyncError error) : value_(error) {}
    MetadataSyncFailure(CloudInventoryRestoreError error) : value_(error) {}
    MetadataSyncFailure(MetadataSyncInitializationError error) : value_(error) {}
    MetadataSyncFailure(MetadataSyncRestoreError error) : value_(error) {}
    MetadataSyncFailure(FileError error) : value_(std::move(error)) {}

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // Whether it is exactly this error.
    template <typename T>
    bool is(const T& error) const
    {
        const T* held = as<T>();
        return held != nullptr && *held == error;
    }

    std::string localizedDescription() const;

private:
    Value value_;
};

} // namespace Kelvary
