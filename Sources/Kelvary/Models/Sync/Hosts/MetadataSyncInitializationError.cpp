/*
 * Picks one fixed sentence for each reason through a switch without a default, so a new enumerator
 * needs its own case here or its text comes out empty.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataSyncInitializationError.h"

namespace Kelvary {

std::string localizedDescription(MetadataSyncInitializationError error)
{
    switch (error) {
    case MetadataSyncInitializationError::previewOutdated: return "本機資料已在預覽後改變，請重新建立同步預覽。";
    case MetadataSyncInitializationError::cloudNoLongerEmpty:
        return "雲端已在預覽後出現主機資料，已停止上傳；請重新建立預覽。";
    case MetadataSyncInitializationError::previewNotEligible:
        return "這份預覽包含雲端資料或衝突，不能用來初始化空的雲端保管庫。";
    case MetadataSyncInitializationError::nothingToUpload: return "目前沒有本機主機或群組需要上傳。";
    case MetadataSyncInitializationError::verificationFailed: return "上傳後的加密資料驗證未通過；同步仍保持關閉。";
    }
    return {};
}

} // namespace Kelvary
