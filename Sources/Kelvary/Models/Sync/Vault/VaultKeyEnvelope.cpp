/*
 * Converts a wrapped master key and its derivation parameters to JSON and back. The envelope's
 * functions call those of the parameters for the nested `derivation` object, and byte strings
 * travel as Base64 text. Decoding runs every field through a reader that remembers failure, so the
 * value is handed out only after the final check.
 */
#include "Kelvary/Models/Sync/Vault/VaultKeyEnvelope.h"

#include "Kelvary/Models/Sync/SyncJSONReading.h"
#include "Kelvary/Platform/Formats/Base64.h"

namespace Kelvary {

using namespace SyncJSONReading;

// These strings are the stored form: changing one would make envelopes already written with it
// fail to decode.
std::string_view rawValue(VaultWrappingMethod method)
{
    switch (method) {
    case VaultWrappingMethod::passphrase: return "passphrase";
    case VaultWrappingMethod::recoveryKey: return "recoveryKey";
    }
    return {};
}

// Compares against `rawValue`, so both directions share one spelling. A new method must also join
// this list, or it could be written but not read back.
std::optional<VaultWrappingMethod> vaultWrappingMethodFromRawValue(std::string_view raw)
{
    for (VaultWrappingMethod method : {VaultWrappingMethod::passphrase, VaultWrappingMethod::recoveryKey}) {
        if (raw == rawValue(method)) return method;
    }
    return std::nullopt;
}

nlohmann::json encodeJSON(const VaultKeyDerivationParameters& parameters)
{
    return nlohmann::json{
        {"algorithm", parameters.algorithm},
        {"salt", Base64::encode(parameters.salt)},
        {"operationsLimit", parameters.operationsLimit},
        {"memoryLimitBytes", parameters.memoryLimitBytes},
    };
}

// `dates` must be the coding the reader will use, since the JSON does not say which one wrote
// `createdAt`.
nlohmann::json encodeJSON(const VaultKeyEnvelope& envelope, const JSONDateCoding& dates)
{
    return nlohmann::json{
        {"id", envelope.id.uuidString()},
        {"wrappingMethod", std::string(rawValue(envelope.wrappingMethod))},
        {"derivation", encodeJSON(envelope.derivation)},
        {"ciphertext", Base64::encode(envelope.ciphertext)},
        {"nonce", Base64::encode(envelope.nonce)},
        {"authenticationTag", Base64::encode(envelope.authenticationTag)},
        {"masterKeyVersion", envelope.masterKeyVersion},
        {"formatVersion", envelope.formatVersion},
        {"createdAt", dates.encode(envelope.createdAt)},
    };
}

Result<VaultKeyDerivationParameters, DecodingError> decodeVaultKeyDerivationParameters(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    VaultKeyDerivationParameters parameters;
    parameters.algorithm = reader.requiredString("algorithm");
    parameters.salt = requiredBase64(reader, "salt");
    parameters.operationsLimit = requiredUnsigned<std::uint64_t>(reader, "operationsLimit");
    parameters.memoryLimitBytes = requiredUnsigned<std::uint64_t>(reader, "memoryLimitBytes");
    // The fields are read without stopping at a failure; this check keeps a partly filled value
    // from leaving.
    if (reader.failed()) return fail(*reader.error());
    return parameters;
}

Result<VaultKeyEnvelope, DecodingError> decodeVaultKeyEnvelope(const nlohmann::json& value, const JSONDateCoding& dates)
{
    JSONObjectReader reader(value);
    VaultKeyEnvelope envelope;
    envelope.id = reader.requiredUUID("id");
    const std::string method = reader.requiredString("wrappingMethod");
    // Without this guard, a missing `wrappingMethod` would also be reported as an unknown method.
    // An unknown name is a failure here, not a fall back to the default `passphrase`.
    if (!reader.failed()) {
        if (auto known = vaultWrappingMethodFromRawValue(method)) {
            envelope.wrappingMethod = *known;
        } else {
            reader.fail("wrappingMethod", "不是已知的封裝方式");
        }
    }
    // The nested object is decoded by a reader of its own, so its error has to be carried over to
    // this one; otherwise the envelope would pass with empty parameters.
    if (const nlohmann::json* derivation = reader.requiredMember("derivation")) {
        auto parameters = decodeVaultKeyDerivationParameters(*derivation);
        if (parameters.ok()) {
            envelope.derivation = std::move(parameters.value());
        } else {
            reader.fail("derivation", parameters.error());
        }
    }
    envelope.ciphertext = requiredBase64(reader, "ciphertext");
    envelope.nonce = requiredBase64(reader, "nonce");
    envelope.authenticationTag = requiredBase64(reader, "authenticationTag");
    envelope.masterKeyVersion = requiredUnsigned<std::uint32_t>(reader, "masterKeyVersion");
    envelope.formatVersion = requiredUnsigned<std::uint32_t>(reader, "formatVersion");
    envelope.createdAt = reader.requiredDate("createdAt", dates);
    if (reader.failed()) return fail(*reader.error());
    return envelope;
}

} // namespace Kelvary
