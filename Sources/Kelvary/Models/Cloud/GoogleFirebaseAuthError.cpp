/*
 * Turns each sign-in failure into the text the account shows. The three kinds that carry an HTTP
 * status print it, and the failed code exchange adds its diagnostic; the others are fixed
 * sentences that ignore both fields.
 */
#include "Kelvary/Models/Cloud/GoogleFirebaseAuthError.h"

namespace Kelvary {

std::string GoogleFirebaseAuthError::description() const
{
    // There is no default case, so a compiler can warn when a new kind lacks a text. The return
    // after the switch serves values outside the enumeration and repeats the `invalidResponse`
    // text.
    switch (kind) {
    case Kind::googleTokenExchangeFailed:
        return "Google 登入交換失敗（HTTP " + std::to_string(status) + "，" + diagnostic + "）。";
    case Kind::firebaseSignInFailed: return "Google 登入驗證失敗（HTTP " + std::to_string(status) + "）。";
    case Kind::firebaseRefreshFailed: return "Google 登入狀態更新失敗（HTTP " + std::to_string(status) + "）。";
    case Kind::invalidAuthorizationURL: return "無法建立 Google 登入網址。";
    case Kind::invalidRedirectURI: return "Google 登入本機回呼網址無效。";
    case Kind::invalidHTTPResponse: return "登入服務回傳了無效的網路回應。";
    case Kind::missingGoogleIDToken: return "Google 沒有回傳身分 Token。";
    case Kind::cloudSyncAccessUnavailable:
        return "此雲端同步服務暫未開放此 Google 帳號使用。既有使用者請確認使用原本的 Google 帳號；如需自行架設同步服務，請參考專案指南。本機功能不受影響。";
    case Kind::accountConfirmationRequired:
        return "此 Google 帳號需要先確認既有的登入身分，暫時無法完成同步服務登入。請聯絡此同步服務的管理者協助確認。";
    case Kind::additionalVerificationRequired:
        return "同步服務要求額外的身分驗證，目前 Corvane 尚無法完成此驗證。請聯絡此同步服務的管理者。";
    case Kind::accountDisabled: return "此帳號已被同步服務停用。請聯絡此同步服務的管理者。";
    case Kind::firebaseSignInRejected: return "同步服務未接受這次登入。請稍後重新嘗試；若持續發生，請聯絡此同步服務的管理者。";
    case Kind::invalidResponse: return "登入服務回傳的資料格式不正確。";
    }
    return "登入服務回傳的資料格式不正確。";
}

} // namespace Kelvary
