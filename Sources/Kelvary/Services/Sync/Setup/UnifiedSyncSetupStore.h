#pragma once

// The one store behind the settings sheet that switches end-to-end-encrypted sync on in one verified step. It
// publishes the state the sheet shows, owns the task that works on it and keeps the vault envelope its cloud
// check found. The check reads the signed-in account's envelope document: none means a vault will be created
// (or an existing local one protected), one means the passphrase must open it.
//
// Joining this computer's hosts and groups with the cloud's is a static step of the activation: the first
// merge without a baseline (local-only records created, shared ones equal, the cloud read back), or the
// reconciliation of an existing baseline (one-sided changes taken over or written under the listed update
// time; any conflict refuses before a write). Neither writes a local file; the activation applies and saves.
//
// The activation checks that the cloud vault is still the one the check saw, restores, verifies or creates the
// master key, puts the envelope in the cloud only where none is (a computer that loses that race removes the
// vault it just made), joins the inventories, applies the merge only while the host store still holds what
// was joined, synchronises saved passwords, reads everything back and only then turns the switch on. The
// adoption gives up this computer's hosts and groups for the cloud's once the activation found them
// incompatible, making the baseline before it replaces anything. A vault created by an activation keeps its
// recovery key in the end states of that activation and of the adoption after it, until the user ticks it off
// or the store is reset. The keyring keeps it too, beside the master key, until the user has confirmed they
// saved it: a later run over the same vault (a resumption, or an activation that opens it again) ends with it
// in its state as well, and a start that finds it with the switch on and nothing to resume shows it as the
// completed activation would have (`showUnconfirmedRecoveryKey`).
//
// The computer that brings a vault to the cloud (creating it, or putting up one that only it held) marks the
// vault's first upload unfinished on the vault's change mark before its envelope goes up, and clears that once
// its library is in the cloud and read back; a computer that joins while another computer's first upload is
// unfinished switches sync on with the part there is and says so, and its automatic rounds take in the rest.
// Once the vault is in place, this computer notes that its activation is under way (UnfinishedActivationMarker):
// an activation the application did not see through is resumed at the next start without a question, and the
// store tells how that goes in `resumeNotice`.
//
// A QObject of the GUI thread. Tasks hold the store and the stores they use weakly (a task whose store is
// gone ends without effect); `reset()` cancels a task through its token, and a cancelled task publishes
// nothing, even when its request still completes. Vault and keyring work runs in order on the keychain
// worker; a result that arrives after `reset()` is dropped and wiped. Every assignment to `state` is
// signalled.

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/FirstUploadNotice.h"
#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/Setup/MetadataPreparationResult.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupFailure.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"

namespace Kelvary {

class CloudAccountStore;
class HostStore;
class HTTPClient;
class SerialWorker;
class SyncDiagnosticsJournal;
class SyncSettingsStore;
class VaultMasterKeyStore;
class VaultSetupStore;

enum class UnifiedSyncSetupMode {
    // The cloud holds no vault envelope for the account.
    create,
    // The cloud holds one; the passphrase must open it.
    restore,
};

namespace UnifiedSyncSetupStates {
struct AwaitingPassphrase {
    UnifiedSyncSetupMode mode = UnifiedSyncSetupMode::create;
    friend bool operator==(const AwaitingPassphrase&, const AwaitingPassphrase&) = default;
};
struct Working {
    // The progress line shown to the user.
    std::string message;
    friend bool operator==(const Working&, const Working&) = default;
};
struct Completed {
    // The one-time recovery key of a vault this activation (or the one before this adoption) created, until
    // the user ticks it off.
    std::optional<SecretBytes> recoveryKey = std::nullopt;
    // What the user should know of the library synchronised: that another computer's first upload has not
    // finished, so that part of it is still to come.
    std::optional<std::string> notice = std::nullopt;
    friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
    // The error's description, shown unchanged.
    std::string message;
    // The recovery key of a vault the failed run created and left in place.
    std::optional<SecretBytes> recoveryKey = std::nullopt;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
struct NeedsCloudAdoption {
    // The recovery key of a vault the activation created before it met the incompatible inventory.
    std::optional<SecretBytes> recoveryKey = std::nullopt;
    friend bool operator==(const NeedsCloudAdoption&, const NeedsCloudAdoption&) = default;
};
} // namespace UnifiedSyncSetupStates

using UnifiedSyncSetupState =
    std::variant<UnifiedSyncSetupStates::AwaitingPassphrase, UnifiedSyncSetupStates::Working,
                 UnifiedSyncSetupStates::Completed, UnifiedSyncSetupStates::Failed, UnifiedSyncSetupStates::Idle,
                 UnifiedSyncSetupStates::Checking, UnifiedSyncSetupStates::NeedsCloudAdoption>;

template <typename T>
using UnifiedSyncSetupResult = Result<T, UnifiedSyncSetupFailure>;

// What the store's flows talk to besides the stores they are handed. Each left empty is the application's own;
// tests give theirs. Everything given must outlive the store's tasks.
struct UnifiedSyncSetupDependencies {
    HTTPClient* session = nullptr;
    VaultMasterKeyStore* keys = nullptr;
    SerialWorker* keychainWorker = nullptr;
    // Where the local envelope and both baselines live: the "Sync" folder of the application-support root
    // when empty.
    std::string syncFolder;
    // `AppPaths::syncDeviceIdentityFile()` when empty.
    std::string deviceIdentityFile;
    // The process's saved-password sync when none; given, its baseline folder is the one the adoption
    // writes the empty password baseline to.
    std::optional<PasswordSyncService::Environment> passwordSync;
    SyncDiagnosticsJournal* journal = nullptr;
    std::function<Date()> now;
};

class UnifiedSyncSetupStore : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<Date()>;

