// The self-test's stages of the cloud records: every host, group and password record of the account must open
// under this computer's master key, and the host and group baseline, the host store and the cloud must agree.
// Decrypted passwords are wiped the moment they have opened.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

#include <cstdint>
#include <limits>

#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsFailures.h"

namespace Kelvary {

namespace {

constexpr const char* recordsID = "encrypted-records";
constexpr const char* recordsTitle = "端對端加密資料";
constexpr const char* baselineID = "metadata-baseline";
constexpr const char* baselineTitle = "主機與群組同步基線";

// Groups and hosts share one list because the planner in checkMetadataBaseline takes them
// together.
bool isHostRecord(const EncryptedSyncRecord& record)
{
    return record.recordType == SyncRecordType::group || record.recordType == SyncRecordType::host;
}

// The first record that does not open, as the description of its error; none when all open.
std::optional<std::string> firstUnreadable(const std::vector<EncryptedSyncRecord>& hostRecords,
                                           const std::vector<EncryptedSyncRecord>& passwordRecords,
                                           const std::string& ownerUID, const VaultMasterKey& masterKey)
{
    // Host and group records go first, so when both lists hold a bad record the row describes the
    // one from this list.
    for (const EncryptedSyncRecord& record : hostRecords) {
        auto opened = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!opened) return opened.error().localizedDescription();
    }
    for (const EncryptedSyncRecord& record : passwordRecords) {
        // A deleted password record has its tombstone validated under the same key instead of
        // being decrypted, and the continue keeps it away from decrypt below.
        if (record.deleted) {
            auto checked = PasswordSyncCodec::validateTombstone(record, ownerUID, masterKey);
            if (!checked) return checked.error().localizedDescription();
            continue;
        }
        auto opened = PasswordSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!opened) return opened.error().localizedDescription();
        opened->passwordData.clear();
    }
    return std::nullopt;
}

// Adds counts without signed overflow, which would be undefined behaviour. On overflow the builtin
// has already stored a wrapped value in sum, so the limit is returned and not sum. Counts 2, 1, 0
// and 1 give 4; the maximum plus 1 stays the maximum.
std::int64_t checkedSum(std::initializer_list<std::int64_t> counts)
{
    std::int64_t sum = 0;
    for (std::int64_t count : counts) {
        // Counts of one plan's items never come near the limit; a sum that would pass it stays at it.
        if (__builtin_add_overflow(sum, count, &sum)) return std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

} // namespace

// Needs the account, configuration, token and master key already in place. It fills hostRecords_
// and passwordRecords_, which the baseline and password stages read instead of fetching again.
QCoro::Task<SyncDiagnosticsRun::Next> SyncDiagnosticsRun::checkEncryptedRecords()
{
    stage("正在驗證端對端加密資料…");
    const FirestoreMetadataBackend backend{configuration_.firebaseProjectID, dependencies_.session,
                                           configuration_.endpoints.firestoreAPIRoot};
    auto listed = co_await backend.fetchSnapshot(ownerUID_, idToken_, cancellation_);
    if (!canContinue()) co_return Next::abandon;
    if (!listed) {
        if (SyncDiagnosticsFailures::isCancellation(listed.error())) co_return Next::abandon;
        appendFailure(recordsID, recordsTitle, SyncDiagnosticsFailures::description(listed.error()));
        co_return Next::finish;
    }

    // Splits the listing by moving each record out, so listed->records must not be read
    // afterwards. Records of other types are neither opened nor counted. The lists are appended
    // to, not replaced, so a second pass over the same run would double them.
    for (EncryptedSyncRecord& record : listed->records) {
        if (isHostRecord(record)) {
            hostRecords_.push_back(std::move(record));
        } else if (record.recordType == SyncRecordType::password) {
            passwordRecords_.push_back(std::move(record));
        }
    }
    // One unreadable record ends the run, since the later comparisons work on these same lists.
    if (auto failure = firstUnreadable(hostRecords_, passwordRecords_, ownerUID_, *masterKey_)) {
        appendFailure(recordsID, recordsTitle, *failure);
        co_return Next::finish;
    }
    // The password count includes tombstones: three live records and one deleted one are reported
    // as 4.
    append(recordsID, recordsTitle, SyncDiagnosticLevel::passed,
           "已驗證 " + std::to_string(hostRecords_.size()) + " 筆主機／群組與 " + std::to_string(passwordRecords_.size()) +
               " 筆密碼紀錄，全部可由這台電腦正確解密。");
    co_return Next::proceed;
}

SyncDiagnosticsRun::Next SyncDiagnosticsRun::checkMetadataBaseline()
{
    if (!canContinue()) return Next::abandon;
    stage("正在檢查同步基線…");
    const MetadataSyncBaselineStore baselines{dependencies_.syncDirectory};
    // The result has two layers: an error when the baseline could not be read, and an empty
    // optional when there is none for this account. Both are ruled out before **loaded is used
    // below. The first adds a failed row and goes on, the second ends the run.
    auto loaded = baselines.read(ownerUID_);
    if (!loaded) {
        appendFailure(baselineID, baselineTitle, loaded.error().localizedDescription());
        return Next::proceed;
    }
    if (!loaded->has_value()) {
        append(baselineID, baselineTitle, SyncDiagnosticLevel::failed,
               "找不到這台電腦的同步基線；自動同步無法安全判斷變更方向。");
        return Next::finish;
    }

    // The plan is only counted here; this stage carries out none of it.
    auto plan = MetadataManualSyncPlanner::makePlan(stores_.hosts->groups(), stores_.hosts->hosts(), hostRecords_,
                                                    **loaded, ownerUID_, *masterKey_, dependencies_.now());
    if (!plan) {
        appendFailure(baselineID, baselineTitle, plan.error().localizedDescription());
        return Next::proceed;
    }
    // Conflicts are tested before pending work and hide it: with 2 conflicts and 5 uploads the row
    // fails and mentions only the 2.
    if (const std::int64_t conflicts = plan->conflictCount(); conflicts > 0) {
        append(baselineID, baselineTitle, SyncDiagnosticLevel::failed,
               "偵測到 " + std::to_string(conflicts) + " 筆同時變更，請回到帳號與同步頁確認處理。");
        return Next::proceed;
    }
    // Two uploads, one download, no repairs and one deletion make 4 pending items and a warning,
    // not a failure.
    const std::int64_t pending =
        checkedSum({plan->uploadCount(), plan->downloadCount(), plan->repairCount(), plan->deletionCount()});
    if (pending > 0) {
        append(baselineID, baselineTitle, SyncDiagnosticLevel::warning,
               "基線有效，但目前有 " + std::to_string(pending) + " 筆變更或刪除尚待同步。");
        return Next::proceed;
    }
    // Reached only with no conflicts and nothing pending.
    append(baselineID, baselineTitle, SyncDiagnosticLevel::passed, "本機、雲端與同步基線一致。");
    return Next::proceed;
}

} // namespace Kelvary
