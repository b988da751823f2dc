#include "Kelvary/Models/Sync/Hosts/CloudInventoryRestoreError.h"

namespace Kelvary {

std::string localizedDescription(CloudInventoryRestoreError error)
{
    switch (error) {
    case CloudInventoryRestoreError::localInventoryNotEmpty: return "這台電腦已有主機或群組，無法套用空白裝置還原。";
    case CloudInventoryRestoreError::invalidInventory: return "雲端解密後的主機或群組結構不正確，已停止還原。";
    }
    return {};
}

} // namespace Kelvary