    static constexpr const char* otherFirstUploadText = otherComputersFirstUploadText;
    static constexpr const char* resumingText = "上次中斷的首次同步正在自動繼續…";
    static constexpr const char* resumeRetriesText = "上次中斷的首次同步未能完成，將於下次啟動時再試：";
    static constexpr const char* resumeStoppedText = "上次中斷的首次同步未能完成，請重新開啟跨裝置同步：";

    // `session` is the HTTP client of every cloud request; the process's shared one unless given.
    explicit UnifiedSyncSetupStore(HTTPClient* session = nullptr, QObject* parent = nullptr);
    explicit UnifiedSyncSetupStore(UnifiedSyncSetupDependencies dependencies, QObject* parent = nullptr);
    ~UnifiedSyncSetupStore() override;

    const UnifiedSyncSetupState& state() const { return state_; }
    bool isPreparing() const { return preparationTask_.has_value(); }
    bool isActivating() const { return activationTask_.has_value(); }
    // The envelope the last successful cloud check read; none when the cloud held none.
    const std::optional<LocalVaultEnvelopeDocument>& preparedRemoteEnvelope() const { return preparedRemoteEnvelope_; }

    // Starts the cloud check, unless a check or an activation runs (then nothing changes).
    void prepare(CloudAccountStore* accountStore);
    // Stops everything and returns to `idle` with no envelope and no recovery key kept.
    void reset();

    // Switches sync on with the passphrase, which is wiped once the vault step is over. Only in
    // `awaitingPassphrase` with no flow running; otherwise nothing happens. Ends in `completed`, `failed` or
    // `needsCloudAdoption`, the switch off in the last two.
    void activate(SecretBytes passphrase, HostStore* hostStore, SyncSettingsStore* settings,
                  CloudAccountStore* accountStore, VaultSetupStore* vaultSetupStore);
    // The same with the passphrase or, to open the cloud's vault only (mode `restore`), the recovery key; a
    // recovery key in mode `create` changes nothing.
    void activate(VaultSetupStore::RestoreCredential credential, HostStore* hostStore, SyncSettingsStore* settings,
                  CloudAccountStore* accountStore, VaultSetupStore* vaultSetupStore);
    // Backs up and replaces this computer's hosts and groups with the cloud's and switches sync on. Only in
    // `needsCloudAdoption` with no flow running; otherwise nothing happens. Never writes a host or group
    // record. Ends in `completed` (with the recovery key `needsCloudAdoption` carried, if any) or `failed`.
    void adoptCloudData(HostStore* hostStore, SyncSettingsStore* settings, CloudAccountStore* accountStore,
                        VaultSetupStore* vaultSetupStore);
    // The user has saved the recovery key the state shows: it is wiped, the keyring keeps it no longer, and no
    // later state carries it.
    void confirmRecoveryKeySaved();

    // What a start does once no activation is to be resumed: a recovery key that the keyring still keeps for the
    // signed-in account's vault, unconfirmed, is shown in `completed`, as the activation that created the vault
    // would have ended. Only while nothing runs, the state is `idle` and the switch is on; otherwise, and when
    // none is kept, nothing happens. A `reset()` or any flow started meanwhile drops what it found.
    void showUnconfirmedRecoveryKey(SyncSettingsStore* settings, CloudAccountStore* accountStore);
    bool isLookingForRecoveryKey() const { return recoveryKeyLookup_.has_value(); }

