#pragma once

// Vault envelope documents for the tests of the cloud vault document and of the vault setup store: two
// envelopes of fixed, recognisable bytes (not openable by any key) under a given owner.

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"

#include <cstdint>
#include <string>

namespace TestSupport {

inline Kelvary::VaultKeyEnvelope sampleVaultKeyEnvelope(Kelvary::VaultWrappingMethod method, std::uint8_t fill)
{
    using namespace Kelvary;
    const bool passphrase = method == VaultWrappingMethod::passphrase;
    return VaultKeyEnvelope{
        .id = UUID::random(),
        .wrappingMethod = method,
        // 0xff bytes put "/" into the Base64 text.
        .derivation = {passphrase ? "argon2id13" : "hkdf-sha256", Bytes(16, 0xff), passphrase ? 3u : 0u,
                       passphrase ? 67108864u : 0u},
        .ciphertext = Bytes(32, fill),
        .nonce = Bytes(12, fill),
        .authenticationTag = Bytes(16, fill),
        .masterKeyVersion = 1,
        .formatVersion = 1,
        .createdAt = Date::fromMillisecondsSince1970(1714566896123),
    };
}

inline Kelvary::LocalVaultEnvelopeDocument sampleVaultDocument(const std::string& ownerUID)
{
    using namespace Kelvary;
    return LocalVaultEnvelopeDocument{
        .schemaVersion = 1,
        .ownerUID = ownerUID,
        .passphraseEnvelope = sampleVaultKeyEnvelope(VaultWrappingMethod::passphrase, 1),
        .recoveryEnvelope = sampleVaultKeyEnvelope(VaultWrappingMethod::recoveryKey, 2),
        .createdAt = Date::fromMillisecondsSince1970(1714566896123),
        .recoveryConfirmedAt = std::nullopt,
    };
}

} // namespace TestSupport
