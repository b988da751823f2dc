/*
 * Gives each password sync error its fixed Chinese text. The switch has no default, so a compiler
 * that warns about unhandled enumerators can point out a new case.
 */
#include "Kelvary/Models/Sync/Passwords/PasswordSyncError.h"

namespace Kelvary {

std::string localizedDescription(PasswordSyncError error)
{
    switch (error) {
    case PasswordSyncError::invalidPayload: return "同步密碼資料格式不正確。";
    case PasswordSyncError::passwordTooLarge: return "主機密碼超過同步安全上限。";
    case PasswordSyncError::invalidBaseline: return "這台電腦的密碼同步基線格式不正確。";
    case PasswordSyncError::remoteRecordMissing: return "雲端缺少原本已同步的密碼紀錄，已停止以避免覆蓋。";
    case PasswordSyncError::orphanedPassword: return "雲端密碼找不到對應主機，已停止以避免套用到錯誤主機。";
    case PasswordSyncError::verificationFailed: return "密碼同步後回讀驗證失敗。";
    }
    // Reached only by a value outside the enumerators, which then reads as invalidPayload.
    return "同步密碼資料格式不正確。";
}

} // namespace Kelvary
