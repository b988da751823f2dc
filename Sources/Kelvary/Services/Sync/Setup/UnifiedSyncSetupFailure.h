#pragma once

// What a step of switching sync on failed with: the setup's own errors, or an error that arose in the account
// store, a cloud client, the vault or host and group sync, passed on unchanged. The description is the
// arising error's own text, which the setup sheet shows as it stands.

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/Setup/UnifiedSyncSetupError.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Hosts/HostStoreError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncFailure.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

#include <string>
#include <variant>

namespace Kelvary {

class UnifiedSyncSetupFailure {
public:
    using Value = std::variant<UnifiedSyncSetupError, MetadataSyncFailure, FirestoreMetadataBackendError,
                               FirestoreVaultBackendError, VaultSetupError, URLLoadingError, CloudError, VaultError,
                               PasswordSyncFailure, SyncDeviceIdentityStoreError, SyncSettingsError, HostStoreError>;

    // Results need a default; no operation returns it.
    UnifiedSyncSetupFailure() = default;
    UnifiedSyncSetupFailure(UnifiedSyncSetupError error) : value_(error) {}
    UnifiedSyncSetupFailure(MetadataSyncFailure error) : value_(std::move(error)) {}
    UnifiedSyncSetupFailure(MetadataSyncCodecError error) : value_(MetadataSyncFailure(error)) {}
    UnifiedSyncSetupFailure(VaultCryptoError error) : value_(MetadataSyncFailure(error)) {}
    UnifiedSyncSetupFailure(FirestoreMetadataBackendError error) : value_(error) {}
    UnifiedSyncSetupFailure(FirestoreVaultBackendError error) : value_(error) {}
    UnifiedSyncSetupFailure(VaultSetupError error) : value_(error) {}
    UnifiedSyncSetupFailure(URLLoadingError error) : value_(error) {}
    UnifiedSyncSetupFailure(CloudError error) : value_(std::move(error)) {}
    UnifiedSyncSetupFailure(const FirestoreMetadataFailure& error);
    UnifiedSyncSetupFailure(const FirestoreVaultFailure& error);
    // A life-cycle error of the vault is held as itself, so that it is found as a `VaultSetupError`.
    UnifiedSyncSetupFailure(VaultError error);
    UnifiedSyncSetupFailure(PasswordSyncFailure error) : value_(std::move(error)) {}
    UnifiedSyncSetupFailure(SyncDeviceIdentityStoreError error) : value_(std::move(error)) {}
    UnifiedSyncSetupFailure(SyncSettingsError error) : value_(error) {}
    UnifiedSyncSetupFailure(HostStoreError error) : value_(std::move(error)) {}

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // Whether it is exactly this error; a host and group sync error is looked for inside its own failure.
    template <typename T>
    bool is(const T& error) const
    {
        if constexpr (std::is_constructible_v<MetadataSyncFailure::Value, T>
                      && !std::is_same_v<T, MetadataSyncFailure>) {
            if (const auto* metadata = as<MetadataSyncFailure>()) return metadata->is(error);
            return false;
        } else {
            const T* held = as<T>();
            return held != nullptr && *held == error;
        }
    }

    std::string localizedDescription() const;

private:
    Value value_ = UnifiedSyncSetupError::verificationFailed;
};

} // namespace Kelvary
