/*
 * Keeps host passwords in the local vault and moves those left in the older keyring over on first
 * read. Writes go to the vault first and are announced to the observers only after it reports
 * success. Reads try the vault, then ask it whether an import is still allowed, and only then
 * touch the keyring. The observer list has its own mutex, while the vault does its own locking.
 * KeychainHostPasswords wraps the same store and turns its errors into text.
 */
#include "Kelvary/Services/Credentials/KeychainStore.h"

#include <vector>

#include "Kelvary/Platform/Threads/SerialWorker.h"

namespace Kelvary {

KeychainStore::KeychainStore(LocalSecretVaultStore& vault, std::shared_ptr<KeychainBackend> legacyKeychain)
    : vault_(vault), legacy_(std::move(legacyKeychain))
{
}

KeychainStore& KeychainStore::shared()
{
    // Allocated and never deleted, so code running on other threads during exit can still use it.
    static KeychainStore* store = new KeychainStore(
        LocalSecretVaultStore::shared(), std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend()));
    return *store;
}

Result<void, SecretStoreError> KeychainStore::save(const SecretBytes& password, const UUID& hostID)
{
    if (auto saved = vault_.save(password, service, hostID.uuidString()); !saved) return saved;
    postPasswordDidChange(hostID);
    return {};
}

Result<std::optional<SecretBytes>, SecretStoreError> KeychainStore::legacyPasswordData(const std::string& account)
{
    KeychainReadResult read = legacy_->copyData(std::string(service), account);
    // A missing item is an ordinary empty result; every other status but success is an error, so a
    // failing keyring is not mistaken for a host without a password.
    if (read.status == KeychainStatus::itemNotFound) return std::optional<SecretBytes>();
    if (read.status != KeychainStatus::success)
        return fail(SecretStoreError(
            KeychainStoreError::operationFailed(read.status, legacy_->message(read.status).value_or(std::string()))));
    if (!read.data) return fail(SecretStoreError(KeychainStoreError::invalidData()));
    return std::optional<SecretBytes>(std::move(read.data));
}

Result<std::optional<SecretBytes>, SecretStoreError> KeychainStore::passwordData(const UUID& hostID)
{
    const std::string account = hostID.uuidString();
    auto stored = vault_.data(service, account);
    if (!stored) return fail(stored.error());
    if (stored->has_value()) return std::move(stored.value());

    // The vault says no once the password has been deleted there; without this question the older
    // keyring item would bring it back.
    auto allowed = vault_.shouldImportLegacy(service, account);
    if (!allowed) return fail(allowed.error());
    if (!*allowed) return std::optional<SecretBytes>();

    auto legacy = legacyPasswordData(account);
    if (!legacy) return fail(legacy.error());
    if (!legacy->has_value()) return std::optional<SecretBytes>();
    // SecretBytes zeroes this working copy on every way out of the import.
    SecretBytes imported = std::move(**legacy);

    // Saved through vault_ and not through save(), so an import is not announced as a change. The
    // copy read back must match before the password is returned; the keyring item itself is left
    // in place.
    if (auto saved = vault_.save(imported, service, account); !saved) return fail(saved.error());
    auto readBack = vault_.data(service, account);
    if (!readBack) return fail(readBack.error());
    if (!readBack->has_value() || !(*readBack)->equals(imported.view()))
        return fail(SecretStoreError(LocalSecretVaultError::verificationFailed));
    return std::optional<SecretBytes>(imported.duplicate());
}

void KeychainStore::passwordData(const UUID& hostID, QObject* context,
                                 std::function<void(Outcome<std::optional<SecretBytes>>)> completion)
{
    // Runs the blocking overload on the worker. The lambda holds a bare this, and a copy of hostID
    // because the caller's reference may be gone by then.
    runThenHandBack(keychainWorker(), context, [this, hostID] { return passwordData(hostID); }, std::move(completion));
}

Result<KeychainStore::DeletionResult, SecretStoreError> KeychainStore::deletePassword(const UUID& hostID)
{
    auto changed = vault_.remove(service, hostID.uuidString());
    if (!changed) return fail(changed.error());
    if (!*changed) return DeletionResult::notFound;
    postPasswordDidChange(hostID);
    return DeletionResult::deleted;
}

Result<void, SecretStoreError> KeychainStore::applyPasswordChanges(const std::vector<PasswordChange>& saves,
                                                                  const std::vector<UUID>& deletions)
{
    std::vector<LocalSecretVaultStore::EntryChange> changes;
    changes.reserve(saves.size());
    for (const PasswordChange& change : saves) changes.push_back({change.hostID.uuidString(), change.password});
    std::vector<std::string> removals;
    removals.reserve(deletions.size());
    for (const UUID& hostID : deletions) removals.push_back(hostID.uuidString());
    // The vault applies deletions after saves, so a host in both lists ends up deleted, and is
    // announced twice.
    if (auto applied = vault_.apply(service, changes, removals); !applied) return applied;
    for (const PasswordChange& change : saves) postPasswordDidChange(change.hostID);
    for (const UUID& hostID : deletions) postPasswordDidChange(hostID);
    return {};
}

bool KeychainStore::containsPassword(const UUID& hostID)
{
    const std::string account = hostID.uuidString();
    if (auto inVault = vault_.contains(service, account); inVault && *inVault) return true;
    // Only a definite no ends the search. If the vault cannot answer either question, the keyring
    // item alone decides.
    if (auto allowed = vault_.shouldImportLegacy(service, account); allowed && !*allowed) return false;
    return legacy_->exists(std::string(service), account) == KeychainStatus::success;
}

KeychainStore::ObserverToken KeychainStore::addPasswordDidChangeObserver(Observer observer)
{
    std::lock_guard guard(observersLock_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void KeychainStore::removePasswordDidChangeObserver(ObserverToken token)
{
    std::lock_guard guard(observersLock_);
    observers_.erase(token);
}

void KeychainStore::postPasswordDidChange(const UUID& hostID)
{
    changes_.fetch_add(1);
    std::vector<Observer> observers;
    {
        std::lock_guard guard(observersLock_);
        // Copied under the lock and called after it is released, so an observer may add or remove
        // observers without deadlock. One removed meanwhile can still get this call.
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(hostID);
}

Result<void, std::string> KeychainHostPasswords::savePassword(const SecretBytes& password, const UUID& hostID)
{
    if (auto saved = store_.save(password, hostID); !saved) return fail(saved.error().description());
    return {};
}

Result<bool, std::string> KeychainHostPasswords::deletePassword(const UUID& hostID)
{
    auto deleted = store_.deletePassword(hostID);
    if (!deleted) return fail(deleted.error().description());
    return *deleted == KeychainStore::DeletionResult::deleted;
}

} // namespace Kelvary
