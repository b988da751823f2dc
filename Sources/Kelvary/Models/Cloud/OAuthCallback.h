#pragma once

// The browser's redirect to the loopback listener, read from the request target of its request line: the
// authorization code and the state, or the provider's error report. Only the first item of each name counts,
// names and values are percent-decoded, and a "+" stays a "+".

#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Models/Cloud/OAuthSecurityError.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

struct OAuthCallback {
    static constexpr std::string_view path = "/oauth2/callback";

    std::string code;
    std::string state;

    // An `error` item wins over everything else; then a missing code, then a missing state. The error's code
    // is kept only when it is a standard OAuth 2.0 or OpenID Connect authorization error, else it reads
    // "unknown_error"; the provider's description is never taken.
    static Result<OAuthCallback, OAuthSecurityError> parse(std::string_view requestTarget);

    // The value of the redirect's first "state" item when the target is a well-formed redirect to the callback
    // path and that value is not empty; nothing otherwise.
    static std::optional<std::string> redirectState(std::string_view requestTarget);

    // Whether `code` is one of the authorization-endpoint error codes of RFC 6749 §4.1.2.1 or OpenID Connect
    // Core §3.1.2.6.
    static bool isStandardErrorCode(std::string_view code);

    friend bool operator==(const OAuthCallback&, const OAuthCallback&) = default;
};

} // namespace Kelvary
