// The self-test's connection-log stage: the account's cloud connection logs, each taken in as the round's
// connection-log pass takes it in, and how that pass last ended. A record this computer cannot take in is only
// a warning (the pass leaves it where it is and goes on); a pass that last failed fails, in its own words.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsFailures.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"

namespace Kelvary {

namespace {

constexpr const char* logsID = "connection-logs";
constexpr const char* logsTitle = "連線紀錄同步";

} // namespace

QCoro::Task<SyncDiagnosticsRun::Next> SyncDiagnosticsRun::checkConnectionLogs()
{
    if (!canContinue()) co_return Next::abandon;
    stage("正在檢查連線紀錄同步…");
    const FirestoreConnectionAuditBackend backend{configuration_.firebaseProjectID, dependencies_.session,
                                                  configuration_.endpoints.firestoreAPIRoot};
    auto listed = co_await backend.fetchSnapshot(ownerUID_, idToken_, cancellation_);
    if (!canContinue()) co_return Next::abandon;
    if (!listed) {
        if (SyncDiagnosticsFailures::isCancellation(listed.error())) co_return Next::abandon;
        appendFailure(logsID, logsTitle, SyncDiagnosticsFailures::description(listed.error()));
        co_return Next::proceed;
    }

    if (stores_.connectionLogSync) {
        const AutomaticConnectionAuditSyncStatus& status = stores_.connectionLogSync->status();
        if (status.kind == AutomaticConnectionAuditSyncStatus::Kind::failed) {
            append(logsID, logsTitle, SyncDiagnosticLevel::failed, "上次連線紀錄同步未完成：" + status.message);
            co_return Next::proceed;
        }
    }
    std::size_t unreadable = 0;
    for (const EncryptedSyncRecord& record : listed->records) {
        if (!AutomaticConnectionAuditSyncStore::acceptListedRecord(record, ownerUID_, *masterKey_)) ++unreadable;
    }
    if (unreadable > 0) {
        append(logsID, logsTitle, SyncDiagnosticLevel::warning,
               "有 " + std::to_string(unreadable) + " 筆雲端連線紀錄無法由這台電腦解密或驗證，同步時會略過。");
        co_return Next::proceed;
    }
    std::string detail = "已驗證 " + std::to_string(listed->records.size()) + " 筆雲端連線紀錄，全部可由這台電腦正確解密。";
    if (!listed->serverDate) detail += "雲端回應未附時間，保留期限以這台電腦的時鐘判斷。";
    append(logsID, logsTitle, SyncDiagnosticLevel::passed, std::move(detail));
    co_return Next::proceed;
}

} // namespace Kelvary
