#pragma once

// The life cycle of an account's vault on this computer: creating it (a new master key, a new recovery key,
// both envelopes, the document, and the recovery-key text handed out once), recording that the user kept
// the recovery key, summarising it, and restoring the master key from a document with the passphrase or the
// recovery-key text. The key is always written before the document, and a failed document write puts the
// key entry back as it was, so no operation leaves a document without its key or loses a key that was there.
// A key that a creation replaces (an earlier vault's, which may still open records in the cloud) is first kept
// aside in an entry of its own, which outlives a crash: it goes only once the new envelope is confirmed in the
// cloud (`releaseEarlierKey`), and comes back when the creation is undone (`undoCreation`), also when a later
// activation finds that the creation, cut off by a failure or a crash, lost the cloud to another vault
// (`recoverInterruptedCreation`).
// A creation asked to keep the recovery key does so in an entry beside the key's own until the user confirms they
// saved it (`forgetRecoveryKey`): the run that creates a vault may end, crashed or killed, after the vault is in
// the cloud and before the key was ever shown, and a later run must still be able to show it. The entry is
// protected as the master key is and goes with the creation when it is undone.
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
    // "CORVANE-R1-" and 43 URL-safe Base64 characters: shown to the user once, written nowhere in the clear.
    SecretBytes recoveryKey;
};

namespace VaultSetupService {

inline constexpr std::string_view recoveryKeyPrefix = "CORVANE-R1-";
// User-perceived characters (grapheme clusters).
inline constexpr std::size_t minimumPassphraseCharacters = 12;

using Clock = std::function<Date()>;

// Where a creation keeps the key it replaced, under the same account name as the key's own entry.
inline constexpr std::string_view earlierKeyService = "tw.local.Kelvary.sync-master-key.earlier";
// Where a creation keeps the new vault's recovery key (its 32 bytes) until the user confirms they saved it, under
// the same account name as the key's own entry.
inline constexpr std::string_view unconfirmedRecoveryKeyService = "tw.local.Kelvary.sync-recovery-key";

enum class RecoveryKeyKeeping {
    // Handed out only.
    notKept,
    // Also kept until `forgetRecoveryKey`.
    untilConfirmed,
};

// `invalidOwner`, then `alreadyExists` when the account has a document here (whatever the passphrase), then
// `invalidPassphrase` for fewer than 12 characters.
Result<LocalVaultCreation, VaultError> create(std::string_view ownerUID, const SecretBytes& passphrase,
                                              const VaultEnvelopeStore& envelopeStore,
                                              VaultMasterKeyStore& keys = VaultMasterKeyStore::shared(),
                                              const Clock& now = Date::now,
                                              RecoveryKeyKeeping keeping = RecoveryKeyKeeping::notKept);

// The new envelope is in the cloud: the key the creation replaced is no longer kept.
Result<void, VaultError> releaseEarlierKey(std::string_view ownerUID, VaultMasterKeyStore& keys);

// Undoes a creation whose envelope never reached the cloud: the local document goes, the key entry is put back
// as the creation found it (the key kept aside, or no entry), and a recovery key kept for it goes too.
Result<void, VaultError> undoCreation(std::string_view ownerUID, const VaultEnvelopeStore& envelopeStore,
                                      VaultMasterKeyStore& keys);

// Settles a creation over an earlier key whose envelope was never confirmed (the upload failed, or the computer
// went down in between) against the envelope the cloud holds now: with none, the creation stays as it is, to be
// verified and uploaded; with its own, the earlier key goes; with another, the creation is undone, so the earlier
// key is the account's again. True when it was undone.
Result<bool, VaultError> recoverInterruptedCreation(std::string_view ownerUID,
                                                    const std::optional<LocalVaultEnvelopeDocument>& cloudDocument,
                                                    const VaultEnvelopeStore& envelopeStore, VaultMasterKeyStore& keys);

// The recovery-key text kept for the vault of `document`, when the entry opens that document's recovery envelope;
// none when nothing is kept. An entry that opens nothing there belongs to no vault of the account any more and
// is removed.
Result<std::optional<SecretBytes>, VaultError> unconfirmedRecoveryKey(std::string_view ownerUID,
                                                                      const LocalVaultEnvelopeDocument& document,
                                                                      VaultMasterKeyStore& keys);
// The user has saved the recovery key: it is kept no longer. Nothing kept is no failure.
Result<void, VaultError> forgetRecoveryKey(std::string_view ownerUID, VaultMasterKeyStore& keys);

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
