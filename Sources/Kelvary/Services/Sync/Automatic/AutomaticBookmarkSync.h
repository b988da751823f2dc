#pragma once

// The bookmark pass of every automatic sync round: the signed-in account's remote-folder bookmarks against its
// cloud collection, through the bookmark sync engine (how: AutomaticPartitionSync.h). Never fails; its status
// line is the bookmark store's `syncMessage`, shown by the bookmark manager.

#include <QCoroTask>

#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"

namespace Kelvary {

class CloudAccountStore;
class SFTPBookmarkStore;
class SyncSettingsStore;
class VaultSetupStore;

namespace AutomaticBookmarkSync {

inline constexpr const char* runningText = "正在同步遠端書籤…";
inline constexpr const char* changesRemainText = "尚有遠端書籤變更等待下一次同步。";
inline constexpr const char* permissionDeniedText = "遠端書籤同步未獲允許；請確認服務的同步規則已更新。本機內容已保留。";
inline constexpr const char* writtenFirstText = "其他裝置剛更新遠端書籤，將於下次同步重新合併。";
inline constexpr const char* serviceRetryText = "雲端服務暫時無法完成遠端書籤同步，將自動重試。";

QCoro::Task<SyncAttemptOutcome> synchronize(SyncRoundContext round, SFTPBookmarkStore& store,
                                            SyncSettingsStore& settings, CloudAccountStore& accountStore,
                                            VaultSetupStore& vault, AutomaticSyncPassDependencies dependencies = {});

} // namespace AutomaticBookmarkSync

} // namespace Kelvary
