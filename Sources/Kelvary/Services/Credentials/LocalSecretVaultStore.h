#pragma once

// The one place where the application keeps secrets on this computer: every secret is a byte string filed
// under (service, account), and all of them live in one file, "Secret Vault/vault-v1.json", sealed with
// AES-256-GCM under a key derived from a 32-byte root key. Only the root key lives in the system keyring.
// The vault also remembers deleted entries, so that an older keyring item is imported at most once and a
// deleted secret never comes back. Thread-safe: one recursive lock serialises every operation. Waiting on
// the keyring's unlock prompt (off the GUI thread only) happens before that lock is taken.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"

namespace Kelvary {

class LocalSecretVaultStore {
public:
    static constexpr std::string_view defaultRootKeyService = "tw.local.Kelvary.local-secret-vault-root";
    static constexpr std::string_view rootKeyAccount = "vault-v1";
    static constexpr std::string_view fileName = "vault-v1.json";
    static constexpr std::size_t rootKeyLength = 32;
    // Fixed, versioned labels: the first is both the HKDF info and the AES-GCM associated data.
    static constexpr std::string_view aad = "Corvane-local-vault-aad-v1";
    static constexpr std::string_view hkdfSalt = "Corvane-local-vault-kdf-salt-v1";
    static_assert(aad.size() == 26 && hkdfSalt.size() == 31);

    struct Payload {
        int schemaVersion = 1;
        std::map<std::string, SecretBytes> entries;
        std::set<std::string> suppressedLegacyEntries;
    };

    struct Configuration {
        std::shared_ptr<KeychainBackend> keychain;
        // The "Secret Vault" folder.
        std::string folder;
        // The configured root-key service, read again for every query; nothing or blank means the default.
        std::function<std::optional<std::string>()> configuredRootKeyService;
    };

    explicit LocalSecretVaultStore(Configuration configuration);
    LocalSecretVaultStore(const LocalSecretVaultStore&) = delete;
    LocalSecretVaultStore& operator=(const LocalSecretVaultStore&) = delete;

    // The process-wide vault under the application-support root and the session's Secret Service.
    static LocalSecretVaultStore& shared();

    template <typename T>
    using Outcome = Result<T, SecretStoreError>;

    // Stores the secret, replacing an earlier one, and clears the entry's suppression mark; returns only after
    // the stored value has been read back and found equal.
    Outcome<void> save(const SecretBytes& secret, std::string_view service, std::string_view account);
    Outcome<std::optional<SecretBytes>> data(std::string_view service, std::string_view account);
    Outcome<bool> contains(std::string_view service, std::string_view account);
    // Removes the entry and marks it suppressed; true when the vault changed, false when nothing was written.
    Outcome<bool> remove(std::string_view service, std::string_view account);
    // True exactly when there is no entry for the pair and the pair is not suppressed.
    Outcome<bool> shouldImportLegacy(std::string_view service, std::string_view account);

    // Several entries of one service read under one load of the vault, in the order asked: each entry's
    // secret, or none and whether the entry carries the removal mark (it was deleted on this computer).
    struct EntryLookup {
        std::optional<SecretBytes> secret;
        bool removed = false;
    };
    Outcome<std::vector<EntryLookup>> lookUp(std::string_view service, const std::vector<std::string>& accounts);
    // Saves and removes several entries of one service in a single write, verified by one read-back as `save`
    // and `remove` verify theirs. An account named in both lists ends removed. Nothing is written for no changes.
    struct EntryChange {
        std::string account;
        const SecretBytes* secret = nullptr;
    };
    Outcome<void> apply(std::string_view service, const std::vector<EntryChange>& saves,
                        const std::vector<std::string>& removals);
    // Obtains the root key (creating it and an empty vault when neither exists); a failure is only logged.
    void warmUp();
    // The same on the keychain worker, so that the GUI thread keeps turning while the keyring waits for its
    // unlock prompt; the outcome comes back queued on the GUI thread unless `context` is gone by then. The
    // vault must outlive the call.
    void warmUp(QObject* context, std::function<void(Outcome<void>)> completion);

    std::string fileURL() const;
    std::string rootKeyService() const;

    // Base64 of SHA-256(service, U+0000, account); invalidIdentifier when either is empty.
    static Result<std::string, LocalSecretVaultError> entryKey(std::string_view service, std::string_view account);

private:
    Outcome<void> warmUpOutcome();
    Outcome<void> unlockRootKeyOutsideLock();
    void cacheRootKey(const SecretBytes& key);
    Outcome<SecretBytes> rootKeyLocked();
    Outcome<SecretBytes> rootKeyLockedAfterConcurrentCreation();
    Outcome<Payload> loadPayloadLocked();
    Outcome<void> savePayloadLocked(const Payload& payload, const SecretBytes* rootKey);
    Outcome<void> prepareDirectory();

    Configuration configuration_;
    std::recursive_mutex lock_;
    std::optional<SecretBytes> cachedRootKey_;
    // Read without the lock: once the key is cached, no operation needs the keyring again.
    std::atomic<bool> rootKeyCached_ = false;
};

// The text a service name from the configuration stands for: trimmed, or the default when blank.
std::string localSecretVaultRootKeyService(const std::optional<std::string>& configured);

} // namespace Kelvary
