/*
 * Seals the master key under a wrapping key and opens it again. Either secret is first derived
 * into a 32-byte AES key, after the parameters have passed the check for its method; from there
 * both methods share the same sealing and opening. Both directions build their associated data
 * with the same function, so opening succeeds only when the envelope's fields and the owner equal
 * those at sealing. The two opening functions that take a secret choose the derivation and leave
 * the rest to the shared one.
 */
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"

#include "Kelvary/Platform/Crypto/Argon2id.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Services/Sync/Vault/VaultBinaryEncoding.h"
#include "Kelvary/Services/Sync/Vault/VaultCryptoLabels.h"

namespace Kelvary::VaultKeyEnvelopeCrypto {

namespace {

using Kind = VaultCryptoError::Kind;

// The parameters may come from a stored envelope, so the upper bounds cap what one derivation can
// cost: 10 operations and 1 GiB. Both ends are inclusive: exactly 8 MiB passes, one byte less is
// refused.
bool acceptsPassphraseParameters(const VaultKeyDerivationParameters& parameters)
{
    return parameters.algorithm == VaultKeyDerivationParameters::argon2idAlgorithm
        && parameters.salt.size() == saltLength
        && parameters.operationsLimit >= minimumOperationsLimit && parameters.operationsLimit <= maximumOperationsLimit
        && parameters.memoryLimitBytes >= minimumMemoryLimitBytes
        && parameters.memoryLimitBytes <= maximumMemoryLimitBytes;
}

// HKDF has no cost settings, so both limits must be zero; this keeps a single valid form for
// recovery parameters.
bool acceptsRecoveryParameters(const VaultKeyDerivationParameters& parameters)
{
    return parameters.algorithm == VaultKeyDerivationParameters::hkdfAlgorithm && parameters.salt.size() == saltLength
        && parameters.operationsLimit == 0 && parameters.memoryLimitBytes == 0;
}

} // namespace

// The salt's length is not checked here: a 12-byte salt is taken, but the derivation then refuses
// the parameters.
VaultKeyDerivationParameters passphraseParameters(Bytes salt)
{
    return {std::string(VaultKeyDerivationParameters::argon2idAlgorithm), std::move(salt), writtenOperationsLimit,
            writtenMemoryLimitBytes};
}

// The two zeros are the limits that the recovery check demands.
VaultKeyDerivationParameters recoveryParameters(Bytes salt)
{
    return {std::string(VaultKeyDerivationParameters::hkdfAlgorithm), std::move(salt), 0, 0};
}

Result<SecretBytes, VaultCryptoError> derivePassphraseKey(const SecretBytes& passphrase,
                                                          const VaultKeyDerivationParameters& parameters)
{
    if (!acceptsPassphraseParameters(parameters) || passphrase.empty()) {
        return fail(VaultCryptoError(Kind::invalidDerivationParameters));
    }
    // The cast loses nothing, since the check above has held the memory limit to at most 1 GiB.
    auto key = Argon2id::deriveKey(passphrase.view(), parameters.salt, parameters.operationsLimit,
                                   static_cast<std::size_t>(parameters.memoryLimitBytes), Crypto::aes256KeyLength);
    if (!key) return fail(VaultCryptoError(Kind::keyDerivationFailed));
    return std::move(key.value());
}

Result<SecretBytes, VaultCryptoError> deriveRecoveryKey(const VaultRecoveryKey& recoveryKey,
                                                        const VaultKeyDerivationParameters& parameters)
{
    if (!acceptsRecoveryParameters(parameters)) return fail(VaultCryptoError(Kind::invalidDerivationParameters));
    // The salt varies with the envelope while the info label is fixed, which keeps this key apart
    // from keys derived from the same secret for another use.
    auto key = Crypto::hkdfSHA256(recoveryKey.rawRepresentation().view(), parameters.salt,
                                  byteView(VaultCryptoLabels::recoveryWrappingInfo), Crypto::aes256KeyLength);
    if (!key) return fail(VaultCryptoError(Kind::keyDerivationFailed));
    return std::move(key.value());
}

// Order and widths are part of the envelope format: changing either makes existing envelopes fail
// authentication. The fixed parts take 79 bytes: 22 for the label, 1 for the zero, 16 for the id,
// 16 for four lengths and 24 for the closing numbers.
Result<Bytes, VaultCryptoError> envelopeAAD(const UUID& envelopeID, std::string_view ownerUID, VaultWrappingMethod method,
                                            const VaultKeyDerivationParameters& parameters,
                                            std::uint32_t masterKeyVersion)
{
    if (ownerUID.empty()) return fail(VaultCryptoError(Kind::invalidOwner));
    VaultBinaryEncoding encoding(VaultCryptoLabels::envelopeAssociatedData);
    encoding.appendByte(0x00);
    encoding.appendUUID(envelopeID);
    // Each part carries its length, so bytes cannot move between neighbours: "ab" then "c" encodes
    // differently from "a" then "bc".
    for (ByteView component : {byteView(ownerUID), byteView(rawValue(method)), byteView(parameters.algorithm),
                               ByteView(parameters.salt)}) {
        if (auto appended = encoding.appendLengthPrefixed(component); !appended) return fail(appended.error());
    }
    encoding.appendUInt64(parameters.operationsLimit);
    encoding.appendUInt64(parameters.memoryLimitBytes);
    encoding.appendUInt32(masterKeyVersion);
    // Takes the current constant, not a field of the envelope; this matches on opening because
    // other versions are refused before this is called.
    encoding.appendUInt32(VaultKeyEnvelope::currentFormatVersion);
    return encoding.take();
}

// Nothing here checks that the wrapping key was derived from these parameters. The caller must
// pass a matching pair, or the envelope will not open with the secret later.
Result<VaultKeyEnvelope, VaultCryptoError> seal(const VaultMasterKey& masterKey, std::string_view ownerUID,
                                                VaultWrappingMethod method, const VaultKeyDerivationParameters& parameters,
                                                const SecretBytes& wrappingKey, const UUID& envelopeID,
                                                std::optional<ByteView> nonce, Date createdAt)
{
    auto associatedData = envelopeAAD(envelopeID, ownerUID, method, parameters, masterKey.version());
    if (!associatedData) return fail(associatedData.error());
    auto box = AESGCM::seal(wrappingKey.view(), masterKey.rawRepresentation().view(), associatedData.value(), nonce);
    if (!box) return fail(VaultCryptoError(Kind::encryptionFailed));
    // Stores the same id, method, parameters and versions that went into the associated data;
    // opening rebuilds it from these fields. The owner is not stored, so the opener must supply
    // it.
    return VaultKeyEnvelope{
        .id = envelopeID,
        .wrappingMethod = method,
        .derivation = parameters,
        .ciphertext = std::move(box->ciphertext),
        .nonce = std::move(box->nonce),
        .authenticationTag = std::move(box->tag),
        .masterKeyVersion = masterKey.version(),
        .formatVersion = VaultKeyEnvelope::currentFormatVersion,
        .createdAt = createdAt,
    };
}

Result<VaultMasterKey, VaultCryptoError> open(const VaultKeyEnvelope& envelope, std::string_view ownerUID,
                                              const SecretBytes& wrappingKey)
{
    if (envelope.formatVersion != VaultKeyEnvelope::currentFormatVersion) return fail(VaultCryptoError(Kind::unsupportedFormat));
    if (ownerUID.empty()) return fail(VaultCryptoError(Kind::invalidOwner));
    auto associatedData = envelopeAAD(envelope.id, ownerUID, envelope.wrappingMethod, envelope.derivation,
                                      envelope.masterKeyVersion);
    if (!associatedData) return fail(associatedData.error());
    // AESGCM::open refuses a nonce other than 12 bytes and a tag other than 16 before OpenSSL sees them.
    auto opened = AESGCM::open(wrappingKey.view(), envelope.nonce, envelope.ciphertext, envelope.authenticationTag,
                               associatedData.value());
    // Changed fields end here as well: a master key version edited from 2 to 3 alters the
    // associated data, so the tag no longer matches.
    if (!opened) return fail(VaultCryptoError(Kind::authenticationFailed));
    // The decrypted bytes must still be accepted as a master key, so this can return an error even
    // after authentication.
    return VaultMasterKey::make(opened->view(), envelope.masterKeyVersion);
}

Result<VaultMasterKey, VaultCryptoError> openWithPassphrase(const VaultKeyEnvelope& envelope, std::string_view ownerUID,
                                                            const SecretBytes& passphrase)
{
    if (envelope.wrappingMethod != VaultWrappingMethod::passphrase) return fail(VaultCryptoError(Kind::wrongWrappingMethod));
    // Uses the envelope's own parameters, not the values written today, so an envelope with other
    // limits inside the bounds still opens.
    auto key = derivePassphraseKey(passphrase, envelope.derivation);
    if (!key) return fail(key.error());
    return open(envelope, ownerUID, key.value());
}

Result<VaultMasterKey, VaultCryptoError> openWithRecoveryKey(const VaultKeyEnvelope& envelope, std::string_view ownerUID,
                                                             const VaultRecoveryKey& recoveryKey)
{
    // Checked first so that a passphrase envelope is reported as the wrong method and not as bad
    // derivation parameters.
    if (envelope.wrappingMethod != VaultWrappingMethod::recoveryKey) return fail(VaultCryptoError(Kind::wrongWrappingMethod));
    auto key = deriveRecoveryKey(recoveryKey, envelope.derivation);
    if (!key) return fail(key.error());
    return open(envelope, ownerUID, key.value());
}

} // namespace Kelvary::VaultKeyEnvelopeCrypto
