/*
 * Gives each reason for a stopped setup its fixed Chinese text, through a switch without a default
 * so that compiler warnings can catch an unhandled new case.
 */
#include "Kelvary/Models/Sync/Setup/UnifiedSyncSetupError.h"

namespace Kelvary {

std::string localizedDescription(UnifiedSyncSetupError error)
{
    switch (error) {
    case UnifiedSyncSetupError::signedOut: return "請先登入要用來同步的 Google 帳戶。";
    case UnifiedSyncSetupError::cloudChanged: return "雲端保管庫在設定期間發生變更，請重新開始以避免覆蓋。";
    case UnifiedSyncSetupError::incompatibleInventory:
        return "這台電腦與雲端有相同識別碼但內容不同的資料；請先執行同步功能檢測。";
    case UnifiedSyncSetupError::recentPasswordConflict: return "這台電腦與雲端有近期密碼衝突；請先執行同步功能檢測。";
    case UnifiedSyncSetupError::verificationFailed: return "同步啟用後的回讀驗證未通過，開關仍保持關閉。";
    }
    // A value outside the enumerators gives an empty text.
    return {};
}

} // namespace Kelvary
