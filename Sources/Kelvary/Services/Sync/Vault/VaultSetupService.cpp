/*
 * Takes an account's vault through creation, confirmation, undoing and restoring. The functions
 * keep no state in memory between calls: they meet through the envelope document and up to three
 * secret entries that share one account name, holding the current key, the earlier key kept aside
 * and the unconfirmed recovery key. `create` writes the entries first and the document last; which
 * of them exist later tells `undoCreation` and `recoverInterruptedCreation` what there is to put
 * back. Restoring opens one of the document's two envelopes and then stores key and document
 * through a shared step.
 */
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultRandom.h"

#include <algorithm>

namespace Kelvary::VaultSetupService {

namespace {

using Kind = VaultCryptoError::Kind;

// A view and not a copy, so the secret never lands in an ordinary string. It is valid only while
// `bytes` lives and keeps its buffer.
std::string_view textOf(const SecretBytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Draws a new salt on each call, so the same passphrase yields a different wrapping key each time.
// The parameters holding that salt go to both the derivation and `seal`, because opening later
// gets nothing but the envelope, the owner and the passphrase to derive the key again.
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

// Wraps the same master key a second time, under a key derived from the recovery key with a salt
// of its own, so that either secret alone can bring the master key back.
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
    // The results are dropped because the callers report the write that failed first, not what
    // happened while putting the entry back.
    if (earlier) {
        (void)keys.vault().save(*earlier, VaultMasterKeyStore::service, account);
    } else {
        (void)keys.vault().remove(VaultMasterKeyStore::service, account);
    }
}

// Needs no secret and runs before the slow key derivation. The owner must match byte for byte.
// Both envelopes must name the same key version, since either may be used to restore and the
// version becomes part of the key entry's name: versions 1 and 2 in one document are refused as
// `unsupportedDocument`.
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

// Shared end of both restores, reached only with a master key that an envelope has already
// yielded. If this computer holds the same key, the key entry is left alone and only the document
// is written, so restoring twice is harmless.
Result<void, VaultError> persistRestored(const VaultMasterKey& masterKey, const LocalVaultEnvelopeDocument& document,
                                         std::string_view ownerUID, const VaultEnvelopeStore& envelopeStore,
                                         VaultMasterKeyStore& keys)
{
    auto existing = keys.load(ownerUID, masterKey.version());
    if (!existing) return fail(existing.error());
    const bool hadKey = existing->has_value();
    // A different key under the same account and version is never overwritten: it may be the one
    // that opens records sealed with it. Nothing has been written at this point.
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
    // Asks whether the text has at most 11 characters and negates the answer: 11 are refused, 12
    // are accepted. Counting characters rather than bytes keeps a short passphrase in a multi-byte
    // script from passing on its byte length.
    return !hasAtMostCharacters(textOf(passphrase), minimumPassphraseCharacters - 1);
}

SecretBytes recoveryKeyText(const VaultRecoveryKey& recoveryKey)
{
    const SecretBytes standard = Base64::encodeSecret(recoveryKey.rawRepresentation().view());
    const std::string_view base64 = textOf(standard);
    // Padding is counted beforehand because the secret buffer is sized once and the loop below
    // must fill it exactly. 32 key bytes give 44 Base64 characters with one "=", so the text has
    // 11 + 44 - 1 = 54.
    const std::size_t padding = static_cast<std::size_t>(std::count(base64.begin(), base64.end(), '='));
    SecretBytes text(recoveryKeyPrefix.size() + base64.size() - padding);
    std::uint8_t* out = std::copy(recoveryKeyPrefix.begin(), recoveryKeyPrefix.end(), text.data());
    for (char character : base64) {
        if (character == '=') continue;
        *out++ = static_cast<std::uint8_t>(character == '+' ? '-' : character == '/' ? '_' : character);
    }
    return text;
}

// The reverse of `recoveryKeyText`, but more lenient: it also takes the standard alphabet and
// padding that is already there. Whether the decoded bytes form a key is left to
// `VaultRecoveryKey::make`.
Result<VaultRecoveryKey, VaultCryptoError> parseRecoveryKeyText(const SecretBytes& text)
{
    const std::string_view whole = textOf(text);
    if (!whole.starts_with(recoveryKeyPrefix)) return fail(VaultCryptoError(Kind::invalidRecoveryKey));
    const std::string_view rest = whole.substr(recoveryKeyPrefix.size());
    // Rounds the length up to a multiple of 4 and fills the buffer with "=", so that the
    // characters copied over it leave exactly the missing padding. 43 characters give 46 / 4 * 4 =
    // 44, one "=" at the end; 44 characters give 44 and nothing is added.
    SecretBytes standard((rest.size() + 3) / 4 * 4);
    std::fill(standard.data(), standard.data() + standard.size(), static_cast<std::uint8_t>('='));
    std::transform(rest.begin(), rest.end(), standard.data(), [](char character) {
        return static_cast<std::uint8_t>(character == '-' ? '+' : character == '_' ? '/' : character);
    });
    std::optional<SecretBytes> bytes = Base64::decodeSecret(textOf(standard));
    if (!bytes) return fail(VaultCryptoError(Kind::invalidRecoveryKey));
    return VaultRecoveryKey::make(bytes->view());
}

// Everything that can fail without leaving a trace comes first: the checks, the random keys, both
// envelopes. Only then do the stored entries change, in the order earlier key aside, new key,
// recovery key if asked for, document. A failure at one of the later writes takes back what this
// call wrote before it.
Result<LocalVaultCreation, VaultError> create(std::string_view ownerUID, const SecretBytes& passphrase,
                                              const VaultEnvelopeStore& envelopeStore, VaultMasterKeyStore& keys,
                                              const Clock& now, RecoveryKeyKeeping keeping)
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
    // One clock reading serves both envelopes and the document, so their creation times agree.
    const Date createdAt = now().truncatedToMilliseconds();
    const UUID passphraseEnvelopeID = UUID::random();
    // Stands before the envelopes are made, so a short passphrase is turned away without paying
    // for the derivation.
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

