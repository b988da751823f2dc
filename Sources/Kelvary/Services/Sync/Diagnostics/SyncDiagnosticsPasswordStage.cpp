// The self-test's password stage: this computer's saved host passwords against the cloud's live password
// records, and the password baseline. The vault reads and the comparison run together on the keychain worker
// (a locked keyring asks for its unlock there); every decrypted and every local password is compared in
// constant time and wiped before the next one is read, on the failure path too. Only counts come back.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

#include <set>

#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

namespace Kelvary {

namespace {

constexpr const char* passwordID = "password-sync";
constexpr const char* passwordTitle = "密碼同步";

struct PasswordComparison {
    // Hosts of this computer with a saved password, and hosts the cloud holds a password for.
    std::set<UUID> local;
    std::set<UUID> remote;
    // Cloud passwords this computer lacks or holds otherwise.
    std::size_t mismatches = 0;
    // The description of the first decryption or read error.
    std::optional<std::string> failure;
};

struct PasswordComparisonInput {
    LocalSecretVaultStore& vault;
    std::vector<UUID> passwordHosts;
    std::vector<const EncryptedSyncRecord*> remoteRecords;
    const std::string& ownerUID;
    const VaultMasterKey& masterKey;
};

// On the keychain worker.
PasswordComparison comparePasswords(const PasswordComparisonInput& input)
{
    PasswordComparison result;
    for (const UUID& hostID : input.passwordHosts) {
        // A lookup that fails counts as no saved password.
        auto saved = input.vault.contains(KeychainStore::service, hostID.uuidString());
        if (saved.ok() && *saved) result.local.insert(hostID);
    }
    for (const EncryptedSyncRecord* record : input.remoteRecords) {
        auto opened = PasswordSyncCodec::decrypt(*record, input.ownerUID, input.masterKey);
        if (!opened) {
            result.failure = opened.error().localizedDescription();
            return result;
        }
        result.remote.insert(opened->hostID);
        auto local = input.vault.data(KeychainStore::service, opened->hostID.uuidString());
        if (!local) {
            opened->passwordData.clear();
            result.failure = local.error().description();
            return result;
        }
        const bool same = local->has_value() && (*local)->equals(opened->passwordData.view());
        opened->passwordData.clear();
        if (local->has_value()) (*local)->clear();
        if (!same) ++result.mismatches;
    }
    return result;
}

} // namespace

QCoro::Task<SyncDiagnosticsRun::Next> SyncDiagnosticsRun::checkPasswordSync()
{
    if (!canContinue()) co_return Next::abandon;
    stage("正在檢查密碼同步狀態…");

    PasswordComparisonInput input{dependencies_.keys->vault(), {}, {}, ownerUID_, *masterKey_};
    for (const HostProfile& host : stores_.hosts->hosts()) {
        if (host.authenticationMethod == AuthenticationMethod::password) input.passwordHosts.push_back(host.id);
    }
    for (const EncryptedSyncRecord& record : passwordRecords_) {
        if (!record.deleted) input.remoteRecords.push_back(&record);
    }
    OnSerialWorker<PasswordComparison> comparing(*dependencies_.keychainWorker, [&input] { return comparePasswords(input); });
    const PasswordComparison compared = co_await comparing;
    if (!canContinue()) co_return Next::abandon;
    if (compared.failure) {
        appendFailure(passwordID, passwordTitle, *compared.failure);
        co_return Next::proceed;
    }

    const PasswordSyncBaselineStore baselines{dependencies_.syncDirectory};
    auto baseline = baselines.load(ownerUID_);
    if (!baseline) {
        appendFailure(passwordID, passwordTitle, baseline.error().localizedDescription());
        co_return Next::proceed;
    }
    if (!baseline->has_value() && !(compared.local.empty() && compared.remote.empty())) {
        append(passwordID, passwordTitle, SyncDiagnosticLevel::failed, "找不到這台電腦的密碼同步基線。");
        co_return Next::proceed;
    }
    if (compared.local == compared.remote && compared.mismatches == 0) {
        append(passwordID, passwordTitle, SyncDiagnosticLevel::passed,
               "已驗證 " + std::to_string(compared.local.size()) + " 組系統金鑰圈密碼與雲端加密紀錄一致。");
        co_return Next::proceed;
    }
    append(passwordID, passwordTitle, SyncDiagnosticLevel::warning, "系統金鑰圈與雲端密碼尚未完全一致，下一次同步會重新整理。");
    co_return Next::proceed;
}

} // namespace Kelvary
