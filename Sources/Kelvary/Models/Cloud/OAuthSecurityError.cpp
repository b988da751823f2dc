/*
 * Maps an error's kind to the sentence shown in Traditional Chinese; only two kinds add data of
 * their own, the generator's status and the provider's code.
 */
#include "Kelvary/Models/Cloud/OAuthSecurityError.h"

namespace Kelvary {

std::string OAuthSecurityError::description() const
{
    // No default case, so a compiler can warn when a new kind has no text.
    switch (kind) {
    case Kind::randomGenerationFailed: return "無法產生 OAuth 安全亂數（" + std::to_string(status) + "）。";
    case Kind::providerError: return "Google 拒絕登入：" + message;
    case Kind::invalidRandomByteCount: return "OAuth 安全亂數長度不正確。";
    case Kind::invalidCallback: return "Google 登入回呼格式不正確。";
    case Kind::callbackPathMismatch: return "Google 登入回呼路徑不正確。";
    case Kind::missingAuthorizationCode: return "Google 沒有回傳授權碼。";
    case Kind::missingState: return "Google 登入回呼缺少 state。";
    case Kind::stateMismatch: return "Google 登入回呼驗證失敗，已取消登入。";
    case Kind::invalidIDToken: return "Google 身分 Token 格式不正確。";
    case Kind::invalidIssuer: return "Google 身分 Token 發行者不正確。";
    case Kind::invalidAudience: return "Google 身分 Token 不屬於這個 Corvane OAuth Client。";
    case Kind::invalidNonce: return "Google 身分 Token 的 nonce 驗證失敗。";
    case Kind::expiredIDToken: return "Google 身分 Token 已過期。";
    }
    // Reached only when kind holds a value that names no enumerator.
    return "Google 登入回呼格式不正確。";
}

} // namespace Kelvary
