#pragma once

// The vault master key wrapped under one secret: the user's passphrase (Argon2id) or the recovery key
// (HKDF-SHA256). Plain values with their JSON form; the bounds on the derivation parameters are checked when
// a wrapping key is derived, never when an envelope is decoded, so an envelope with impossible values still
// decodes and fails only when it is opened.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Sync/SyncDateCoding.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

enum class VaultWrappingMethod {
    passphrase,
    recoveryKey,
};

std::string_view rawValue(VaultWrappingMethod method);
// Only an exact raw value names a method.
std::optional<VaultWrappingMethod> vaultWrappingMethodFromRawValue(std::string_view raw);

struct VaultKeyDerivationParameters {
    static constexpr std::string_view argon2idAlgorithm = "argon2id13";
    static constexpr std::string_view hkdfAlgorithm = "hkdf-sha256";

    std::string algorithm;
    // 16 random bytes per envelope.
    Bytes salt;
    // Argon2id passes; 0 for the recovery key.
    std::uint64_t operationsLimit = 0;
    // Argon2id memory in bytes; 0 for the recovery key.
    std::uint64_t memoryLimitBytes = 0;

    friend bool operator==(const VaultKeyDerivationParameters&, const VaultKeyDerivationParameters&) = default;
};

struct VaultKeyEnvelope {
    static constexpr std::uint32_t currentFormatVersion = 1;

    UUID id;
    VaultWrappingMethod wrappingMethod = VaultWrappingMethod::passphrase;
    VaultKeyDerivationParameters derivation;
    // The sealed master key, 32 bytes.
    Bytes ciphertext;
    // 12 bytes.
    Bytes nonce;
    // 16 bytes.
    Bytes authenticationTag;
    std::uint32_t masterKeyVersion = 1;
    std::uint32_t formatVersion = currentFormatVersion;
    // Not bound by the tag.
    Date createdAt;

    friend bool operator==(const VaultKeyEnvelope&, const VaultKeyEnvelope&) = default;
};

// One object per value with exactly the field names as keys (the derivation nested), UUIDs in upper-case
// canonical text, byte strings in padded standard Base64, the method as its raw value.
nlohmann::json encodeJSON(const VaultKeyDerivationParameters& parameters);
nlohmann::json encodeJSON(const VaultKeyEnvelope& envelope, const JSONDateCoding& dates = secondsSince1970DateCoding());

// Every key is required and other keys are ignored; no value is checked beyond its JSON type.
Result<VaultKeyDerivationParameters, DecodingError> decodeVaultKeyDerivationParameters(const nlohmann::json& value);
Result<VaultKeyEnvelope, DecodingError> decodeVaultKeyEnvelope(const nlohmann::json& value,
                                                               const JSONDateCoding& dates = secondsSince1970DateCoding());

} // namespace Kelvary
