#pragma once

// The claims of a Google ID token that the sign-in checks: issuer, audience, expiry and nonce, read from the
// token's payload as the token endpoint returned it (the signature is not verified: the token came straight
// from Google's token endpoint over TLS in exchange for our own code and verifier).

#include <string>
#include <string_view>

#include "Kelvary/Models/Cloud/OAuthSecurityError.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

struct GoogleIDTokenClaims {
    static constexpr std::string_view issuerURL = "https://accounts.google.com";
    static constexpr std::string_view issuerHost = "accounts.google.com";

    std::string issuer;
    std::string audience;
    double expiration = 0;
    std::string nonce;

    // Decodes the payload and checks, in this order, issuer, audience, nonce and that `now` (seconds since
    // 1970) is before the expiry; returns the expiry in seconds since 1970.
    static Result<double, OAuthSecurityError> validate(std::string_view idToken, std::string_view clientID,
                                                       std::string_view nonce, double now);
};

} // namespace Kelvary
