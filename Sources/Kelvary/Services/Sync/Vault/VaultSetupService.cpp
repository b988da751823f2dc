#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultRandom.h"

#include <algorithm>

namespace Kelvary::VaultSetupService {

namespace {

using Kind = VaultCryptoError::Kind;

std::string_view textOf(const SecretBytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Result<VaultKeyEnvelope, VaultError> passphraseEnvelope(const VaultMasterKey& masterKey, std::string_view ownerUID,
                                                        const SecretBytes& passphrase, const UUID& envelopeID,
                                                        Date createdAt)
{
    auto salt = VaultRandom::data(VaultKeyEnvelopeCrypto::saltLength);
    if (!salt) return fail(VaultError(salt.error()));
    const VaultKeyDerivationParameters parameters = VaultKeyEnvelopeCrypto::passphraseParameters(std::move(salt.value()));
    auto wrappingKey = VaultKeyEnvelopeCrypto::derivePassphraseKey(passphrase, parameters);
    if (!wrappingKey) return fail(VaultError(wrappingKey.error()));
    auto envelope = VaultKeyEnvelopeCrypto::seal(masterKey, ownerUID, VaultWrappingMethod::passphrase, parameters,
                                                 wrappingKey.value(), envelopeID, std::nullopt, createdAt);
    if (!envelope) return fail(VaultError(envelope.error()));
    return std::move(envelope.value());
}

Result<VaultKeyEnvelope, VaultError> recoveryEnvelope(const VaultMasterKey& masterKey, std::string_view ownerUID,
                                                      const VaultRecoveryKey& recoveryKey, Date createdAt)
{
    auto salt = VaultRandom::data(VaultKeyEnvelopeCrypto::saltLength);
    if (!salt) return fail(VaultError(salt.error()));
    const VaultKeyDerivationParameters parameters = VaultKeyEnvelopeCrypto::recoveryParameters(std::move(salt.value()));
    auto wrappingKey = VaultKeyEnvelopeCrypto::deriveRecoveryKey(recoveryKey, parameters);
    if (!wrappingKey) return fail(VaultError(wrappingKey.error()));
    auto envelope = VaultKeyEnvelopeCrypto::seal(masterKey, ownerUID, VaultWrappingMethod::recoveryKey, parameters,
                                                 wrappingKey.value(), UUID::random(), std::nullopt, createdAt);
    if (!envelope) return fail(VaultError(envelope.error()));
    return std::move(envelope.value());
}

// Puts the key entry of the account back as it was before a failed write: the earlier bytes, or no entry.
void restoreEntry(VaultMasterKeyStore& keys, const std::string& account, const std::optional<SecretBytes>& earlier)
{
    if (earlier) {
        (void)keys.vault().save(*earlier, VaultMasterKeyStore::service, account);
    } else {
        (void)keys.vault().remove(VaultMasterKeyStore::service, account);
    }
}

Result<void, VaultError> validate(const LocalVaultEnvelopeDocument& document, std::string_view ownerUID)
{
    if (ownerUID.empty()) return fail(VaultError(VaultSetupError::invalidOwner));
    if (document.schemaVersion != LocalVaultEnvelopeDocument::currentSchemaVersion) {
        return fail(VaultError(VaultSetupError::unsupportedDocument));
    }
    if (document.ownerUID != ownerUID) return fail(VaultError(VaultSetupError::ownerMismatch));
    if (document.passphraseEnvelope.wrappingMethod != VaultWrappingMethod::passphrase
        || document.recoveryEnvelope.wrappingMethod != VaultWrappingMethod::recoveryKey
        || document.passphraseEnvelope.masterKeyVersion != document.recoveryEnvelope.masterKeyVersion) {
        return fail(VaultError(VaultSetupError::unsupportedDocument));
    }
    return {};
}

Result<void, VaultError> persistRestored(const VaultMasterKey& masterKey, const LocalVaultEnvelopeDocument& document,
                                         std::string_view ownerUID, const VaultEnvelopeStore& envelopeStore,
                                         VaultMasterKeyStore& keys)
{
    auto existing = keys.load(ownerUID, masterKey.version());
    if (!existing) return fail(existing.error());
    const bool hadKey = existing->has_value();
    if (hadKey && !(**existing == masterKey)) return fail(VaultError(VaultSetupError::ownerMismatch));
    if (!hadKey) {
        if (auto saved = keys.save(masterKey, ownerUID); !saved) return saved;
    }
    if (auto saved = envelopeStore.save(document); !saved) {
        // Only a key this call wrote goes again; one that was here before stays.
        if (!hadKey) restoreEntry(keys, VaultMasterKeyStore::account(ownerUID, masterKey.version()), std::nullopt);
        return saved;
    }
    return {};
}

} // namespace

bool isAcceptablePassphrase(const SecretBytes& passphrase)
{
    return !hasAtMostCharacters(textOf(passphrase), minimumPassphraseCharacters - 1);
}

SecretBytes recoveryKeyText(const VaultRecoveryKey& recoveryKey)
{
    const SecretBytes standard = Base64::encodeSecret(recoveryKey.rawRepresentation().view());
    const std::string_view base64 = textOf(standard);
    const std::size_t padding = static_cast<std::size_t>(std::count(base64.begin(), base64.end(), '='));
    SecretBytes text(recoveryKeyPrefix.size() + base64.size() - padding);
    std::uint8_t* out = std::copy(recoveryKeyPrefix.begin(), recoveryKeyPrefix.end(), text.data());
    for (char character : base64) {
        if (character == '=') continue;
        *out++ = static_cast<std::uint8_t>(character == '+' ? '-' : character == '/' ? '_' : character);
    }
    return text;
}

Result<VaultRecoveryKey, VaultCryptoError> parseRecoveryKeyText(const SecretBytes& text)
{
    const std::string_view whole = textOf(text);
    if (!whole.starts_with(recoveryKeyPrefix)) return fail(VaultCryptoError(Kind::invalidRecoveryKey));
    const std::string_view rest = whole.substr(recoveryKeyPrefix.size());
    SecretBytes standard((rest.size() + 3) / 4 * 4);
    std::fill(standard.data(), standard.data() + standard.size(), static_cast<std::uint8_t>('='));
    std::transform(rest.begin(), rest.end(), standard.data(), [](char character) {
        return static_cast<std::uint8_t>(character == '-' ? '+' : character == '_' ? '/' : character);
    });
    std::optional<SecretBytes> bytes = Base64::decodeSecret(textOf(standard));
    if (!bytes) return fail(VaultCryptoError(Kind::invalidRecoveryKey));
    return VaultRecoveryKey::make(bytes->view());
}

Result<LocalVaultCreation, VaultError> create(std::string_view ownerUID, const SecretBytes& passphrase,
                                              const VaultEnvelopeStore& envelopeStore, VaultMasterKeyStore& keys,
                                              const Clock& now)
{
    if (ownerUID.empty()) return fail(VaultError(VaultSetupError::invalidOwner));
    auto existing = envelopeStore.load(ownerUID);
    if (!existing) return fail(existing.error());
    if (existing->has_value()) return fail(VaultError(VaultSetupError::alreadyExists));

    auto masterKey = VaultMasterKey::generate(VaultMasterKey::currentVersion);
    if (!masterKey) return fail(VaultError(masterKey.error()));
    auto recoveryBytes = VaultRandom::secretData(VaultRecoveryKey::length);
    if (!recoveryBytes) return fail(VaultError(recoveryBytes.error()));
    auto recoveryKey = VaultRecoveryKey::make(recoveryBytes->view());
    if (!recoveryKey) return fail(VaultError(recoveryKey.error()));
    const Date createdAt = now().truncatedToMilliseconds();
    const UUID passphraseEnvelopeID = UUID::random();
    if (!isAcceptablePassphrase(passphrase)) return fail(VaultError(Kind::invalidPassphrase));

    auto sealedWithPassphrase = passphraseEnvelope(masterKey.value(), ownerUID, passphrase, passphraseEnvelopeID, createdAt);
    if (!sealedWithPassphrase) return fail(sealedWithPassphrase.error());
    auto sealedWithRecovery = recoveryEnvelope(masterKey.value(), ownerUID, recoveryKey.value(), createdAt);
    if (!sealedWithRecovery) return fail(sealedWithRecovery.error());
    LocalVaultEnvelopeDocument document{
        .schemaVersion = LocalVaultEnvelopeDocument::currentSchemaVersion,
        .ownerUID = std::string(ownerUID),
        .passphraseEnvelope = std::move(sealedWithPassphrase.value()),
        .recoveryEnvelope = std::move(sealedWithRecovery.value()),
        .createdAt = createdAt,
        .recoveryConfirmedAt = std::nullopt,
    };

    // An entry an earlier vault left may still open records in the cloud: kept aside, so that a failed
    // document write can put it back instead of destroying it.
    const std::string account = VaultMasterKeyStore::account(ownerUID, masterKey->version());
    auto earlier = keys.vault().data(VaultMasterKeyStore::service, account);
    if (!earlier) return fail(VaultError(earlier.error()));
    if (auto saved = keys.save(masterKey.value(), ownerUID); !saved) return fail(saved.error());
    if (auto saved = envelopeStore.save(document); !saved) {
        restoreEntry(keys, account, earlier.value());
        return fail(saved.error());
    }
    return LocalVaultCreation{std::move(document), recoveryKeyText(recoveryKey.value())};
}

Result<LocalVaultEnvelopeDocument, VaultError> confirmRecoveryKey(std::string_view ownerUID,
                                                                  const VaultEnvelopeStore& envelopeStore,
                                                                  const Clock& now)
{
    auto loaded = envelopeStore.load(ownerUID);
    if (!loaded) return fail(loaded.error());
    if (!loaded->has_value()) return fail(VaultError(VaultSetupError::notFound));
    LocalVaultEnvelopeDocument document = std::move(**loaded);
    document.recoveryConfirmedAt = now().truncatedToMilliseconds();
    if (auto saved = envelopeStore.save(document); !saved) return fail(saved.error());
    return document;
}

Result<std::optional<LocalVaultSummary>, VaultError> summary(std::string_view ownerUID,
                                                             const VaultEnvelopeStore& envelopeStore)
{
    auto loaded = envelopeStore.load(ownerUID);
    if (!loaded) return fail(loaded.error());
    if (!loaded->has_value()) return std::optional<LocalVaultSummary>();
    const LocalVaultEnvelopeDocument& document = **loaded;
    return std::optional<LocalVaultSummary>(LocalVaultSummary{
        .createdAt = document.createdAt,
        .keyVersion = document.passphraseEnvelope.masterKeyVersion,
        .recoveryConfirmed = document.recoveryConfirmedAt.has_value(),
    });
}

Result<VaultMasterKey, VaultError> restoreWithPassphrase(const LocalVaultEnvelopeDocument& document,
                                                         std::string_view ownerUID, const SecretBytes& passphrase,
                                                         const VaultEnvelopeStore& envelopeStore,
                                                         VaultMasterKeyStore& keys)
{
    if (auto valid = validate(document, ownerUID); !valid) return fail(valid.error());
    auto masterKey = VaultKeyEnvelopeCrypto::openWithPassphrase(document.passphraseEnvelope, ownerUID, passphrase);
    if (!masterKey) return fail(VaultError(masterKey.error()));
    if (auto persisted = persistRestored(masterKey.value(), document, ownerUID, envelopeStore, keys); !persisted) {
        return fail(persisted.error());
    }
    return std::move(masterKey.value());
}

Result<VaultMasterKey, VaultError> restoreWithRecoveryKey(const LocalVaultEnvelopeDocument& document,
                                                          std::string_view ownerUID, const SecretBytes& recoveryKeyText,
                                                          const VaultEnvelopeStore& envelopeStore,
                                                          VaultMasterKeyStore& keys)
{
    if (auto valid = validate(document, ownerUID); !valid) return fail(valid.error());
    auto recoveryKey = parseRecoveryKeyText(recoveryKeyText);
    if (!recoveryKey) return fail(VaultError(recoveryKey.error()));
    auto masterKey = VaultKeyEnvelopeCrypto::openWithRecoveryKey(document.recoveryEnvelope, ownerUID, recoveryKey.value());
    if (!masterKey) return fail(VaultError(masterKey.error()));
    if (auto persisted = persistRestored(masterKey.value(), document, ownerUID, envelopeStore, keys); !persisted) {
        return fail(persisted.error());
    }
    return std::move(masterKey.value());
}

} // namespace Kelvary::VaultSetupService
