#pragma once

// The store behind the settings window's manual host-and-group sync panel. It loads a verified preview (and,
// with a baseline, the three-way plan) and remembers exactly what that preview was computed from; every
// action then starts from that snapshot and refuses when this computer, its baseline or the cloud moved since:
// filling an empty cloud, preparing the restore onto an empty computer, anchoring a first baseline on the
// cloud, uploading local changes and preparing and committing a verified download. The host store's own step
// between preparing and committing a download belongs to the caller.
//
// A QObject of the GUI thread; every published value signals only when it really changed. `reset()` cancels
// the running tasks and starts a new generation: a run of an older generation publishes nothing, and the two
// awaited actions end with `planOutdated` when the store was reset while they waited. A manual upload writes
// its records a commit at a time and registers each commit's records in the baseline before the next one.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualDownloadResult.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualSyncPlan.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPanelState.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPanelFailure.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"

#include <QObject>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

class VaultMasterKeyStore;

class MetadataSyncPreviewStore : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // A new client of the account's cloud project for each cloud call; by default the shared HTTP client
        // and the document database's public REST root.
        std::function<FirestoreMetadataBackend(const std::string& projectID)> backend;
        // The process-wide key store when absent.
        VaultMasterKeyStore* keys = nullptr;
        // "<application-support root>/Sync" and its "device-id" when empty.
        std::string syncDirectory;
        std::string deviceIdentityFile;
        std::function<Date()> now;
    };

    explicit MetadataSyncPreviewStore(QObject* parent = nullptr);
    explicit MetadataSyncPreviewStore(Dependencies dependencies, QObject* parent = nullptr);

    const MetadataSyncPreviewState& state() const { return state_; }
    const MetadataSyncInitializationState& initializationState() const { return initializationState_; }
    const MetadataSyncBaselineState& baselineState() const { return baselineState_; }
    const std::optional<MetadataManualSyncPlan>& manualPlan() const { return manualPlan_; }
    const MetadataManualSyncExecutionState& manualSyncState() const { return manualSyncState_; }
    const MetadataManualDownloadState& manualDownloadState() const { return manualDownloadState_; }

    bool isLoadingPreview() const { return previewTask_.has_value(); }
    bool isInitializing() const { return initializationTask_.has_value(); }
    bool isSyncingLocalChanges() const { return manualSyncTask_.has_value(); }

    // The first preview of an account, and every refresh: the master key, the baseline and one cloud listing;
    // with a baseline the three-way plan and its preview, without one the two-way preview. A host store that
    // refuses writes (`inventoryWriteRefusal`) makes it fail with that text. Ignored while a preview loads.
    void loadPreview(std::string projectID, std::string ownerUID, std::string idToken, std::vector<HostGroup> currentGroups,
                     std::vector<HostProfile> currentHosts, std::optional<std::string> inventoryWriteRefusal = std::nullopt);

    // Creates every local group and host in a cloud the preview showed empty, then reads it back.
    void initializeEmptyCloud(std::string projectID, std::string ownerUID, std::string idToken,
                              std::vector<HostGroup> currentGroups, std::vector<HostProfile> currentHosts);
    // The cloud's whole inventory and a new baseline for a computer without hosts and groups; publishes nothing.
    QCoro::Task<Result<MetadataManualDownloadResult, MetadataSyncPanelFailure>> verifiedEmptyLocalRestore(
        std::string projectID, std::string ownerUID, std::string idToken, std::vector<HostGroup> currentGroups,
        std::vector<HostProfile> currentHosts);
    // A baseline built from the cloud's content where both sides hold the same identifiers.
    bool canEstablishRemoteAnchorBaseline() const;
    Result<MetadataSyncBaselineSummary, MetadataSyncPanelFailure> establishRemoteAnchorBaseline(
        const std::string& ownerUID, const std::vector<HostGroup>& currentGroups, const std::vector<HostProfile>& currentHosts);

    // Uploads the plan's creations and updates and registers its repairs, in the work list's order, a commit
    // at a time; progress moves on after each commit.
    void syncLocalChanges(std::string projectID, std::string ownerUID, std::string idToken,
                          std::vector<HostGroup> currentGroups, std::vector<HostProfile> currentHosts);

    // The merged inventory and baseline of a plan whose only work is downloads; writes nothing.
    QCoro::Task<Result<MetadataManualDownloadResult, MetadataSyncPanelFailure>> verifiedRemoteMerge(
        std::string projectID, std::string ownerUID, std::string idToken, std::vector<HostGroup> currentGroups,
        std::vector<HostProfile> currentHosts);
    // After the host store adopted the result: checks it holds exactly the merged inventory, saves the baseline.
    Result<void, MetadataSyncPanelFailure> commitRemoteMerge(const MetadataManualDownloadResult& result,
                                                             const std::string& ownerUID,
                                                             const std::vector<HostGroup>& currentGroups,
                                                             const std::vector<HostProfile>& currentHosts);

    void reset();

