#pragma once

// The saved password of each host: one local vault entry per host (service "tw.local.Kelvary.host-password",
// account = the host identifier). A password that an older version left only in a keyring item is imported
// into the vault on its first read, and never again once the password has been deleted. Every save and every
// deletion that changed the vault is announced as "Corvane.PasswordDidChange", synchronously on the thread
// that made the change. Reading may import an older item, which may ask the user to unlock the keyring: the
// GUI thread reads through the asynchronous `passwordData`.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Credentials/HostPasswordStoring.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"

namespace Kelvary {

class KeychainStore {
public:
    static constexpr std::string_view service = "tw.local.Kelvary.host-password";
    static constexpr std::string_view passwordDidChangeNotification = "Corvane.PasswordDidChange";

    enum class DeletionResult { deleted, notFound };

    using Observer = std::function<void(const UUID& hostID)>;
    using ObserverToken = std::uint64_t;

    // `legacyKeychain` is where older versions kept host passwords.
    KeychainStore(LocalSecretVaultStore& vault, std::shared_ptr<KeychainBackend> legacyKeychain);
    KeychainStore(const KeychainStore&) = delete;
    KeychainStore& operator=(const KeychainStore&) = delete;

    // Over the process-wide vault and the session's Secret Service.
    static KeychainStore& shared();

    template <typename T>
    using Outcome = Result<T, SecretStoreError>;

    // A password typed as text is saved as its UTF-8 bytes.
    Outcome<void> save(const SecretBytes& password, const UUID& hostID);
    Outcome<std::optional<SecretBytes>> passwordData(const UUID& hostID);
    // The same read on the keychain worker; the result comes back queued on the GUI thread unless `context`
    // is gone by then. The store must outlive the call.
    void passwordData(const UUID& hostID, QObject* context,
                      std::function<void(Outcome<std::optional<SecretBytes>>)> completion);
    Outcome<DeletionResult> deletePassword(const UUID& hostID);
    // Saves and deletes several hosts' passwords in one vault write, then announces each host whose password
    // was saved or deleted, in that order. On a failure nothing is announced.
    struct PasswordChange {
        UUID hostID;
        const SecretBytes* password = nullptr;
    };
    Outcome<void> applyPasswordChanges(const std::vector<PasswordChange>& saves, const std::vector<UUID>& deletions);
    // Whether a password is in the vault, or in an older keyring item still allowed to be imported. Never
    // fails and never imports.
    bool containsPassword(const UUID& hostID);

    // Observers of "Corvane.PasswordDidChange"; called on the changing thread, outside every lock.
    ObserverToken addPasswordDidChangeObserver(Observer observer);
    void removePasswordDidChangeObserver(ObserverToken token);
    // How many changes have been announced so far: raised before each announcement, on any thread.
    std::uint64_t changeCount() const { return changes_.load(); }

private:
    Outcome<std::optional<SecretBytes>> legacyPasswordData(const std::string& account);
    void postPasswordDidChange(const UUID& hostID);

    LocalSecretVaultStore& vault_;
    std::shared_ptr<KeychainBackend> legacy_;
    std::mutex observersLock_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
    std::atomic<std::uint64_t> changes_{0};
};

// The host store's view of the password store: failures become the text the user is shown.
class KeychainHostPasswords final : public HostPasswordStoring {
public:
    explicit KeychainHostPasswords(KeychainStore& store) : store_(store) {}

    Result<void, std::string> savePassword(const SecretBytes& password, const UUID& hostID) override;
    Result<bool, std::string> deletePassword(const UUID& hostID) override;

private:
    KeychainStore& store_;
};

} // namespace Kelvary
