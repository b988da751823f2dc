#include "Kelvary/Platform/Desktop/KeychainBackend.h"

#include "Kelvary/Platform/Threads/SerialWorker.h"

namespace Kelvary::KeychainStatus {

std::optional<std::string> message(std::int32_t status)
{
    switch (status) {
    case success: return "沒有錯誤。";
    case itemNotFound: return "在系統金鑰圈中找不到指定的項目。";
    case duplicateItem: return "系統金鑰圈中已有相同的項目。";
    case notAvailable: return "系統金鑰圈無法使用：找不到 Secret Service（請確認桌面工作階段的金鑰圈服務已啟動）。";
    case interactionNotAllowed: return "系統金鑰圈已鎖定，目前無法解鎖。";
    case userCanceled: return "使用者取消了系統金鑰圈的解鎖。";
    case invalidParameter: return "系統金鑰圈項目缺少服務或帳號。";
    case internalComponent: return "系統金鑰圈服務發生錯誤。";
    default: return std::nullopt;
    }
}

} // namespace Kelvary::KeychainStatus

namespace Kelvary {

SerialWorker& keychainWorker()
{
    // Never destroyed: a call may still wait on the user's prompt while the process exits.
    static SerialWorker* worker = new SerialWorker("Corvane.keychain");
    return *worker;
}

} // namespace Kelvary
