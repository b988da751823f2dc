#pragma once

// The one error type of the vault's stores and setup service: a life-cycle error, a cryptographic error, an
// error of the local secret store (its own, the keyring's or a file's), an error of the envelope file, or a
// document that does not decode. Each keeps the text the user is shown.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"

#include <string>
#include <variant>

namespace Kelvary {

struct VaultError {
    std::variant<VaultSetupError, VaultCryptoError, SecretStoreError, FileError, DecodingError> value;

    VaultError() = default;
    VaultError(VaultSetupError error) : value(error) {}
    VaultError(VaultCryptoError error) : value(error) {}
    VaultError(VaultCryptoError::Kind kind) : value(VaultCryptoError(kind)) {}
    VaultError(SecretStoreError error) : value(std::move(error)) {}
    VaultError(FileError error) : value(std::move(error)) {}
    VaultError(DecodingError error) : value(std::move(error)) {}

    const VaultSetupError* setupError() const { return std::get_if<VaultSetupError>(&value); }
    const VaultCryptoError* cryptoError() const { return std::get_if<VaultCryptoError>(&value); }
    const SecretStoreError* secretStoreError() const { return std::get_if<SecretStoreError>(&value); }
    const FileError* fileError() const { return std::get_if<FileError>(&value); }
    const DecodingError* decodingError() const { return std::get_if<DecodingError>(&value); }

    bool is(VaultSetupError error) const { return setupError() != nullptr && *setupError() == error; }
    bool is(VaultCryptoError::Kind kind) const { return cryptoError() != nullptr && cryptoError()->kind() == kind; }

    std::string description() const;
};

} // namespace Kelvary
