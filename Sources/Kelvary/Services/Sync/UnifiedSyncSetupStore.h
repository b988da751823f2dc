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
// A QObject of the GUI thread. Tasks hold the store and the stores they use weakly (a task whose store is
// gone ends without effect); `reset()` cancels a task through its token, and a cancelled task publishes
// nothing, even when its request still completes. Every assignment to `state` is signalled.

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Models/Sync/MetadataPreparationResult.h"
#include "Kelvary/Models/Sync/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/VaultMasterKey.h"
#include "Kelvary/Platform/CancellationToken.h"
#include "Kelvary/Platform/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/SecretBytes.h"
#include "Kelvary/Platform/UUID.h"
#include "Kelvary/Services/Sync/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/UnifiedSyncSetupFailure.h"

namespace Kelvary {

class CloudAccountStore;
class HTTPClient;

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
    // The one-time recovery key of a vault this activation created.
    std::optional<SecretBytes> recoveryKey;
    friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
    // The error's description, shown unchanged.
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
struct NeedsCloudAdoption {
    friend bool operator==(const NeedsCloudAdoption&, const NeedsCloudAdoption&) = default;
};
} // namespace UnifiedSyncSetupStates

using UnifiedSyncSetupState =
    std::variant<UnifiedSyncSetupStates::AwaitingPassphrase, UnifiedSyncSetupStates::Working,
                 UnifiedSyncSetupStates::Completed, UnifiedSyncSetupStates::Failed, UnifiedSyncSetupStates::Idle,
                 UnifiedSyncSetupStates::Checking, UnifiedSyncSetupStates::NeedsCloudAdoption>;

template <typename T>
using UnifiedSyncSetupResult = Result<T, UnifiedSyncSetupFailure>;

class UnifiedSyncSetupStore : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<Date()>;

    // `session` is the HTTP client of every cloud request; the process's shared one unless given.
    explicit UnifiedSyncSetupStore(HTTPClient* session = nullptr, QObject* parent = nullptr);
    ~UnifiedSyncSetupStore() override;

    const UnifiedSyncSetupState& state() const { return state_; }
    bool isPreparing() const { return preparationTask_.has_value(); }
    bool isActivating() const { return activationTask_.has_value(); }
    // The envelope the last successful cloud check read; none when the cloud held none.
    const std::optional<LocalVaultEnvelopeDocument>& preparedRemoteEnvelope() const { return preparedRemoteEnvelope_; }

    // Starts the cloud check, unless a check or an activation runs (then nothing changes).
    void prepare(CloudAccountStore* accountStore);
    // Stops everything and returns to `idle` with no envelope kept.
    void reset();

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

private:
    void setState(UnifiedSyncSetupState state);
    QCoro::Task<void> runCloudCheck(QPointer<CloudAccountStore> accountStore, CancellationToken task);
    // Whether `task` is still the running check (not cancelled, not replaced).
    bool isCurrentPreparation(const CancellationToken& task) const;

    HTTPClient* session_;
    UnifiedSyncSetupState state_ = UnifiedSyncSetupStates::Idle{};
    // Each running task is its cancellation token; one slot for the cloud check, one shared by the
    // activation and the adoption of cloud data.
    std::optional<CancellationToken> preparationTask_;
    std::optional<CancellationToken> activationTask_;
    std::optional<LocalVaultEnvelopeDocument> preparedRemoteEnvelope_;
};

} // namespace Kelvary