    // Goes on with an activation for the signed-in account that this computer began and did not see through
    // (the application ended during it), with the vault already here and no question: the join of hosts and
    // groups, saved passwords, the read-back and the switch. Only while nothing runs, the state is `idle` and
    // the switch is off; otherwise nothing happens. A note found while the switch is on is stale and goes.
    void resumeInterruptedActivation(HostStore* hostStore, SyncSettingsStore* settings, CloudAccountStore* accountStore,
                                     VaultSetupStore* vaultSetupStore);
    bool isResuming() const { return resuming_; }
    // What the account and sync status says of a resumed activation: that it is going on, or why it stopped;
    // none otherwise. Changes with `stateChanged`.
    const std::optional<std::string>& resumeNotice() const { return resumeNotice_; }

    // Whether a failure of an activation leaves it for a later start to resume: the network or the service
    // failed, nothing the user must decide.
    static bool leavesActivationResumable(const UnifiedSyncSetupFailure& failure);

    // Joins the host store's groups and hosts (in its order) with the account's cloud records: with a stored
    // baseline by `reconcileExistingBaseline`, without one by the first merge. The baseline store's load
    // failure ends the call before any request. Writes only to the cloud; the records written stay there
    // whatever happens afterwards. The master key is read while the task runs and must outlive it.
    static QCoro::Task<UnifiedSyncSetupResult<MetadataPreparationResult>> prepareMetadata(
        std::vector<HostGroup> groups, std::vector<HostProfile> hosts, FirestoreMetadataBackend backend,
        std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey, UUID deviceID,
        MetadataSyncBaselineStore baselineStore = MetadataSyncBaselineStore::standard(),
        CancellationToken cancellation = {}, Clock now = Date::now);

    // Takes over what only the cloud changed since the baseline, writes what only this computer changed (each
    // overwrite under the update time of `updateTimeTexts`, the listing's), repairs entries the cloud already
    // agrees with, refuses any conflict before a write, and reads the cloud back. The records it writes carry
    // the baseline's device identifier.
    static QCoro::Task<UnifiedSyncSetupResult<MetadataPreparationResult>> reconcileExistingBaseline(
        std::vector<HostGroup> localGroups, std::vector<HostProfile> localHosts,
        std::vector<EncryptedSyncRecord> remoteRecords, std::map<UUID, std::string> updateTimeTexts,
        MetadataSyncBaseline baseline, std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey,
        FirestoreMetadataBackend backend, CancellationToken cancellation = {}, Clock now = Date::now);

signals:
    void stateChanged();
    // A run that nobody started from the sheet (a resumption at a start, or the start's own look for a kept key)
    // has published a recovery key for the user to save: whoever shows the sheet should show it now.
    void recoveryKeyAwaitsConfirmation();

private:
    // The stores a flow was handed, held weakly.
    struct FlowStores;
    // What a flow keeps for its whole run; see the activation's and the adoption's files.
    struct FlowRun;
    // A flow's body ends with nothing more to publish (the store was reset or is gone, or a store it was
    // handed is gone), or with its success or failure.
    enum class FlowEnd { abandoned, finished };
    using FlowOutcome = Result<FlowEnd, UnifiedSyncSetupFailure>;

    void setState(UnifiedSyncSetupState state);
    QCoro::Task<void> runCloudCheck(QPointer<CloudAccountStore> accountStore, CancellationToken task);
    // Whether `task` is still the running check (not cancelled, not replaced).
    bool isCurrentPreparation(const CancellationToken& task) const;
    // Whether `task` is still the running activation or adoption.
    bool isCurrentFlow(const CancellationToken& task) const;
    // Whether the flow may go on after an await: its store and the stores it was handed are there and it was
    // not reset. Static: `self` may be gone.
    static bool goesOn(const FlowRun& run);
    // Whether a step's outcome ends the flow: a failure, or nothing more to do.
    static bool stops(const FlowOutcome& outcome) { return !outcome || *outcome == FlowEnd::abandoned; }

