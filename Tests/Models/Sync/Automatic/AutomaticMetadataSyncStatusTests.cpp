// Test labels: sync
// The values the automatic host, group and password pass publishes: its status lines, the title of a pending
// confirmation, and the texts of its own errors.

#include <gtest/gtest.h>

#include "Kelvary/Models/Sync/Automatic/AutomaticMetadataSyncError.h"
#include "Kelvary/Models/Sync/Automatic/AutomaticMetadataSyncStatus.h"
#include "Kelvary/Models/Sync/Automatic/PendingRecentSyncConfirmation.h"

using namespace Kelvary;
using Status = AutomaticMetadataSyncStatus;

// Pins the exact wording that the automatic sync shows to the user. Status values come from
// factories that carry a count, a text or nothing, and message() puts the count into a sentence,
// passes a paused or failed text through unchanged, or returns a fixed line. The remaining tests
// cover equality, the title of a pending confirmation and the error texts. Wording is compared in
// full, so a changed text has to be changed here too.
TEST(AutomaticMetadataSyncStatus, EachCaseHasItsLine)
{
    const std::vector<std::pair<Status, std::string>> cases = {
        {Status::waitingForConfirmation(2), "有 2 筆近期跨裝置變更，等待確認"},
        {Status::waitingForConfirmation(12), "有 12 筆近期跨裝置變更，等待確認"},
        {Status::paused("已選擇不更新；這台電腦的變更尚未同步。"), "已選擇不更新；這台電腦的變更尚未同步。"},
        {Status::failed("雲端服務暫時無法完成主機同步，將自動重試。"), "雲端服務暫時無法完成主機同步，將自動重試。"},
        {Status::disabled(), "自動同步已關閉"},
        {Status::idle(), "同步就緒"},
        {Status::scheduled(), "已排入同步"},
        {Status::syncing(), "正在進行端對端加密同步…"},
        {Status::cancelled(), "同步已取消"},
    };
    for (const auto& [status, line] : cases) EXPECT_EQ(status.message(), line);
}

// Paused and failed can carry the same text, so equality has to look at the case as well as the
// payload. A default-constructed status is the disabled one.
TEST(AutomaticMetadataSyncStatus, EqualOnlyWithTheSameCaseAndPayload)
{
    EXPECT_EQ(Status::paused("x"), Status::paused("x"));
    EXPECT_NE(Status::paused("x"), Status::failed("x"));
    EXPECT_NE(Status::paused("x"), Status::paused("y"));
    EXPECT_EQ(Status::waitingForConfirmation(2), Status::waitingForConfirmation(2));
    EXPECT_NE(Status::waitingForConfirmation(2), Status::waitingForConfirmation(3));
    EXPECT_EQ(Status{}, Status::disabled());
}

TEST(AutomaticMetadataSyncStatus, AConfirmationIsTitledByItsOneRecordOrByTheirNumber)
{
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((PendingRecentSyncConfirmation{"a", {"db"}}.title()), "db");
    EXPECT_EQ((PendingRecentSyncConfirmation{"a", {"a", "b", "c"}}.title()), "3 筆同步資料");
    // A list of exactly one record gives that record's own name; from two on, the title gives the
    // count and leaves the names out.
    EXPECT_EQ((PendingRecentSyncConfirmation{"a", {"db 的密碼", "web 的密碼"}}.title()), "2 筆同步資料");
    // The records are the same, so the first field alone must make two confirmations unequal.
    EXPECT_NE((PendingRecentSyncConfirmation{"a", {"db"}}), (PendingRecentSyncConfirmation{"b", {"db"}}));
}

TEST(AutomaticMetadataSyncStatus, ErrorTexts)
{
    EXPECT_EQ(localizedDescription(AutomaticMetadataSyncError::missingBaseline), "請先完成首次同步並建立這台電腦的同步基線。");
    EXPECT_EQ(localizedDescription(AutomaticMetadataSyncError::unsupportedConflict),
              "同步資料的類型或階層不一致；已停止自動同步。");
    EXPECT_EQ(localizedDescription(AutomaticMetadataSyncError::localChangedDuringSync),
              "同步期間本機資料再次變更，稍後會用最新版重新同步。");
    EXPECT_EQ(localizedDescription(AutomaticMetadataSyncError::verificationFailed),
              "同步後回讀驗證未通過，沒有套用下載內容。");
}
