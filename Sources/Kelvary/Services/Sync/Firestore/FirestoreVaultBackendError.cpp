/*
 * Turns each kind of vault backend failure into its message for the user; only a server failure
 * includes the HTTP status.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackendError.h"

namespace Kelvary {

std::string FirestoreVaultBackendError::description() const
{
    switch (kind_) {
    case Kind::serverFailure: return "雲端同步服務暫時無法完成操作（HTTP " + std::to_string(status_) + "）。";
    case Kind::invalidRequest: return "無法建立雲端加密封套請求。";
    // The number is written out here and must follow `FirestoreVaultBackend::maximumPayloadBytes`
    // (65,536 bytes) if that changes.
    case Kind::payloadTooLarge: return "加密封套超過允許的 64 KiB。";
    case Kind::invalidResponse: return "雲端同步服務回傳的加密封套格式不正確。";
    case Kind::permissionDenied: return "雲端存取規則拒絕讀寫加密封套。";
    case Kind::authenticationExpired: return "Google 登入狀態已失效，請重新登入。";
    case Kind::envelopeChanged: return "雲端保管庫在設定期間發生變更，請重新開始以避免覆蓋。";
    }
    return {};
}

} // namespace Kelvary
