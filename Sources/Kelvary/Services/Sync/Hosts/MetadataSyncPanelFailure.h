#pragma once

// What an action of the manual host-and-group sync panel stopped with: an error of a sync step (codec,
// record encryption, planners, baseline), of the cloud client, of the vault's key store, of the device
// identifier's file, or the action's own cancellation. Each keeps the text the panel shows unchanged.

#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

#include <string>
#include <variant>

namespace Kelvary {

class MetadataSyncPanelFailure {
public:
    using Value = std::variant<MetadataSyncFailure, FirestoreMetadataBackendError, URLLoadingError, VaultError,
                               SyncDeviceIdentityStoreError, TaskCancelled>;

    MetadataSyncPanelFailure() = default;
    MetadataSyncPanelFailure(MetadataSyncFailure error) : value_(std::move(error)) {}
    MetadataSyncPanelFailure(MetadataManualSyncError error) : value_(MetadataSyncFailure(error)) {}
    MetadataSyncPanelFailure(MetadataSyncPreviewError error) : value_(MetadataSyncFailure(error)) {}
    MetadataSyncPanelFailure(MetadataSyncBaselineError error) : value_(MetadataSyncFailure(error)) {}
    MetadataSyncPanelFailure(MetadataSyncInitializationError error) : value_(MetadataSyncFailure(error)) {}
    MetadataSyncPanelFailure(MetadataSyncRestoreError error) : value_(MetadataSyncFailure(error)) {}
    MetadataSyncPanelFailure(MetadataSyncCodecError error) : value_(MetadataSyncFailure(error)) {}
    MetadataSyncPanelFailure(FirestoreMetadataBackendError error) : value_(error) {}
    MetadataSyncPanelFailure(URLLoadingError error) : value_(error) {}
    MetadataSyncPanelFailure(const FirestoreMetadataFailure& failure);
    MetadataSyncPanelFailure(VaultError error) : value_(std::move(error)) {}
    MetadataSyncPanelFailure(SyncDeviceIdentityStoreError error) : value_(std::move(error)) {}
    MetadataSyncPanelFailure(TaskCancelled error) : value_(error) {}

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // Whether it is exactly this sync-step error.
    template <typename T>
    bool is(const T& error) const
    {
        const MetadataSyncFailure* failure = as<MetadataSyncFailure>();
        return failure != nullptr && failure->is(error);
    }

    // The action was called off: its own check, or a cloud request cut short by it.
    bool isCancellation() const;
    std::string localizedDescription() const;

private:
    Value value_;
};

} // namespace Kelvary
