/*
 * Gives each stop reason one fixed Traditional Chinese sentence; the switch has no default, so the
 * empty string is left for a value outside the enumeration.
 */
#include "Kelvary/Models/Sync/Automatic/AutomaticMetadataSyncError.h"

namespace Kelvary {

std::string localizedDescription(AutomaticMetadataSyncError error)
{
    switch (error) {
    case AutomaticMetadataSyncError::missingBaseline: return "請先完成首次同步並建立這台電腦的同步基線。";
    case AutomaticMetadataSyncError::unsupportedConflict: return "同步資料的類型或階層不一致；已停止自動同步。";
    case AutomaticMetadataSyncError::localChangedDuringSync: return "同步期間本機資料再次變更，稍後會用最新版重新同步。";
    case AutomaticMetadataSyncError::verificationFailed: return "同步後回讀驗證未通過，沒有套用下載內容。";
    }
    return {};
}

} // namespace Kelvary
