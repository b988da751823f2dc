/*
 * Supplies the fixed user text for each reason to stop a restore.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataSyncRestoreError.h"

namespace Kelvary {

std::string localizedDescription(MetadataSyncRestoreError error)
{
    switch (error) {
    case MetadataSyncRestoreError::previewOutdated: return "雲端資料已在預覽後改變，請重新建立同步預覽。";
    case MetadataSyncRestoreError::localInventoryNotEmpty: return "這台電腦已有主機或群組，空白裝置還原已停止。";
    case MetadataSyncRestoreError::previewNotEligible: return "這份預覽不符合空白裝置安全還原條件。";
    case MetadataSyncRestoreError::nothingToDownload: return "雲端沒有可還原的主機或群組。";
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return {};
}

} // namespace Kelvary
