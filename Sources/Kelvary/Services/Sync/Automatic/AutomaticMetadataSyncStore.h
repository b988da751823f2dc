#pragma once

// The host, group and saved-password pass of every automatic sync round. It plans the signed-in account's
// cloud records three ways against this computer's inventory and its baseline, writes what changed here in
// batched commits (each record over exactly the document it listed, each commit's records registered in the
// baseline's journal before the next goes out), takes in what changed in the cloud, reads the
// cloud back and applies the merge to the host store only once cloud, merge and baseline agree record for
// record; then it runs the saved-password sync on a fresh listing. Before it overwrites a record that another
// computer changed less than 300 seconds before the listing (by the cloud's clock) it stops and asks.
//
// A pass whose copy of the vault has not moved since the last completed pass (its mark read alone), over the
// same inventory byte for byte, the same baseline and master key, would plan every record unchanged as that
// pass ended: it takes no record out of the copy, plans and checks nothing and writes nothing; the password
// step too, while its own inputs (the saved passwords, its baseline file) have not moved either. Where only
// some records moved since such a pass (changed here, or with another update time in the cloud), over the same
// baseline, key and copy, the plan and the check after the commits take only those records: every other one
// planned as unchanged then and would again. The first pass, a restore or adoption, another baseline, an
// unfinished first upload elsewhere, the day's whole listing and a pass after one that failed plan everything.
//
// The pass never fails to the coordinator: every error becomes an outcome and a status. After each wait it
// checks that the round is not cancelled and that the switch, the signed-in account and the cloud project are
// those it started with; otherwise it ends as cancelled. A pass that stops part-way leaves a baseline that
// records nothing the host store has not received, so the next pass simply plans again.
//
// A QObject of the GUI thread; each change signal fires only when its value really changed. The stores given
// to a pass must outlive it.

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/Automatic/AutomaticMetadataSyncStatus.h"
#include "Kelvary/Models/Sync/Automatic/PendingRecentSyncConfirmation.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/FirstUploadNotice.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncFailure.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

namespace Kelvary {

class CloudAccountStore;
class FirestoreCollectionMirror;
class HostStore;
class SyncSettingsStore;
class VaultSetupStore;

class AutomaticMetadataSyncStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lastSuccessKeyPrefix = "cloudSync.metadata.lastSuccess.v1.";
    static constexpr const char* vaultUnavailableText = "同步保管庫尚未就緒，請檢查帳號與同步密語設定。";
    static constexpr const char* signInText = "等待 Google 登入恢復。";
    static constexpr const char* serviceRetryText = "雲端服務暫時無法完成主機同步，將自動重試。";
    static constexpr const char* changedDuringSyncText = "同步期間資料變更，將再次同步。";
    static constexpr const char* declinedText = "已選擇不更新；這台電腦的變更尚未同步。";
    static constexpr const char* declinedPasswordsText = "已選擇不更新；這台電腦的密碼變更尚未同步。";
    // While another computer's first upload of the vault is unfinished the pass takes in what is there and
    // waits for the rest.
    static constexpr const char* otherFirstUploadText = otherComputersFirstUploadText;
    // A conflict whose cloud record changed less than this many seconds before the listing asks first.
    static constexpr double recentChangeSeconds = 300.0;

    using Status = AutomaticMetadataSyncStatus;

    // What the pass talks to besides the stores it is handed. Each left empty is the application's own: the
    // shared HTTP client, keys, keychain worker and journal, the baseline in "<root>/Sync", the process's
    // password sync and the system clock.
    struct Dependencies {
        AutomaticSyncPassDependencies pass;
        // The folder of the host and group baseline.
        std::string syncDirectory;
        std::optional<PasswordSyncService> passwordSync;
        std::function<Date()> clock;

        Dependencies() = default;
        Dependencies(AutomaticSyncPassDependencies passDependencies) : pass(std::move(passDependencies)) {}
    };

    // `defaults` and everything in `dependencies` must outlive the store.
    explicit AutomaticMetadataSyncStore(UserDefaults& defaults, Dependencies dependencies = {},
                                        QObject* parent = nullptr);
    ~AutomaticMetadataSyncStore() override;

