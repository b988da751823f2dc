/*
 * Turns a failure's kind into the fixed text shown to the user. Only the text of a server failure
 * varies: a status of 503 appears in it as "HTTP 503".
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"

namespace Kelvary {

std::string FirestoreMetadataBackendError::description() const
{
    switch (kind_) {
    case Kind::serverFailure: return "雲端同步服務暫時無法完成同步（HTTP " + std::to_string(status_) + "）。";
    case Kind::invalidRecord: return "加密同步紀錄格式不正確。";
    case Kind::invalidResponse: return "雲端同步服務回傳的加密紀錄格式不正確。";
    case Kind::responseTooLarge: return "雲端同步服務回傳的資料超過安全大小限制。";
    case Kind::permissionDenied: return "雲端存取規則拒絕讀寫同步紀錄。";
    case Kind::authenticationExpired: return "Google 登入狀態已失效，請重新登入。";
    case Kind::documentAlreadyExists: return "雲端同步紀錄已由另一個操作建立，已停止以避免覆蓋。";
    case Kind::tooManyPages: return "雲端同步資料量超過安全上限。";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace Kelvary