    // The activation's steps, in their order.
    QCoro::Task<void> runActivation(FlowStores stores, VaultSetupStore::RestoreCredential credential,
                                    CancellationToken task);
    QCoro::Task<FlowOutcome> activation(FlowRun& run, SecretBytes passphrase);
    QCoro::Task<FlowOutcome> vaultStep(FlowRun& run, SecretBytes passphrase);
    QCoro::Task<FlowOutcome> openVault(FlowRun& run, std::shared_ptr<SecretBytes> passphrase,
                                       LocalVaultEnvelopeDocument document, bool uploadAfterwards);
    QCoro::Task<FlowOutcome> createVault(FlowRun& run, std::shared_ptr<SecretBytes> passphrase);
    // Sets the local envelope's recovery confirmation; `document` becomes the saved one.
    QCoro::Task<FlowOutcome> confirmRecovery(FlowRun& run, LocalVaultEnvelopeDocument& document);
    QCoro::Task<FlowOutcome> cloudHoldsNoEnvelope(FlowRun& run);
    QCoro::Task<FlowOutcome> putEnvelope(FlowRun& run, LocalVaultEnvelopeDocument document);
    QCoro::Task<FlowOutcome> discardCreatedVault(FlowRun& run);
    QCoro::Task<FlowOutcome> releaseEarlierKey(FlowRun& run);
    QCoro::Task<FlowOutcome> joinInventories(FlowRun& run);
    QCoro::Task<FlowOutcome> synchronizePasswordsAndVerify(FlowRun& run, bool adopting);
    QCoro::Task<FlowOutcome> switchOn(FlowRun& run);
    // What follows the vault step, for an activation and for its resumption.
    QCoro::Task<FlowOutcome> completeActivation(FlowRun& run);
    // This computer's device identifier, read once a run.
    Result<void, UnifiedSyncSetupFailure> loadDevice(FlowRun& run) const;
    // The vault's mark says that this computer's first upload of it has begun, or is finished; finishing
    // notes whether another computer's is still unfinished.
    QCoro::Task<FlowOutcome> beginFirstUpload(FlowRun& run);
    QCoro::Task<FlowOutcome> finishFirstUpload(FlowRun& run);
    // The vault this computer already holds for the account: the cloud's envelope equal to its own, and the
    // key in the keyring.
    QCoro::Task<FlowOutcome> vaultInPlace(FlowRun& run);
    // A recovery key the keyring still keeps, unconfirmed, for the vault just opened goes on with the run. Not
    // being able to read it stops nothing: the key stays kept, for a later run to show.
    QCoro::Task<FlowOutcome> takeUpUnconfirmedRecoveryKey(FlowRun& run, LocalVaultEnvelopeDocument document);
    QCoro::Task<void> lookForRecoveryKey(std::string ownerUID, CancellationToken task);
    // Publishes a state; one that carries a recovery key remembers whose it is, for the confirmation.
    void publishWithRecoveryKey(UnifiedSyncSetupState state, const std::string& ownerUID);
    void noteActivationUnderWay(const FlowRun& run) const;
    void forgetActivationUnderWay(const FlowRun& run) const;
    // The resumption's steps.
    QCoro::Task<void> runResumption(FlowStores stores, CancellationToken task);
    QCoro::Task<FlowOutcome> resumption(FlowRun& run);
    // The adoption's steps.
    QCoro::Task<void> runAdoption(FlowStores stores, std::optional<SecretBytes> recoveryKey, CancellationToken task);
    QCoro::Task<FlowOutcome> adoption(FlowRun& run);
    // The flow's first steps: the signed-in account with a cloud configuration, and one ID token.
    QCoro::Task<FlowOutcome> beginFlow(FlowRun& run);
    // Publishes how a flow ended and gives its slot up; nothing for an abandoned one.
    void endFlow(FlowRun& run, const FlowOutcome& outcome);

    // The resolved dependencies.
    HTTPClient& session() const;
    VaultMasterKeyStore& keys() const;
    SerialWorker& worker() const;
    std::string syncFolder() const;
    std::string deviceIdentityFile() const;
    PasswordSyncService passwordSync() const;
    PasswordSyncBaselineStore passwordBaselines() const;
    SyncDiagnosticsJournal& journal() const;
    Date now() const;
    Clock flowClock() const;

    UnifiedSyncSetupDependencies dependencies_;
    UnifiedSyncSetupState state_ = UnifiedSyncSetupStates::Idle{};
    // Each running task is its cancellation token; one slot for the cloud check, one shared by the
    // activation and the adoption of cloud data.
    std::optional<CancellationToken> preparationTask_;
    std::optional<CancellationToken> activationTask_;
    std::optional<LocalVaultEnvelopeDocument> preparedRemoteEnvelope_;
    // The start's look for a kept recovery key, while it runs.
    std::optional<CancellationToken> recoveryKeyLookup_;
    // The account whose recovery key the state shows.
    std::string recoveryKeyOwner_;
    // The flow in the activation slot is a resumption.
    bool resuming_ = false;
    std::optional<std::string> resumeNotice_;
};

} // namespace Kelvary