    const Status& status() const { return status_; }
    // The end of the last successful pass of the signed-in account.
    const std::optional<Date>& lastSuccessfulSyncAt() const { return lastSuccessfulSyncAt_; }
    // Recently changed cloud records waiting for the user's decision; the main window asks about them.
    const std::optional<PendingRecentSyncConfirmation>& pendingConfirmation() const { return pendingConfirmation_; }
    // True only while the pass writes the verified merge into the host store: host and group changes made
    // meanwhile are the pass's own and ask for no sync.
    bool isApplyingRemoteChanges() const { return isApplyingRemoteChanges_; }
    // The confirmation the user declined; the same set of changes is not asked about again.
    const std::optional<std::string>& suppressedConfirmationID() const { return suppressedConfirmationID_; }

    // Brings the sync settings in line with the current account (its switch reloaded), `disabled` with no
    // pending question while the switch is off, and the account's last success (none for nobody).
    void updateAvailability(SyncSettingsStore& settings, const CloudAccountStore& accountStore);

    // The user declined the pending confirmation: the pass pauses until the changes differ or a local edit,
    // an explicit sync or an accepted confirmation asks again.
    void declineRecentUpdate();
    // The user chose "更新並同步": the question is closed and no declined set is remembered; the caller then
    // requests a round with the trigger `confirmedRecentOverwrite`, which overwrites the recent records.
    void acceptRecentUpdate();

    // One pass of the round; never fails. Only `confirmedRecentOverwrite` overwrites recent cloud changes;
    // `localChange`, `manual` and `confirmedRecentOverwrite` forget a declined confirmation first.
    QCoro::Task<SyncAttemptOutcome> synchronize(SyncRoundContext round, HostStore& hostStore, SyncSettingsStore& settings,
                                                CloudAccountStore& accountStore, VaultSetupStore& vaultSetup);

    // What an error that ended a pass gives.
    static SyncAttemptOutcome outcome(const AutomaticMetadataSyncFailure& failure);

    static QString lastSuccessKey(const std::string& ownerUID);

signals:
    void statusChanged();
    void lastSuccessfulSyncAtChanged();
    void pendingConfirmationChanged();
    void isApplyingRemoteChangesChanged();

private:
    struct Pass;
    struct Prepared;
    using MaybeFailure = std::optional<AutomaticMetadataSyncFailure>;

    // What the last pass that completed left, as long as nothing of it has moved: the inventory byte for byte,
    // the baseline, the account, project and master key, and the copy of the vault at the same version, which
    // the next listing found unmoved. Planned again, it would give what that pass ended with: every record
    // unchanged, nothing to write, take in or save. The saved passwords settle on their own inputs.
    // Whose vault something settled was taken over: the account, project and key, and the copy at the version
    // it was taken at (at the same version it is the same).
    struct SettledOver {
        std::string owner;
        std::string project;
        std::string keyScope;
        const FirestoreCollectionMirror* copy = nullptr;
        std::uint64_t copyVersion = 0;

