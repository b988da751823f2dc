/*
 * Maps each kind of vault failure to its fixed user-facing sentence. Of the stored state, only the
 * kind selects the text.
 */
#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"

namespace Kelvary {

std::string VaultCryptoError::localizedDescription() const
{
    switch (kind_) {
    // The only text with a variable part: a status of -1 appears as -1 between the brackets.
    // Elsewhere the status stays 0 and is not shown.
    case Kind::randomGenerationFailed: return "無法產生加密安全亂數（" + std::to_string(status_) + "）。";
    case Kind::invalidOwner: return "加密保管庫缺少有效的帳號識別。";
    case Kind::invalidMasterKey: return "加密保管庫主金鑰格式不正確。";
    case Kind::unsupportedFormat: return "這份加密資料使用尚未支援的格式版本。";
    case Kind::unsupportedKeyVersion: return "找不到這份資料所需的主金鑰版本。";
    case Kind::invalidMetadata: return "加密資料的識別資訊不正確。";
    case Kind::encryptionFailed: return "無法加密同步資料。";
    case Kind::authenticationFailed: return "加密資料驗證失敗，資料可能已損毀或不屬於這個帳號。";
    case Kind::invalidPassphrase: return "同步密語格式不符合安全要求。";
    case Kind::invalidRecoveryKey: return "復原金鑰格式不正確。";
    case Kind::invalidDerivationParameters: return "加密封套的金鑰衍生參數不安全或不受支援。";
    case Kind::keyDerivationFailed: return "無法從同步密語衍生加密金鑰。";
    case Kind::wrongWrappingMethod: return "加密封套與目前選擇的復原方式不相符。";
    }
    // Only a kind outside the enum gets here.
    return {};
}

} // namespace Kelvary
