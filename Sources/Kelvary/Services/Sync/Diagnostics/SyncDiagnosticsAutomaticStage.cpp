// The self-test's last stage: the sync switch and what the automatic host, group and password pass is doing or
// how it last ended. Only an idle pass with a recorded success passes; a pass that failed fails; everything
// else is a warning, since it cannot confirm that this computer is in step.

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsTimeFormat.h"

namespace Kelvary {

namespace {

constexpr const char* automaticID = "automatic-sync";
constexpr const char* automaticTitle = "自動同步";
constexpr const char* roundTitle = "主機／密碼自動同步";

// The row for the switch, the automatic pass's status and its last success.
SyncDiagnosticResult automaticSyncResult(bool switchedOn, const AutomaticMetadataSyncStatus& status,
                                         const std::optional<Date>& lastSuccess)
{
    using Kind = AutomaticMetadataSyncStatus::Kind;
    const auto row = [](const char* title, std::string detail, SyncDiagnosticLevel level = SyncDiagnosticLevel::warning) {
        return SyncDiagnosticResult{automaticID, title, std::move(detail), level};
    };
    if (!switchedOn) return row(automaticTitle, "同步開關目前是關閉狀態。");
    switch (status.kind) {
    case Kind::waitingForConfirmation:
        return row(automaticTitle, "有 " + std::to_string(status.recordCount) + " 筆近期變更正在等待你的確認。");
    case Kind::paused: return row(automaticTitle, status.text);
    case Kind::failed: return row(automaticTitle, status.text, SyncDiagnosticLevel::failed);
    case Kind::scheduled:
    case Kind::syncing: return row(roundTitle, "目前已排程或正在執行，尚不能確認成功；Logs 結果請見帳號與同步頁。");
    case Kind::cancelled: return row(roundTitle, "上次同步已取消，不代表已同步完成。");
    case Kind::disabled: return row(automaticTitle, "同步開關已開啟，但自動同步程序尚未啟動。");
    case Kind::idle: break;
    }
    if (!lastSuccess) return row(automaticTitle, "同步程序就緒，但這台電腦尚無成功同步紀錄。");
    return row(automaticTitle, "同步程序就緒；上次成功時間：" + SyncDiagnosticsTimeFormat::mediumDateTime(*lastSuccess) + "。",
               SyncDiagnosticLevel::passed);
}

} // namespace

SyncDiagnosticsRun::Next SyncDiagnosticsRun::checkAutomaticSync()
{
    if (!canContinue()) return Next::abandon;
    stage("正在檢查主機／密碼自動同步狀態…");
    const AutomaticMetadataSyncStore& automatic = *stores_.automaticSync;
    SyncDiagnosticResult result =
        automaticSyncResult(stores_.settings->metadataSyncEnabled(), automatic.status(), automatic.lastSuccessfulSyncAt());
    if (store_) store_->publishResult(number_, std::move(result));
    return Next::finish;
}

} // namespace Kelvary