        // The pass's account, project and key, over its copy as it is now.
        static SettledOver of(const Pass& pass);
        // Whether the pass runs for the same account, project and key over the same copy, whatever its version.
        bool sameVaultAs(const Pass& pass) const;
    };
    struct Settled {
        SettledOver over;
        MetadataSyncBaseline baseline;
        std::vector<HostGroup> groups;
        std::vector<HostProfile> hosts;
        // The server's update time of every host and group record as the copy held it, and the read time of
        // the copy's last whole listing: a record whose time has not moved is the record that pass agreed on.
        std::map<UUID, std::string> updateTimes;
        std::string wholeListing;
    };
    // What the last completed password step left, settled on the records it reads alone: the saved passwords'
    // inputs, and its view of the vault (every password document whole, which host records are live) as that
    // pass left the copy. A host record changed elsewhere without a move of either gives the same decision:
    // nothing to do.
    struct PasswordsSettled {
        SettledOver over;
        std::string view;
        PasswordSyncService::Settled passwords;
    };
    // Whether the pass, its copy just brought up, starts from what the last completed pass settled.
    bool startsSettled(const Pass& pass) const;
    // The records that may plan otherwise than when the last completed pass settled, `previous`: those
    // changed here or whose cloud update time moved since. Every other record planned as unchanged then and
    // would again. None, and the whole plan runs, wherever that cannot be told for certain: another copy,
    // account, project, key or baseline, a whole listing since, an unfinished first upload elsewhere, an
    // identifier held twice.
    std::optional<std::set<UUID>> changedSinceSettled(const Pass& pass, const Settled& previous,
                                                      const std::vector<EncryptedSyncRecord>& records,
                                                      const std::map<UUID, std::string>& updateTimes) const;
    // The ending of a pass that completed: what it settled is kept, the success recorded and journalled.
    MaybeFailure finishPass(Pass& pass, const Prepared& prepared, PasswordSyncService::Settled passwords);
    // Keeps what a pass that completed leaves, where the inventory is still the one it verified.
    void settle(const Pass& pass, const Prepared& prepared);
    // Keeps what the password step of a pass that completed leaves, over the copy as it is now.
    void settlePasswords(const Pass& pass, PasswordSyncService::Settled passwords);
    // Whether the password step, over `hosts`, starts from what the last completed one settled.
    QCoro::Task<Result<bool, AutomaticMetadataSyncFailure>> passwordsStartSettled(Pass& pass, std::vector<HostProfile> hosts,
                                                                                 UUID deviceID, PasswordsSettled& kept);

    // The whole pass; a failure is left for the mapping, every other ending has set the status itself.
    QCoro::Task<MaybeFailure> run(Pass& pass);
    // Prerequisites, listing, plan, the recent-change decision and the merge in memory. None without a
    // failure and without `prepared` when the pass ended at the decision.
    QCoro::Task<MaybeFailure> prepare(Pass& pass, std::optional<Prepared>& prepared);
    // Upload walk, verification, apply, baseline save and the password step.
    QCoro::Task<MaybeFailure> complete(Pass& pass, Prepared& prepared);
    QCoro::Task<MaybeFailure> upload(Pass& pass, Prepared& prepared);
    QCoro::Task<MaybeFailure> verifyAndApply(Pass& pass, Prepared& prepared);
    QCoro::Task<MaybeFailure> synchronizePasswords(Pass& pass, Prepared& prepared);
    // The saved-password sync the passes use: the given one, else the process's.
    PasswordSyncService passwordSync() const;
    // Whether the pass may count the vault as complete although the mark names `device`'s unfinished first
    // upload: only where that upload is abandoned (judged on the listing's `lastWrites` by device and its server
    // date), and the mark is then cleared in a commit of the mark alone, over the very mark judged.
    QCoro::Task<Result<bool, AutomaticMetadataSyncFailure>> takeOverAbandonedFirstUpload(
        Pass& pass, std::map<std::string, Date> lastWrites, std::optional<Date> serverDate, std::string device);
    // Ends the pass at the recent-change decision unless nothing recent needs the user; true when it ended.
    Result<bool, AutomaticMetadataSyncFailure> decideRecentChanges(const Pass& pass, const Prepared& prepared);
    void recordFailure(const Pass& pass, const AutomaticMetadataSyncFailure& failure);

    void setStatus(Status status);
    void setLastSuccess(std::optional<Date> date);
    void setPendingConfirmation(std::optional<PendingRecentSyncConfirmation> confirmation);
    void setApplyingRemoteChanges(bool applying);
    void journal(const Pass& pass, SyncDiagnosticsJournal::Event event, std::optional<SyncErrorReport> error = {});
    Date now() const;
    // The listing's server date while it is trustworthy, else this computer's clock (journalled once a round).
    Date trustedServerDate(const Pass& pass, const std::optional<Date>& serverDate) const;

    UserDefaults& defaults_;
    Dependencies dependencies_;
    Status status_ = Status::disabled();
    std::optional<Date> lastSuccessfulSyncAt_;
    std::optional<PendingRecentSyncConfirmation> pendingConfirmation_;
    bool isApplyingRemoteChanges_ = false;
    std::optional<SyncAttemptOutcome> failureOutcome_;
    std::optional<std::string> suppressedConfirmationID_;
    std::optional<Settled> settled_;
    std::optional<PasswordsSettled> passwordsSettled_;
};

} // namespace Kelvary
