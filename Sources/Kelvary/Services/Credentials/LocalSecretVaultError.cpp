/*
 * Builds the error values of the secret stores and the Chinese texts shown for them.
 * SecretStoreError::description() hands over to whichever of the three error types it holds, so
 * callers need not tell them apart.
 */
#include "Kelvary/Services/Credentials/LocalSecretVaultError.h"

namespace Kelvary {

std::string description(LocalSecretVaultError error)
{
    switch (error) {
    case LocalSecretVaultError::missingRootKey:
        return "本機機密保管庫存在，但其系統金鑰圈根金鑰遺失。為避免覆寫資料，Corvane 已停止存取。";
    case LocalSecretVaultError::invalidRootKey:
        return "本機機密保管庫的系統金鑰圈根金鑰格式不正確。";
    case LocalSecretVaultError::unsupportedFormat:
        return "本機機密保管庫使用尚未支援的格式版本。";
    case LocalSecretVaultError::authenticationFailed:
        return "本機機密保管庫驗證失敗，資料可能已損毀或根金鑰不相符。";
    case LocalSecretVaultError::invalidIdentifier:
        return "機密資料缺少有效的服務或帳號識別。";
    case LocalSecretVaultError::verificationFailed:
        return "機密資料寫入後驗證失敗；原有系統金鑰圈資料尚未移除。";
    }
    // Reached only by a value outside the enumerators; a new enumerator needs its own case or its
    // text will be empty.
    return {};
}

KeychainStoreError KeychainStoreError::operationFailed(std::int32_t status, std::string message)
{
    KeychainStoreError error;
    error.kind = Kind::operationFailed;
    error.status = status;
    error.message = std::move(message);
    return error;
}

KeychainStoreError KeychainStoreError::invalidData()
{
    KeychainStoreError error;
    error.kind = Kind::invalidData;
    return error;
}

std::string KeychainStoreError::description() const
{
    if (kind == Kind::invalidData) return "系統金鑰圈中的密碼資料無法讀取。";
    // Status 5 with the message "locked" reads "系統金鑰圈操作失敗（5：locked）。"; without a message it ends
    // in "（5）。".
    std::string text = "系統金鑰圈操作失敗（" + std::to_string(status);
    if (!message.empty()) text += "：" + message;
    return text + "）。";
}

std::string SecretStoreError::description() const
{
    // Qualified because the member function of the same name hides the free one.
    if (const auto* vault = vaultError()) return Kelvary::description(*vault);
    if (const auto* keychain = keychainError()) return keychain->description();
    return fileError()->description();
}

} // namespace Kelvary
