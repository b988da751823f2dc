/*
 * Pairs a kind of failure with its message; only a failed start carries a detail, which is
 * inserted into the text.
 */
#pragma once

// The failures of the loopback listener that receives the browser's redirect, with their texts.

#include <string>

namespace Kelvary {

struct LoopbackOAuthError {
    enum class Kind { failedToStart, stoppedBeforeReady, invalidHTTPRequest, requestTooLarge, timedOut };

    Kind kind = Kind::stoppedBeforeReady;
    // `failedToStart`: the system's reason.
    std::string reason;

    // Leaves the reason empty, so a failed start should come from `failedToStart`, or its message
    // shows empty brackets.
    static LoopbackOAuthError of(Kind kind) { return {kind, {}}; }
    static LoopbackOAuthError failedToStart(std::string reason) { return {Kind::failedToStart, std::move(reason)}; }

    std::string description() const
    {
        switch (kind) {
        case Kind::failedToStart: return "無法啟動 Google 登入的本機回呼（" + reason + "）。";
        case Kind::stoppedBeforeReady: return "Google 登入的本機回呼已停止。";
        case Kind::invalidHTTPRequest: return "收到格式不正確的 Google 登入回呼。";
        case Kind::requestTooLarge: return "Google 登入回呼超過安全大小限制。";
        case Kind::timedOut: return "等待 Google 登入逾時，請重新嘗試。";
        }
        // Reached only by a value outside the enumeration; the text matches the default kind.
        return "Google 登入的本機回呼已停止。";
    }

    friend bool operator==(const LoopbackOAuthError&, const LoopbackOAuthError&) = default;
};

} // namespace Kelvary
