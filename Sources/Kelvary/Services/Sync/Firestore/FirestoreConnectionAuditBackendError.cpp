/*
 * Maps each error kind to its fixed Traditional Chinese message for the user.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackendError.h"

namespace Kelvary {

std::string FirestoreConnectionAuditBackendError::description() const
{
    switch (kind_) {
    // The one message with a number in it: status 503 ends in "（HTTP 503）".
    case Kind::serverFailure: return "雲端連線紀錄服務暫時無法完成同步（HTTP " + std::to_string(status_) + "）。";
    case Kind::invalidRecord: return "加密連線紀錄格式不正確。";
    case Kind::invalidResponse: return "雲端服務回傳的加密連線紀錄格式不正確。";
    case Kind::responseTooLarge: return "雲端連線紀錄超過安全大小限制。";
    case Kind::permissionDenied: return "雲端存取規則拒絕連線紀錄操作。";
    case Kind::authenticationExpired: return "Google 登入狀態已失效，請重新登入。";
    case Kind::documentAlreadyExists: return "這筆連線紀錄已存在。";
    case Kind::tooManyPages: return "雲端連線紀錄量超過安全上限。";
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return {};
}

} // namespace Kelvary
