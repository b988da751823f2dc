#pragma once

// The snippet pass of every automatic sync round: the signed-in account's command snippets against its cloud
// collection, through the snippet sync engine (how: AutomaticPartitionSync.h). Never fails; its status line is
// the snippet store's `syncMessage`, shown by the snippet library.

#include <QCoroTask>

#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"

namespace Kelvary {

class CloudAccountStore;
class CommandSnippetStore;
class SyncSettingsStore;
class VaultSetupStore;

namespace AutomaticSnippetSync {

inline constexpr const char* runningText = "正在同步指令…";
inline constexpr const char* changesRemainText = "尚有指令變更等待下一次同步。";
inline constexpr const char* permissionDeniedText = "指令同步未獲允許；請確認服務的同步規則已更新。本機內容已保留。";
inline constexpr const char* writtenFirstText = "其他裝置剛更新指令，將於下次同步重新合併。";
inline constexpr const char* serviceRetryText = "雲端服務暫時無法完成指令同步，將自動重試。";

QCoro::Task<SyncAttemptOutcome> synchronize(SyncRoundContext round, CommandSnippetStore& store,
                                            SyncSettingsStore& settings, CloudAccountStore& accountStore,
                                            VaultSetupStore& vault, AutomaticSyncPassDependencies dependencies = {});

} // namespace AutomaticSnippetSync

} // namespace Kelvary
