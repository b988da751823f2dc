/*
 * Turns a status into one line of text: a fixed sentence for most kinds, the stored text for a
 * pause or failure, and a sentence built around the count for waiting records.
 */
#include "Kelvary/Models/Sync/Automatic/AutomaticMetadataSyncStatus.h"

namespace Kelvary {

std::string AutomaticMetadataSyncStatus::message() const
{
    switch (kind) {
    case Kind::waitingForConfirmation: return "有 " + std::to_string(recordCount) + " 筆近期跨裝置變更，等待確認";
    case Kind::paused:
    case Kind::failed: return text;
    case Kind::disabled: return "自動同步已關閉";
    case Kind::idle: return "同步就緒";
    case Kind::scheduled: return "已排入同步";
    case Kind::syncing: return "正在進行端對端加密同步…";
    case Kind::cancelled: return "同步已取消";
    }
    return text;
}

} // namespace Kelvary
