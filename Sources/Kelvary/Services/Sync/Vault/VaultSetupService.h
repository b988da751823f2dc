#pragma once

// The life cycle of an account's vault on this computer: creating it (a new master key, a new recovery key,
// both envelopes, the document, and the recovery-key text handed out once), recording that the user kept
// the recovery key, summarising it, and restoring the master key from a document with the passphrase or the
// recovery-key text. The key is always written before the document, and a failed document write puts the
// key entry back as it was, so no operation leaves a document without its key or loses a key that was there.
// Synchronous and slow (Argon2id over 64 MiB): callers run it off the GUI thread, one operation per account
// at a time.

#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecoveryKey.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace Kelvary {

struct LocalVaultCreation {
    LocalVaultEnvelopeDocument document;
    // "CORVANE-R1-" and 43 URL-safe Base64 characters: shown to the user once, never written anywhere.
    SecretBytes recoveryKey;
};

namespace VaultSetupService {

inline constexpr std::string_view recoveryKeyPrefix = "CORVANE-R1-";
// User-perceived characters (grapheme clusters).
inline constexpr std::size_t minimumPassphraseCharacters = 12;

using Clock = std::function<Date()>;

// `invalidOwner`, then `alreadyExists` when the account has a document here (whatever the passphrase), then
// `invalidPassphrase` for fewer than 12 characters.
Result<LocalVaultCreation, VaultError> create(std::string_view ownerUID, const SecretBytes& passphrase,
                                              const VaultEnvelopeStore& envelopeStore,
                                              VaultMasterKeyStore& keys = VaultMasterKeyStore::shared(),
                                              const Clock& now = Date::now);

// Sets (or moves) the confirmation time and saves the document; `notFound` without a document.
Result<LocalVaultEnvelopeDocument, VaultError> confirmRecoveryKey(std::string_view ownerUID,
                                                                  const VaultEnvelopeStore& envelopeStore,
                                                                  const Clock& now = Date::now);

// None when the account has no document here.
Result<std::optional<LocalVaultSummary>, VaultError> summary(std::string_view ownerUID,
                                                             const VaultEnvelopeStore& envelopeStore);

// Unwraps the key from a document (local or from the cloud), stores it unless this computer already holds
// it, and saves the document. `ownerMismatch` when this computer holds another key for the account.
Result<VaultMasterKey, VaultError> restoreWithPassphrase(const LocalVaultEnvelopeDocument& document,
                                                         std::string_view ownerUID, const SecretBytes& passphrase,
                                                         const VaultEnvelopeStore& envelopeStore,
                                                         VaultMasterKeyStore& keys = VaultMasterKeyStore::shared());
// The text exactly as given: the upper-case prefix, then URL-safe or standard Base64 with or without padding.
Result<VaultMasterKey, VaultError> restoreWithRecoveryKey(const LocalVaultEnvelopeDocument& document,
                                                          std::string_view ownerUID, const SecretBytes& recoveryKeyText,
                                                          const VaultEnvelopeStore& envelopeStore,
                                                          VaultMasterKeyStore& keys = VaultMasterKeyStore::shared());

// The recovery-key text of a key and back; `invalidRecoveryKey` for a text that is not one.
SecretBytes recoveryKeyText(const VaultRecoveryKey& recoveryKey);
Result<VaultRecoveryKey, VaultCryptoError> parseRecoveryKeyText(const SecretBytes& text);

// At least 12 user-perceived characters.
bool isAcceptablePassphrase(const SecretBytes& passphrase);

} // namespace VaultSetupService

} // namespace Kelvary
