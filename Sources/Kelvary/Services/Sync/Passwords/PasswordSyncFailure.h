#pragma once

// What a step of saved-password sync failed with. Every error passes through unchanged from where it arose
// (the password codec, the record encryption, the local secret store, the baseline file, the record digest,
// the cloud backend, the HTTP client, cancellation); its description is that error's own text.

#include "Kelvary/Models/Sync/Hosts/MetadataSyncCodecError.h"
#include "Kelvary/Models/Sync/Passwords/PasswordSyncError.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"

#include <string>
#include <variant>

namespace Kelvary {

class PasswordSyncFailure {
public:
    using Value = std::variant<PasswordSyncError, VaultCryptoError, SecretStoreError, FileError, MetadataSyncCodecError,
                               FirestoreMetadataBackendError, URLLoadingError, TaskCancelled>;

    // Results need a default; no operation returns it.
    PasswordSyncFailure() = default;
    PasswordSyncFailure(PasswordSyncError error) : value_(error) {}
    PasswordSyncFailure(VaultCryptoError error) : value_(error) {}
    PasswordSyncFailure(SecretStoreError error) : value_(std::move(error)) {}
    PasswordSyncFailure(FileError error) : value_(std::move(error)) {}
    PasswordSyncFailure(MetadataSyncCodecError error) : value_(error) {}
    PasswordSyncFailure(FirestoreMetadataBackendError error) : value_(error) {}
    PasswordSyncFailure(URLLoadingError error) : value_(error) {}
    PasswordSyncFailure(TaskCancelled error) : value_(error) {}
    PasswordSyncFailure(FirestoreMetadataFailure failure);

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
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

template <typename T>
using PasswordSyncResult = Result<T, PasswordSyncFailure>;

} // namespace Kelvary
