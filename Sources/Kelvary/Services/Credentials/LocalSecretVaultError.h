#pragma once

// The failures of the local secret vault and of every Keychain (Secret Service) call or random-byte request,
// each with the description the interface shows unchanged, and the one error type the vault's operations
// return: a vault error, a Keychain error or a file error.

#include <cstdint>
#include <string>
#include <variant>

#include "Kelvary/Platform/Files/PrivateFile.h"

namespace Kelvary {

enum class LocalSecretVaultError {
    missingRootKey,
    invalidRootKey,
    unsupportedFormat,
    authenticationFailed,
    invalidIdentifier,
    verificationFailed,
};

std::string description(LocalSecretVaultError error);

struct KeychainStoreError {
    enum class Kind { operationFailed, invalidData };

    Kind kind = Kind::operationFailed;
    std::int32_t status = 0;
    // The backend's own text for the status; empty when it has none.
    std::string message;

    static KeychainStoreError operationFailed(std::int32_t status, std::string message = {});
    static KeychainStoreError invalidData();

    std::string description() const;

    // Two errors are the same case with the same status; the message text is not compared.
    friend bool operator==(const KeychainStoreError& a, const KeychainStoreError& b)
    {
        return a.kind == b.kind && (a.kind == Kind::invalidData || a.status == b.status);
    }
};

struct SecretStoreError {
    std::variant<LocalSecretVaultError, KeychainStoreError, FileError> value;

    SecretStoreError() = default;
    SecretStoreError(LocalSecretVaultError error) : value(error) {}
    SecretStoreError(KeychainStoreError error) : value(std::move(error)) {}
    SecretStoreError(FileError error) : value(std::move(error)) {}

    const LocalSecretVaultError* vaultError() const { return std::get_if<LocalSecretVaultError>(&value); }
    const KeychainStoreError* keychainError() const { return std::get_if<KeychainStoreError>(&value); }
    const FileError* fileError() const { return std::get_if<FileError>(&value); }

    bool is(LocalSecretVaultError error) const { return vaultError() != nullptr && *vaultError() == error; }

    std::string description() const;
};

} // namespace Kelvary
