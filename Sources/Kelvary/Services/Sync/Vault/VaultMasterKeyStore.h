#pragma once

// This computer's copy of each account's vault master key: one entry of the local secret vault per account
// and key version (service "tw.local.Kelvary.sync-master-key", account "<owner>:<version>"), holding exactly
// the key's 32 bytes. A key that an earlier scheme left as a plain keyring item with the same service and
// account is imported once; an item that holds no valid key is never copied, and its entry is suppressed so
// that it is not looked up again. Reading may wait on the keyring's unlock prompt: the GUI thread uses the
// asynchronous `load`.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

namespace Kelvary {

class VaultMasterKeyStore {
public:
    static constexpr std::string_view service = "tw.local.Kelvary.sync-master-key";

    using LoadOutcome = Result<std::optional<VaultMasterKey>, VaultError>;

    // `legacyKeychain` is where the earlier scheme kept master keys; it is only ever read.
    VaultMasterKeyStore(LocalSecretVaultStore& vault, std::shared_ptr<KeychainBackend> legacyKeychain);
    VaultMasterKeyStore(const VaultMasterKeyStore&) = delete;
    VaultMasterKeyStore& operator=(const VaultMasterKeyStore&) = delete;

    // Over the process-wide vault and the session's Secret Service.
    static VaultMasterKeyStore& shared();

    // The owner exactly as given (not trimmed, not folded), a colon, the version in decimal.
    static std::string account(std::string_view ownerUID, std::uint32_t version);

    // The key, or none when this computer has none for the account and version. A stored entry that is no
    // valid key, or a legacy item of the wrong length, is `invalidMasterKey`.
    LoadOutcome load(std::string_view ownerUID, std::uint32_t version);
    // The same read on the keychain worker; the outcome comes back queued on the GUI thread unless `context`
    // is gone by then. The store must outlive the call.
    void load(std::string ownerUID, std::uint32_t version, QObject* context, std::function<void(LoadOutcome)> completion);

    // Replaces the entry of the key's own version; `invalidOwner` for an empty owner, nothing written then.
    Result<void, VaultError> save(const VaultMasterKey& key, std::string_view ownerUID);

    // The vault the entries live in, for the setup service's roll-back of an entry it wrote.
    LocalSecretVaultStore& vault() { return vault_; }

private:
    Result<std::optional<SecretBytes>, VaultError> legacyMasterKeyData(const std::string& accountName);

    LocalSecretVaultStore& vault_;
    std::shared_ptr<KeychainBackend> legacy_;
};

} // namespace Kelvary
