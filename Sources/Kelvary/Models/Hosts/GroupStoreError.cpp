/*
 * Maps each group or host-move error to its fixed Chinese message.
 */
#include "Kelvary/Models/Hosts/GroupStoreError.h"

namespace Kelvary {

std::string localizedDescription(GroupStoreError error)
{
    switch (error) {
    case GroupStoreError::emptyName: return "請輸入群組名稱。";
    case GroupStoreError::duplicateName: return "同一層已經有同名群組。";
    case GroupStoreError::missingGroup: return "找不到指定的群組。";
    case GroupStoreError::invalidParent: return "找不到指定的上層群組。";
    case GroupStoreError::cyclicParent: return "群組不能放進自己或自己的子群組。";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers can warn about an enumerator without a message.
    return {};
}

std::string localizedDescription(HostGroupMoveError error)
{
    switch (error) {
    case HostGroupMoveError::missingHost: return "找不到要移動的主機。";
    case HostGroupMoveError::missingGroup: return "找不到目標分類。";
    }
    return {};
}

} // namespace Kelvary
