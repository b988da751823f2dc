#pragma once

// The failures of the sign-in's OAuth safeguards (random values, the redirect parse, the state and the Google
// ID token's claims), each with the text the account shows. A provider's error report carries only a standard
// error code (or "unknown_error"), never the provider's free text, and keeps the state its redirect carried so
// that the listener can check the state before it believes the report.

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary {

struct OAuthSecurityError {
    enum class Kind {
        randomGenerationFailed,
        providerError,
        invalidRandomByteCount,
        invalidCallback,
        callbackPathMismatch,
        missingAuthorizationCode,
        missingState,
        stateMismatch,
        invalidIDToken,
        invalidIssuer,
        invalidAudience,
        invalidNonce,
        expiredIDToken,
    };

    Kind kind = Kind::invalidCallback;
    // `randomGenerationFailed`: the generator's status.
    std::int32_t status = 0;
    // `providerError`: the standard error code, or "unknown_error".
    std::string message;
    // `providerError`: the redirect's first non-empty "state" item, if any.
    std::optional<std::string> state;

    static OAuthSecurityError of(Kind kind) { return {kind, 0, {}, std::nullopt}; }
    static OAuthSecurityError randomGenerationFailed(std::int32_t status) { return {Kind::randomGenerationFailed, status, {}, {}}; }
    static OAuthSecurityError providerError(std::string message, std::optional<std::string> state = std::nullopt)
    {
        return {Kind::providerError, 0, std::move(message), std::move(state)};
    }

    std::string description() const;

    friend bool operator==(const OAuthSecurityError&, const OAuthSecurityError&) = default;
};

} // namespace Kelvary
