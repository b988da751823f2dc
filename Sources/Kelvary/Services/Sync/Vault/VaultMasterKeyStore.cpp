/*
 * Stores master keys in the local secret vault, one entry per owner and key version, and brings
 * keys over from the older keychain on demand. A load asks the vault first; only when it has no
 * entry and permits an import is the keychain read, and the key found there is validated, saved to
 * the vault and returned. The overload with a completion runs the same load on the keychain
 * worker.
 */
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

#include "Kelvary/Platform/Threads/SerialWorker.h"

namespace Kelvary {

VaultMasterKeyStore::VaultMasterKeyStore(LocalSecretVaultStore& vault, std::shared_ptr<KeychainBackend> legacyKeychain)
    : vault_(vault), legacy_(std::move(legacyKeychain))
{
}

VaultMasterKeyStore& VaultMasterKeyStore::shared()
{
    // Never destroyed, so work still queued while static objects go can keep using it.
    static VaultMasterKeyStore* store = new VaultMasterKeyStore(
        LocalSecretVaultStore::shared(), std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend()));
    return *store;
}

// Owner "u1" and version 2 give "u1:2". The version follows the last colon, so an owner containing
// colons stays unambiguous.
std::string VaultMasterKeyStore::account(std::string_view ownerUID, std::uint32_t version)
{
    return std::string(ownerUID) + ":" + std::to_string(version);
}

// A missing item is an empty result, not an error, while success without data is an error. A
// status without a message is reported with empty text.
Result<std::optional<SecretBytes>, VaultError> VaultMasterKeyStore::legacyMasterKeyData(const std::string& accountName)
{
    KeychainReadResult read = legacy_->copyData(std::string(service), accountName);
    if (read.status == KeychainStatus::itemNotFound) return std::optional<SecretBytes>();
    if (read.status != KeychainStatus::success) {
        return fail(VaultError(SecretStoreError(
            KeychainStoreError::operationFailed(read.status, legacy_->message(read.status).value_or(std::string())))));
    }
    if (!read.data) return fail(VaultError(SecretStoreError(KeychainStoreError::invalidData())));
    return std::optional<SecretBytes>(std::move(read.data));
}

VaultMasterKeyStore::LoadOutcome VaultMasterKeyStore::load(std::string_view ownerUID, std::uint32_t version)
{
    const std::string accountName = account(ownerUID, version);
    auto stored = vault_.data(service, accountName);
    if (!stored) return fail(VaultError(stored.error()));
    if (stored->has_value()) {
        // Only the raw key bytes are stored; the version comes from the caller, who also chose the
        // entry by it.
        auto key = VaultMasterKey::make((*stored)->view(), version);
        if (!key) return fail(VaultError(key.error()));
        return std::optional<VaultMasterKey>(std::move(key.value()));
    }

    auto allowed = vault_.shouldImportLegacy(service, accountName);
    if (!allowed) return fail(VaultError(allowed.error()));
    // Not permitted means the same to the caller as no key, and the keychain is left unread.
    if (!*allowed) return std::optional<VaultMasterKey>();

    auto legacy = legacyMasterKeyData(accountName);
    if (!legacy) return fail(legacy.error());
    if (!legacy->has_value()) return std::optional<VaultMasterKey>();
    // SecretBytes zeroes this working copy on every way out of the import.
    const SecretBytes imported = std::move(**legacy);

    // Checked before anything is stored: a damaged item copied into the vault would fail every later load,
    // and every restore with it. Suppressing the entry instead makes later loads find none.
    auto key = VaultMasterKey::make(imported.view(), version);
    if (!key) {
        // Only a wrong length suppresses the entry; after any other refusal a later load may try
        // again. The outcome of the removal is dropped so that the caller gets the key's own
        // error.
        if (imported.size() != VaultMasterKey::length) (void)vault_.remove(service, accountName);
        return fail(VaultError(key.error()));
    }
    // A failed save fails the load even though the key is good, so an imported key is returned
    // only once the vault holds it. The keychain item is not deleted here.
    if (auto saved = vault_.save(imported, service, accountName); !saved) return fail(VaultError(saved.error()));
    return std::optional<VaultMasterKey>(std::move(key.value()));
}

void VaultMasterKeyStore::load(std::string ownerUID, std::uint32_t version, QObject* context,
                               std::function<void(LoadOutcome)> completion)
{
    // The lambda owns its copy of the owner, since a view could dangle by the time the worker
    // runs. It also holds a plain pointer to this store, which must outlive the work.
    runThenHandBack(keychainWorker(), context, [this, ownerUID = std::move(ownerUID), version] { return load(ownerUID, version); },
                    std::move(completion));
}

Result<void, VaultError> VaultMasterKeyStore::save(const VaultMasterKey& key, std::string_view ownerUID)
{
    if (ownerUID.empty()) return fail(VaultError(VaultCryptoError::Kind::invalidOwner));
    // The version is taken from the key, so saving a new version leaves the entries of earlier
    // ones alone.
    if (auto saved = vault_.save(key.rawRepresentation(), service, account(ownerUID, key.version())); !saved) {
        return fail(VaultError(saved.error()));
    }
    return {};
}

} // namespace Kelvary
