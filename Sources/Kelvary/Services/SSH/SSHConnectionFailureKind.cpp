/*
 * Maps each failure kind to its persisted code and to the Chinese texts shown to the user. One
 * table serves both directions of the code conversion, while two switches choose the title and the
 * suggestion. The functions keep no state, and SSHConnectionLogParser uses title() both as an
 * event's message and in the key that suppresses repeats.
 */
#include "Kelvary/Services/SSH/SSHConnectionFailureKind.h"

#include <array>
#include <utility>

namespace Kelvary {

namespace {

// A new kind needs a row here and a larger size. A size raised without a row would leave an entry
// with the zero kind, addressResolution, and an empty code, which failureKindFromRawValue("")
// would then match.
constexpr std::array<std::pair<SSHConnectionFailureKind, std::string_view>, 13> rawValues = {{
    {SSHConnectionFailureKind::addressResolution, "addressResolution"},
    {SSHConnectionFailureKind::timeout, "timeout"},
    {SSHConnectionFailureKind::refused, "refused"},
    {SSHConnectionFailureKind::unreachable, "unreachable"},
    {SSHConnectionFailureKind::authenticationRejected, "authenticationRejected"},
    {SSHConnectionFailureKind::hostKeyVerification, "hostKeyVerification"},
    {SSHConnectionFailureKind::keyExchangeAlgorithm, "keyExchangeAlgorithm"},
    {SSHConnectionFailureKind::hostKeyAlgorithm, "hostKeyAlgorithm"},
    {SSHConnectionFailureKind::cipherAlgorithm, "cipherAlgorithm"},
    {SSHConnectionFailureKind::privateKeyUnavailable, "privateKeyUnavailable"},
    {SSHConnectionFailureKind::agentUnavailable, "agentUnavailable"},
    {SSHConnectionFailureKind::remoteClosed, "remoteClosed"},
    {SSHConnectionFailureKind::unknown, "unknown"},
}};

constexpr std::string_view algorithmSuggestion = "請在主機設定中檢查演算法模式；只為可信任的舊主機啟用相容設定。";

} // namespace

std::string_view rawValue(SSHConnectionFailureKind kind)
{
    // The views returned point at string literals, so callers may keep them.
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == kind) return raw;
    }
    return "unknown";
}

std::optional<SSHConnectionFailureKind> failureKindFromRawValue(std::string_view raw)
{
    // The comparison is exact and case-sensitive. "unknown" gives the kind `unknown`, while an
    // unrecognised code gives nothing, so a caller can tell the two apart.
    for (const auto& [kind, candidate] : rawValues) {
        if (candidate == raw) return kind;
    }
    return std::nullopt;
}

std::string title(SSHConnectionFailureKind kind, bool requiringPostQuantum)
{
    // There is no default label, so a compiler that checks enum switches can point out a kind left
    // unhandled. Titles must stay distinct: the log parser would report two kinds sharing one
    // title as a single failure.
    switch (kind) {
    case SSHConnectionFailureKind::addressResolution: return "找不到主機位址";
    case SSHConnectionFailureKind::timeout: return "連線逾時";
    case SSHConnectionFailureKind::refused: return "主機拒絕連線";
    case SSHConnectionFailureKind::unreachable: return "無法到達主機";
    case SSHConnectionFailureKind::authenticationRejected: return "登入驗證失敗";
    case SSHConnectionFailureKind::hostKeyVerification: return "主機身分驗證失敗";
    case SSHConnectionFailureKind::keyExchangeAlgorithm:
        return requiringPostQuantum ? "遠端主機未提供相容的後量子金鑰交換" : "金鑰交換演算法不相容";
    case SSHConnectionFailureKind::hostKeyAlgorithm: return "主機金鑰演算法不相容";
    case SSHConnectionFailureKind::cipherAlgorithm: return "加密演算法不相容";
    case SSHConnectionFailureKind::privateKeyUnavailable: return "無法使用私鑰";
    case SSHConnectionFailureKind::agentUnavailable: return "無法使用 SSH Agent";
    case SSHConnectionFailureKind::remoteClosed: return "遠端主機中斷連線";
    case SSHConnectionFailureKind::unknown: return "SSH 連線未完成";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it reads like
    // `unknown`.
    return "SSH 連線未完成";
}

std::string recoverySuggestion(SSHConnectionFailureKind kind, bool requiringPostQuantum)
{
    switch (kind) {
    case SSHConnectionFailureKind::addressResolution: return "請檢查主機名稱是否正確，以及目前網路或 DNS 設定。";
    case SSHConnectionFailureKind::timeout: return "請檢查 IP、連接埠、防火牆及 VPN／內部網路是否可用。";
    case SSHConnectionFailureKind::refused: return "請確認 SSH 服務已啟動，且連接埠設定正確。";
    case SSHConnectionFailureKind::unreachable: return "請檢查網路、路由、VPN 或主機是否在線。";
    case SSHConnectionFailureKind::authenticationRejected: return "請檢查使用者名稱、密碼、私鑰或主機允許的驗證方式。";
    case SSHConnectionFailureKind::hostKeyVerification:
        return "請先核對主機指紋；不要在未確認主機身分前移除信任記錄。";
    case SSHConnectionFailureKind::keyExchangeAlgorithm:
        // The user's own setting stopped this connection, so the text names that switch instead of
        // advising compatibility settings.
        if (requiringPostQuantum) {
            return "已依這台主機的設定停止連線。請檢查遠端 SSH 版本與演算法設定；若要沿用原本的連線方式，可自行關閉「要求後量子金鑰交換」。";
        }
        return std::string(algorithmSuggestion);
    // These two share the general algorithm advice whether or not a post-quantum exchange was
    // required.
    case SSHConnectionFailureKind::hostKeyAlgorithm:
    case SSHConnectionFailureKind::cipherAlgorithm: return std::string(algorithmSuggestion);
    case SSHConnectionFailureKind::privateKeyUnavailable: return "請檢查私鑰檔案是否存在、格式正確且目前帳號可讀取。";
    case SSHConnectionFailureKind::agentUnavailable: return "請確認 SSH Agent 正在執行，且已載入可用的登入身分。";
    case SSHConnectionFailureKind::remoteClosed: return "請檢查伺服器端 SSH 服務、存取政策或連線限制。";
    case SSHConnectionFailureKind::unknown: return "請檢查主機連線設定，或重試後查看完整的連線階段。";
    }
    // As in title(), a value outside the enumerators gets the text of `unknown`.
    return "請檢查主機連線設定，或重試後查看完整的連線階段。";
}

} // namespace Kelvary