signals:
    void stateChanged();
    void initializationStateChanged();
    void baselineStateChanged();
    void manualPlanChanged();
    void manualSyncStateChanged();
    void manualDownloadStateChanged();
    // The baseline file, or its journal, was written by an action of the panel.
    void baselineSaved();

private:
    struct PreviewContext {
        std::string ownerUID;
        std::vector<HostGroup> groups;
        std::vector<HostProfile> hosts;
        // In identifier order.
        std::vector<EncryptedSyncRecord> remoteRecords;
        std::optional<MetadataSyncBaseline> baseline;
    };

    struct CloudCall {
        std::string projectID;
        std::string ownerUID;
        std::string idToken;
        std::vector<HostGroup> groups;
        std::vector<HostProfile> hosts;
    };

    struct UploadRun;
    struct UploadStep;

    using KeyOutcome = Result<VaultMasterKey, MetadataSyncPanelFailure>;

    QCoro::Task<void> runPreview(CloudCall call, std::uint64_t generation, CancellationToken cancellation);
    QCoro::Task<void> runInitialization(CloudCall call, std::uint64_t generation, CancellationToken cancellation);
    QCoro::Task<void> runManualUpload(CloudCall call, MetadataManualSyncPlan plan, PreviewContext context,
                                      std::uint64_t generation, CancellationToken cancellation);
    // The steps of one upload run touch the store only through the run's guarded pointer to it.
    static QCoro::Task<Result<void, MetadataSyncPanelFailure>> uploadItems(UploadRun& run);
    // The work list's items [first, last) in one commit, then their registration.
    static QCoro::Task<Result<void, MetadataSyncPanelFailure>> uploadSlice(UploadRun& run, std::size_t first,
                                                                          std::size_t last);
    static Result<UploadStep, MetadataSyncPanelFailure> prepareUploadStep(const UploadRun& run,
                                                                         const MetadataManualSyncItem& item);
    // The baseline entry of a record the cloud holds for `item`, once it is shown to be this computer's value.
    static Result<MetadataSyncBaselineEntry, MetadataSyncPanelFailure> verifiedEntry(const UploadRun& run,
                                                                                  const MetadataManualSyncItem& item,
                                                                                  const EncryptedSyncRecord& record,
                                                                                  const std::string& localDigest);
    static QCoro::Task<Result<void, MetadataSyncPanelFailure>> verifyUpload(UploadRun& run);

    // The account's key of version 1 on the keyring's worker, or `missingMasterKey`.
    QCoro::Task<KeyOutcome> loadMasterKey(std::string ownerUID) const;
    KeyOutcome loadMasterKeyNow(const std::string& ownerUID) const;
    FirestoreMetadataBackend backend(const std::string& projectID) const;
    MetadataSyncBaselineStore baselineStore() const;
    SyncDeviceIdentityStore deviceIdentity() const;
    Date now() const;
    bool isCurrent(std::uint64_t generation) const { return generation == generation_; }
    bool contextMatches(const std::string& ownerUID, const std::vector<HostGroup>& groups,
                        const std::vector<HostProfile>& hosts) const;
    // Runs `start` on a later turn of the event loop, unless the store is gone by then.
    void startLater(std::function<void(MetadataSyncPreviewStore&)> start);

    void setState(MetadataSyncPreviewState state);
    void setInitializationState(MetadataSyncInitializationState state);
    void setBaselineState(MetadataSyncBaselineState state);
    void setManualPlan(std::optional<MetadataManualSyncPlan> plan);
    void setManualSyncState(MetadataManualSyncExecutionState state);
    void setManualDownloadState(MetadataManualDownloadState state);

    Dependencies dependencies_;
    MetadataSyncPreviewState state_;
    MetadataSyncInitializationState initializationState_;
    MetadataSyncBaselineState baselineState_;
    std::optional<MetadataManualSyncPlan> manualPlan_;
    MetadataManualSyncExecutionState manualSyncState_;
    MetadataManualDownloadState manualDownloadState_;
    std::optional<CancellationToken> previewTask_;
    std::optional<CancellationToken> initializationTask_;
    std::optional<CancellationToken> manualSyncTask_;
    std::optional<PreviewContext> previewContext_;
    std::uint64_t generation_ = 0;
};

// Records in identifier order: ascending by the upper-case text of `id`, stable.
std::vector<EncryptedSyncRecord> metadataRecordsInIdentifierOrder(std::vector<EncryptedSyncRecord> records);

} // namespace Kelvary
