#pragma once

// One run of the sync self-test, for the store's own files: the stages in order, what a stage hands to the
// later ones (the account, the token, the local vault document and master key, the cloud listing) and the
// store it publishes to. Every stage reads; none writes anything but the store's rows.
//
// After each wait a stage asks whether its run is still the current one and its stores are still there; if
// not it stops without another word. A stage that reaches a verdict appends its row through the store, which
// drops it when the run has been replaced meanwhile.

#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/Diagnostics/SyncDiagnosticResult.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"

namespace Kelvary {

struct SyncDiagnosticsStores {
    QPointer<HostStore> hosts;
    QPointer<SyncSettingsStore> settings;
    QPointer<CloudAccountStore> account;
    QPointer<AutomaticMetadataSyncStore> automaticSync;
    // How the last connection-log pass ended; optional (without it only the cloud's records are checked).
    QPointer<AutomaticConnectionAuditSyncStore> connectionLogSync;
    bool connectionLogSyncGiven = false;

    bool allPresent() const
    {
        return hosts && settings && account && automaticSync && (!connectionLogSyncGiven || connectionLogSync);
    }
};

class SyncDiagnosticsRun {
public:
    SyncDiagnosticsRun(SyncDiagnosticsStore& store, std::uint64_t number, CancellationToken cancellation,
                       SyncDiagnosticsStores stores, SyncDiagnosticsStore::Dependencies dependencies);

    // The whole run; it ends the run in the store unless the run was replaced meanwhile.
    static QCoro::Task<void> perform(std::unique_ptr<SyncDiagnosticsRun> run);

private:
    // How a stage leaves the run.
    enum class Next {
        // On to the next stage.
        proceed,
        // The run has its verdict; the later stages are not checked.
        finish,
        // The run ends without a verdict: it was replaced, a store went away, or an operation was cancelled.
        abandon,
    };

    Next checkAccount();
    QCoro::Task<Next> checkLoginToken();
    QCoro::Task<Next> checkLocalVault();
    QCoro::Task<Next> checkCloudEnvelope();
    QCoro::Task<Next> checkEncryptedRecords();
    Next checkMetadataBaseline();
    QCoro::Task<Next> checkPasswordSync();
    QCoro::Task<Next> checkConnectionLogs();
    Next checkAutomaticSync();

    // Whether the run may still go on: it is current, nobody cancelled it and its stores are there.
    bool canContinue() const;
    void stage(std::string text);
    void append(std::string id, std::string title, SyncDiagnosticLevel level, std::string detail);
    // Appends a failed row whose detail is the error's public text.
    void appendFailure(std::string id, std::string title, const std::string& description);

    QPointer<SyncDiagnosticsStore> store_;
    std::uint64_t number_;
    CancellationToken cancellation_;
    SyncDiagnosticsStores stores_;
    SyncDiagnosticsStore::Dependencies dependencies_;

    // Handed from stage to stage.
    std::string ownerUID_;
    CloudConfiguration configuration_;
    std::string idToken_;
    LocalVaultEnvelopeDocument localDocument_;
    std::optional<VaultMasterKey> masterKey_;
    std::vector<EncryptedSyncRecord> hostRecords_;
    std::vector<EncryptedSyncRecord> passwordRecords_;
};

} // namespace Kelvary
