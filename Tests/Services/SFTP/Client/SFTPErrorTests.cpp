// Test labels: sftp
// The user-facing texts of the SFTP client's error families.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Connection/SFTPConnectionError.h"
#include "Kelvary/Services/SFTP/Browser/SFTPFileOperationError.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferError.h"

using namespace Kelvary;

// Builds each error through its static factory and compares errorDescription() with the complete
// literal, so one changed character, space or full stop fails. Where an error carries data, some
// cases also read it back through accessors, apart from the text. The errors are plain values
// here: no client or server runs, and the tests share no state.
TEST(SFTPErrors, ConnectionErrorTexts)
{
    // An empty message changes the sentence itself: the colon goes and "。" closes it. A given
    // message ends the text exactly as passed, so "缺少 SSH 目的地。" brings its own full stop and
    // "Connection refused" ends without one.
    const std::vector<std::pair<SFTPConnectionError, std::string>> cases = {
        {SFTPConnectionError::failedToStart("缺少 SSH 目的地。"), "無法啟動 SFTP 連線：缺少 SSH 目的地。"},
        {SFTPConnectionError::failedToStart(""), "無法啟動 SFTP 連線。"},
        {SFTPConnectionError::connectionClosed("Connection refused"), "SFTP 連線已關閉：Connection refused"},
        {SFTPConnectionError::connectionClosed(""), "SFTP 連線已關閉。"},
        // No trimming: a blank message is a message.
        {SFTPConnectionError::connectionClosed(" "), "SFTP 連線已關閉： "},
        {SFTPConnectionError::cancelled(), "SFTP 操作已取消。"},
        {SFTPConnectionError::timedOut(), "SFTP 伺服器回應逾時，連線已關閉，請重新連線。"},
        {SFTPConnectionError::missingSavedPassword(),
         "這台主機尚未在本機加密保管庫儲存密碼。請先編輯主機並儲存密碼，再使用 SFTP。"},
        {SFTPConnectionError::unsupportedPassword(), "目前無法將包含換行或過長的密碼安全交給 OpenSSH。"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.errorDescription(), text);
    EXPECT_EQ(SFTPConnectionError::connectionClosed("x").kind(), SFTPConnectionError::Kind::connectionClosed);
    EXPECT_EQ(SFTPConnectionError::connectionClosed("x").message(), "x");
}

TEST(SFTPErrors, TransferErrorTextsAndPayloads)
{
    // The path is passed first, yet the text opens with the reason. Both are strings, so swapped
    // arguments would still compile; the text and the two accessors catch that.
    const auto cleanup = SFTPTransferError::cleanupRequired("/srv/.corvane-upload-1", "寫入失敗。");
    EXPECT_EQ(cleanup.errorDescription(),
              "寫入失敗。 暫存項目可能仍存在：/srv/.corvane-upload-1。請重新連線後檢查；原目標未被本次傳輸替換。");
    EXPECT_EQ(cleanup.path(), "/srv/.corvane-upload-1");
    EXPECT_EQ(cleanup.reason(), "寫入失敗。");

    const auto unknown = SFTPTransferError::outcomeUnknown("/srv/a.txt", "/srv/.corvane-upload-2");
    EXPECT_EQ(unknown.kind(), SFTPTransferError::Kind::outcomeUnknown);
    EXPECT_EQ(unknown.errorDescription(),
              "伺服器未確認最後的替換結果。請檢查 /srv/a.txt 及暫存位置 /srv/.corvane-upload-2，不要直接重試覆蓋。");
    EXPECT_EQ(unknown.destination(), "/srv/a.txt");
    EXPECT_EQ(unknown.temporaryPath(), "/srv/.corvane-upload-2");

    // Unlike cleanupRequired, whose text says the target was not replaced, this one reports a
    // finished transfer with only the temporary folder left over.
    EXPECT_EQ(SFTPTransferError::publishedCleanupRequired("/srv/a.txt", "/srv/.corvane-upload-3").errorDescription(),
              "/srv/a.txt 已傳輸完成，但暫存資料夾未能清除：/srv/.corvane-upload-3。請重新連線後檢查。");
    EXPECT_EQ(SFTPTransferError::unsafeOverwrite().errorDescription(),
              "此目標無法安全覆蓋。請改用新名稱；同名資料夾請先進入資料夾，再傳輸個別檔案。");
}

TEST(SFTPErrors, FileOperationErrorTexts)
{
    EXPECT_EQ(SFTPFileOperationError::destinationExists("報告.pdf").errorDescription(),
              "目標位置已經有「報告.pdf」，為避免覆蓋資料，操作已停止。");
    EXPECT_EQ(SFTPFileOperationError::unsafeName("../etc").errorDescription(),
              "遠端伺服器傳回不安全的檔名「../etc」，操作已停止。");
    EXPECT_EQ(SFTPFileOperationError::symbolicLinkTransferUnsupported("current").errorDescription(),
              "目前不會自動跟隨符號連結「current」，以免意外傳輸連結範圍外的資料。");
    // An empty name gets no wording of its own, unlike an empty connection message: the brackets
    // stay, with nothing between them.
    EXPECT_EQ(SFTPFileOperationError::notARegularFile("").errorDescription(), "「」不是可傳輸的一般檔案。");
    EXPECT_EQ(SFTPFileOperationError::notARegularFile("fifo").name(), "fifo");
}
