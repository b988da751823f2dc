#pragma once

// The connection-log pass of every automatic sync round: it merges the account's cloud audit records into this
// computer's log, uploads the finalized records the cloud lacks (a create that never overwrites) and deletes
// the cloud records whose 30 days have passed, both in batched commits (newest upload first), everything
// sealed under the account's vault master key. Expiry on both sides is judged by the cloud's clock (the
// listing's `Date` header) while it lies within a day of this computer's, and by this computer's clock when the
// reply has no `Date` or one further off (journalled once per round); the date of the last completed pass is
// the date it went by, kept per account.
//
// A cloud record that cannot be accepted (it does not open, decode or validate) is left where it is, neither
// merged nor deleted, and journalled; the pass goes on, so that one bad document never stops every later pass.
// A local log that a newer version of the application wrote is never saved over: the pass then takes no part
// in the round (`disabled`, so the other kinds still sync) and its status says why.
//
// The pass never fails to the coordinator: every error becomes an outcome and a status. After each wait it
// checks that the round is not cancelled and that the switch, the signed-in account and the cloud project are
// those it started with; otherwise it ends as cancelled. A QObject of the GUI thread; the stores given to a
// pass must outlive it.

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <string>
#include <variant>

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Audit/ConnectionAuditLogSync.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackendError.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"

namespace Kelvary {

class CloudAccountStore;
class SyncSettingsStore;
class VaultSetupStore;

// Whatever ends a connection-log pass early, each error as its own type.
struct AutomaticConnectionAuditSyncError {
    using Value = std::variant<TaskCancelled, CloudError, MetadataSyncPreviewError, CloudConfigurationError, VaultError,
                               VaultCryptoError, FirestoreConnectionAuditBackendError, URLLoadingError,
                               ConnectionAuditSyncCodecError, ConnectionAuditStoreError>;
    Value value;
};


class AutomaticConnectionAuditSyncStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lastSuccessKeyPrefix = "cloudSync.logs.lastSuccess.v1.";
    static constexpr const char* vaultUnavailableText = "同步保管庫尚未就緒，請檢查帳號與同步密語設定。";
    static constexpr const char* signInText = "等待 Google 登入恢復。";
    static constexpr const char* serviceRetryText = "雲端服務暫時無法完成 Logs 同步，將自動重試。";
    static constexpr const char* newerLogFileText =
        "這台電腦的連線紀錄檔由較新版本的 Corvane 寫入；為保護其中的紀錄，連線紀錄不會同步，請更新 Corvane。";

    using Status = AutomaticConnectionAuditSyncStatus;

    using Dependencies = AutomaticSyncPassDependencies;

    // `defaults` and everything in `dependencies` must outlive the store.
    explicit AutomaticConnectionAuditSyncStore(UserDefaults& defaults, Dependencies dependencies = {},
                                               QObject* parent = nullptr);

    const Status& status() const { return status_; }
    const std::optional<Date>& lastSuccessfulSyncAt() const { return lastSuccessfulSyncAt_; }

    // At the start of every sync request: the signed-in account's last success (none for nobody), and
    // `disabled` while the switch is off.
    void updateAvailability(const SyncSettingsStore& settings, const CloudAccountStore& accountStore);

    // One pass of the round; never fails.
    QCoro::Task<SyncAttemptOutcome> synchronize(SyncRoundContext round, ConnectionAuditStore& auditStore,
                                                SyncSettingsStore& settings, CloudAccountStore& accountStore,
                                                VaultSetupStore& vaultSetup);

    // What an error that ended a pass gives.
    static SyncAttemptOutcome outcome(const AutomaticConnectionAuditSyncError& error);
    // A listed cloud record as every pass takes it in (its fixed envelope fields, its decryption, its decoding
    // and its rules), or why it cannot.
    static Result<ConnectionAuditRecord, AutomaticConnectionAuditSyncError>
    acceptListedRecord(const EncryptedSyncRecord& record, const std::string& owner, const VaultMasterKey& key);

    static QString lastSuccessKey(const std::string& ownerUID);

signals:
    void statusChanged();
    void lastSuccessfulSyncAtChanged();

private:
    struct Pass;

    QCoro::Task<std::optional<AutomaticConnectionAuditSyncError>> run(Pass& pass);
    void setStatus(Status status);
    void setLastSuccess(std::optional<Date> date);
    void journal(const Pass& pass, SyncDiagnosticsJournal::Event event, std::optional<std::int64_t> count = {},
                 std::optional<SyncErrorReport> error = {});

    UserDefaults& defaults_;
    Dependencies dependencies_;
    Status status_{Status::Kind::disabled, {}};
    std::optional<Date> lastSuccessfulSyncAt_;
};

} // namespace Kelvary
