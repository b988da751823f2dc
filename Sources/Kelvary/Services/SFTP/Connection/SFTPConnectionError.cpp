/*
 * Builds the Chinese text for each failure kind, adding the stored message after a colon only for
 * the two kinds that carry one, and only when it is not empty.
 */
#include "Kelvary/Services/SFTP/Connection/SFTPConnectionError.h"

namespace Kelvary {

std::string SFTPConnectionError::errorDescription() const
{
    switch (kind_) {
    case Kind::failedToStart: return message_.empty() ? "無法啟動 SFTP 連線。" : "無法啟動 SFTP 連線：" + message_;
    case Kind::connectionClosed: return message_.empty() ? "SFTP 連線已關閉。" : "SFTP 連線已關閉：" + message_;
    case Kind::cancelled: return "SFTP 操作已取消。";
    case Kind::timedOut: return "SFTP 伺服器回應逾時，連線已關閉，請重新連線。";
    case Kind::missingSavedPassword:
        return "這台主機尚未在本機加密保管庫儲存密碼。請先編輯主機並儲存密碼，再使用 SFTP。";
    case Kind::unsupportedPassword: return "目前無法將包含換行或過長的密碼安全交給 OpenSSH。";
    }
    return {};
}

} // namespace Kelvary