    // An entry an earlier vault left may still open records in the cloud: kept aside in an entry of its own
    // before it is replaced, so that neither a failed document write nor a crash before the new envelope is
    // confirmed destroys it. A key kept aside already (by a creation that was never confirmed) is the older one
    // and stays.
    const std::string account = VaultMasterKeyStore::account(ownerUID, masterKey->version());
    // Read as raw bytes and not through `keys.load`, which fails on an entry that is no valid key.
    // The roll-back can thus put back exactly what was there.
    auto earlier = keys.vault().data(VaultMasterKeyStore::service, account);
    if (!earlier) return fail(VaultError(earlier.error()));
    // True only when this call wrote the entry kept aside, so that a roll-back does not remove one
    // from before. With key A aside and B in the key entry, creating C replaces B; if the document
    // write fails, B is put back and A stays aside.
    bool keptAside = false;
    if (earlier->has_value()) {
        auto held = keys.vault().data(earlierKeyService, account);
        if (!held) return fail(VaultError(held.error()));
        if (!held->has_value()) {
            if (auto kept = keys.vault().save(**earlier, earlierKeyService, account); !kept) {
                return fail(VaultError(kept.error()));
            }
            keptAside = true;
        }
    }
    if (auto saved = keys.save(masterKey.value(), ownerUID); !saved) {
        if (keptAside) (void)keys.vault().remove(earlierKeyService, account);
        return fail(saved.error());
    }
    // Before the document, so that no vault is ever here without the recovery key it is to show.
    const bool keepsRecoveryKey = keeping == RecoveryKeyKeeping::untilConfirmed;
    if (keepsRecoveryKey) {
        // The raw bytes are kept, not the text; `unconfirmedRecoveryKey` builds the text from them
        // again.
        if (auto kept = keys.vault().save(recoveryKey->rawRepresentation(), unconfirmedRecoveryKeyService, account); !kept) {
            restoreEntry(keys, account, earlier.value());
            if (keptAside) (void)keys.vault().remove(earlierKeyService, account);
            return fail(VaultError(kept.error()));
        }
    }
    // The document is the last write because its presence is what makes the vault exist: until
    // then `summary` reports none and another `create` is not refused with `alreadyExists`.
    if (auto saved = envelopeStore.save(document); !saved) {
        restoreEntry(keys, account, earlier.value());
        if (keptAside) (void)keys.vault().remove(earlierKeyService, account);
        if (keepsRecoveryKey) (void)keys.vault().remove(unconfirmedRecoveryKeyService, account);
        return fail(saved.error());
    }
    return LocalVaultCreation{std::move(document), recoveryKeyText(recoveryKey.value())};
}

// Not to be called before the new envelope is confirmed: afterwards `undoCreation` finds no
// earlier key and removes the key entry instead of putting the old key back.
Result<void, VaultError> releaseEarlierKey(std::string_view ownerUID, VaultMasterKeyStore& keys)
{
    const std::string account = VaultMasterKeyStore::account(ownerUID, VaultMasterKey::currentVersion);
    if (auto removed = keys.vault().remove(earlierKeyService, account); !removed) return fail(VaultError(removed.error()));
    return {};
}

Result<void, VaultError> undoCreation(std::string_view ownerUID, const VaultEnvelopeStore& envelopeStore,
                                      VaultMasterKeyStore& keys)
{
    auto path = envelopeStore.documentURL(ownerUID);
    if (!path) return fail(path.error());
    if (auto removed = PrivateFile::remove(*path); !removed) return fail(VaultError(removed.error()));
    // The version `create` generates its key with, so the name matches the entries that the
    // creation wrote.
    const std::string account = VaultMasterKeyStore::account(ownerUID, VaultMasterKey::currentVersion);
    auto held = keys.vault().data(earlierKeyService, account);
    if (!held) return fail(VaultError(held.error()));
    // A key kept aside means the creation replaced one, which now returns to its entry. Without
    // one the entry holds only the creation's own key and is removed.
    if (held->has_value()) {
        if (auto restored = keys.vault().save(**held, VaultMasterKeyStore::service, account); !restored) {
            return fail(VaultError(restored.error()));
        }
        // Released only after the copy above succeeded, so that the earlier key is in at least one
        // entry at every moment, even if the process ends between the two steps.
        if (auto released = releaseEarlierKey(ownerUID, keys); !released) return released;
    } else if (auto removed = keys.vault().remove(VaultMasterKeyStore::service, account); !removed) {
        return fail(VaultError(removed.error()));
    }
    // Last: the keys come first. The recovery key opened only the vault that is gone.
    return forgetRecoveryKey(ownerUID, keys);
}

Result<bool, VaultError> recoverInterruptedCreation(std::string_view ownerUID,
                                                    const std::optional<LocalVaultEnvelopeDocument>& cloudDocument,
                                                    const VaultEnvelopeStore& envelopeStore, VaultMasterKeyStore& keys)
{
    const std::string account = VaultMasterKeyStore::account(ownerUID, VaultMasterKey::currentVersion);
    auto held = keys.vault().data(earlierKeyService, account);
    if (!held) return fail(VaultError(held.error()));
    // Without a key aside there is no replaced key to settle, and without a cloud envelope nothing
    // to settle it against; both end here before the local document is read.
    if (!held->has_value() || !cloudDocument) return false;
    auto local = envelopeStore.load(ownerUID);
    if (!local) return fail(VaultError(local.error()));
    // `local` holds an optional, so a missing document also counts as different. If the process
    // ended after the new key was written but before the document was, and the cloud holds a
    // vault, the creation is undone and the earlier key comes back.
    if (*local == cloudDocument) {
        if (auto released = releaseEarlierKey(ownerUID, keys); !released) return fail(released.error());
        return false;
    }
    if (auto undone = undoCreation(ownerUID, envelopeStore, keys); !undone) return fail(undone.error());
    return true;
}

Result<std::optional<SecretBytes>, VaultError> unconfirmedRecoveryKey(std::string_view ownerUID,
                                                                      const LocalVaultEnvelopeDocument& document,
                                                                      VaultMasterKeyStore& keys)
{
    // Uses the version named by the document's recovery envelope, so that an entry belonging to
    // another key version is neither read nor removed.
    const std::string account = VaultMasterKeyStore::account(ownerUID, document.recoveryEnvelope.masterKeyVersion);
    auto kept = keys.vault().data(unconfirmedRecoveryKeyService, account);
    if (!kept) return fail(VaultError(kept.error()));
    if (!kept->has_value()) return std::optional<SecretBytes>();
    // Shown only if it really opens this vault: a key that opens nothing would leave the user with none.
    if (auto recoveryKey = VaultRecoveryKey::make((**kept).view())) {
        // The envelope is opened only as a test: the master key it yields is dropped, and nothing
        // is stored.
        if (VaultKeyEnvelopeCrypto::openWithRecoveryKey(document.recoveryEnvelope, ownerUID, recoveryKey.value())) {
            return std::optional<SecretBytes>(recoveryKeyText(recoveryKey.value()));
        }
    }
    // Reached both when the kept bytes do not form a recovery key and when that key does not open
    // the envelope.
    if (auto removed = keys.vault().remove(unconfirmedRecoveryKeyService, account); !removed) {
        return fail(VaultError(removed.error()));
    }
    return std::optional<SecretBytes>();
}

// Also the closing step of `undoCreation`, whose result is then the result of this removal.
Result<void, VaultError> forgetRecoveryKey(std::string_view ownerUID, VaultMasterKeyStore& keys)
{
    const std::string account = VaultMasterKeyStore::account(ownerUID, VaultMasterKey::currentVersion);
    if (auto removed = keys.vault().remove(unconfirmedRecoveryKeyService, account); !removed) {
        return fail(VaultError(removed.error()));
    }
    return {};
}

// Touches only the document. A recovery key kept by `create` stays in its entry until
// `forgetRecoveryKey` is called separately.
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

// Works from the document alone, with no key and no passphrase, so it skips the slow derivation.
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

// A wrong passphrase ends at the envelope, before anything is stored. The key is returned only
// once both it and the document are in place, so a caller that gets one can rely on finding it
// here again.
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

// The parameter hides the function of the same name within this body. A malformed text fails in
// the parser, before the envelope is tried, so a typing error in the prefix is reported as
// `invalidRecoveryKey`.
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
