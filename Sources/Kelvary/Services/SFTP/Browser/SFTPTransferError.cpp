/*
 * Builds the user's message from the strings the error's maker stored for its kind.
 */
#include "Kelvary/Services/SFTP/Browser/SFTPTransferError.h"

namespace Kelvary {

std::string SFTPTransferError::errorDescription() const
{
    switch (kind_) {
    case Kind::cleanupRequired:
        // reason_ opens the message, so it should read as a complete sentence.
        return reason_ + " 暫存項目可能仍存在：" + path_ + "。請重新連線後檢查；原目標未被本次傳輸替換。";
    case Kind::outcomeUnknown:
        return "伺服器未確認最後的替換結果。請檢查 " + destination_ + " 及暫存位置 " + temporaryPath_
            + "，不要直接重試覆蓋。";
    case Kind::publishedCleanupRequired:
        return destination_ + " 已傳輸完成，但暫存資料夾未能清除：" + temporaryPath_ + "。請重新連線後檢查。";
    case Kind::unsafeOverwrite:
        return "此目標無法安全覆蓋。請改用新名稱；同名資料夾請先進入資料夾，再傳輸個別檔案。";
    }
    // Reached only if kind_ holds no listed value.
    return {};
}

} // namespace Kelvary
