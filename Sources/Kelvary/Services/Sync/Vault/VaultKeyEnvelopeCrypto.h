#pragma once

// Wraps the vault master key into an envelope and unwraps it: under a key derived from the user's passphrase
// (Argon2id v1.3, one lane) or from the recovery key (HKDF-SHA256), sealed with AES-256-GCM whose associated
// data binds the envelope's identity, the account, the method, the derivation parameters and the versions.
// Pure functions; any thread may call them (an Argon2id run allocates its own memory).
//
// Associated data: label (22) 0x00 | envelope id (16) | len(owner) owner | len(method) method |
// len(algorithm) algorithm | len(salt) salt | operations (8) | memory (8) | master key version (4) | format (4):
// 115 + owner bytes for a passphrase envelope, 117 + owner bytes for a recovery envelope (16-byte salts).

#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Models/Sync/Vault/VaultKeyEnvelope.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecoveryKey.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Kelvary::VaultKeyEnvelopeCrypto {

inline constexpr std::size_t saltLength = 16;
// What a passphrase envelope may demand, and what a new vault writes.
inline constexpr std::uint64_t minimumOperationsLimit = 1;
inline constexpr std::uint64_t maximumOperationsLimit = 10;
inline constexpr std::uint64_t minimumMemoryLimitBytes = 8ull * 1024 * 1024;
inline constexpr std::uint64_t maximumMemoryLimitBytes = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t writtenOperationsLimit = 3;
inline constexpr std::uint64_t writtenMemoryLimitBytes = 64ull * 1024 * 1024;

// The parameters a new vault writes, around a fresh salt.
VaultKeyDerivationParameters passphraseParameters(Bytes salt);
VaultKeyDerivationParameters recoveryParameters(Bytes salt);

// `wrongWrappingMethod` before anything is derived when the envelope was wrapped under the other secret; a
// wrong secret gives `authenticationFailed`, as damaged data does.
Result<VaultMasterKey, VaultCryptoError> openWithPassphrase(const VaultKeyEnvelope& envelope, std::string_view ownerUID,
                                                            const SecretBytes& passphrase);
Result<VaultMasterKey, VaultCryptoError> openWithRecoveryKey(const VaultKeyEnvelope& envelope, std::string_view ownerUID,
                                                             const VaultRecoveryKey& recoveryKey);

// The passphrase's bytes exactly as given (no normalisation). `invalidDerivationParameters` before any hashing
// for parameters outside the accepted bounds or an empty passphrase; `keyDerivationFailed` when Argon2id fails.
Result<SecretBytes, VaultCryptoError> derivePassphraseKey(const SecretBytes& passphrase,
                                                          const VaultKeyDerivationParameters& parameters);
Result<SecretBytes, VaultCryptoError> deriveRecoveryKey(const VaultRecoveryKey& recoveryKey,
                                                        const VaultKeyDerivationParameters& parameters);

// A given nonce must be 12 bytes (else `encryptionFailed`); without one a random nonce is drawn.
Result<VaultKeyEnvelope, VaultCryptoError> seal(const VaultMasterKey& masterKey, std::string_view ownerUID,
                                                VaultWrappingMethod method, const VaultKeyDerivationParameters& parameters,
                                                const SecretBytes& wrappingKey, const UUID& envelopeID,
                                                std::optional<ByteView> nonce, Date createdAt);

// Format, then owner, then the box; the unwrapped master key takes the envelope's `masterKeyVersion`.
Result<VaultMasterKey, VaultCryptoError> open(const VaultKeyEnvelope& envelope, std::string_view ownerUID,
                                              const SecretBytes& wrappingKey);

// The associated data of an envelope with these fields (format version 1).
Result<Bytes, VaultCryptoError> envelopeAAD(const UUID& envelopeID, std::string_view ownerUID, VaultWrappingMethod method,
                                            const VaultKeyDerivationParameters& parameters,
                                            std::uint32_t masterKeyVersion);

} // namespace Kelvary::VaultKeyEnvelopeCrypto
