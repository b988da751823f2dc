#pragma once

// What one activation or adoption keeps while it runs, shared by the files of the two flows: the stores it was
// handed, the account, project and ID token it read once at its start, the master key, the recovery key of a
// vault it created (or the activation before it created), this computer's device identifier, and the baseline
// and host list the password step and the read-back check work from. Nothing of it outlives the run.

#include "Kelvary/Models/Cloud/FirebaseSession.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Setup/UnfinishedActivationMarker.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

#include "Kelvary/Platform/Threads/WorkerAwaiter.h"

#include <QPointer>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

namespace Kelvary {

// The progress lines of the two flows.
namespace UnifiedSyncSetupFlowMessages {
struct Activation {
    static constexpr const char* accepted = "正在建立端對端加密保管庫…";
    static constexpr const char* creating = "正在產生主金鑰與一次性復原金鑰…";
    static constexpr const char* restoring = "正在驗證同步密語並還原主金鑰…";
    static constexpr const char* restoringWithRecoveryKey = "正在驗證復原金鑰並還原主金鑰…";
    static constexpr const char* verifying = "正在驗證既有保管庫與同步密語…";
    static constexpr const char* merging = "正在安全合併主機與群組…";
    static constexpr const char* passwords = "正在端對端加密同步已儲存密碼…";
};
struct Adoption {
    static constexpr const char* applying = "正在備份本機資料並安全套用雲端版本…";
    static constexpr const char* passwords = "正在採用雲端密碼並建立這台電腦的同步基線…";
};
inline constexpr const char* readBack = "正在重新下載驗證完整同步結果…";
} // namespace UnifiedSyncSetupFlowMessages

// Runs `work` on the keychain worker, in order with its other work, for a flow to await on the GUI thread. The
// result comes back behind a pointer: it may hold a key, which cannot be copied, and the awaiter is. Name the
// awaiter: `auto loading = onKeychainWorker(...); auto loaded = co_await loading;`.
template <typename Work>
auto onKeychainWorker(SerialWorker& worker, Work work)
{
    using Value = std::invoke_result_t<Work&>;
    return OnSerialWorker<std::shared_ptr<Value>>(worker, [work = std::move(work)]() mutable {
        return std::make_shared<Value>(work());
    });
}

struct UnifiedSyncSetupStore::FlowStores {
    QPointer<HostStore> hostStore;
    QPointer<SyncSettingsStore> settings;
    QPointer<CloudAccountStore> accountStore;
    QPointer<VaultSetupStore> vaultSetupStore;

    bool present() const { return hostStore && settings && accountStore && vaultSetupStore; }
};

struct UnifiedSyncSetupStore::FlowRun {
    FlowRun(UnifiedSyncSetupStore* owner, FlowStores handed, CancellationToken token)
        : store(owner), stores(std::move(handed)), task(std::move(token))
    {
    }

    QPointer<UnifiedSyncSetupStore> store;
    FlowStores stores;
    CancellationToken task;

    FirebaseAccount account;
    std::string projectID;
    QUrl apiRoot;
    std::string idToken;

    // What the secret the user gave is: the sync passphrase, or the recovery key, which only opens a vault.
    VaultSetupStore::RestoreCredential::Kind secretKind = VaultSetupStore::RestoreCredential::Kind::passphrase;
    std::optional<VaultMasterKey> masterKey;
    std::optional<SecretBytes> recoveryKey;
    UUID deviceID;
    bool deviceKnown = false;
    // Another computer's first upload of the vault was unfinished when this run finished its own.
    bool otherFirstUploadUnfinished = false;
    // The vault as this run last listed it: the server's date of the listing and each device's last write, which
    // tell whether another computer's unfinished first upload is abandoned.
    std::optional<Date> listedServerDate;
    std::map<std::string, Date> lastWritesByDevice;
    // What the read-back must find: the baseline just made, over these hosts (whose passwords are synchronised).
    MetadataSyncBaseline baseline;
    std::vector<HostProfile> hosts;

    FirestoreVaultBackend vaultBackend() const { return {projectID, &store->session(), apiRoot}; }
    FirestoreMetadataBackend metadataBackend() const { return {projectID, &store->session(), apiRoot}; }
    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{store->syncFolder()}; }
    MetadataSyncBaselineStore baselines() const { return MetadataSyncBaselineStore{store->syncFolder()}; }
    UnfinishedActivationMarker unfinished() const { return UnfinishedActivationMarker{store->syncFolder()}; }
};

} // namespace Kelvary
