/*
 * Reads the claims out of an ID token and checks them against the sign-in that asked for it. The
 * token is split at its dots, the middle piece is decoded from Base64 to JSON, and the four claims
 * are compared one after another. A token that cannot be taken apart gives `invalidIDToken`; a
 * readable one with a wrong claim gives that claim's own error.
 */
#include "Kelvary/Models/Cloud/GoogleIDTokenClaims.h"

#include <optional>
#include <vector>

#include "Kelvary/Models/Cloud/OAuthSecurity.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"

namespace Kelvary {

namespace {

// The pieces are views into the token and must not outlive it. Empty pieces are kept: "a..c" gives
// three, the middle one empty, and "a.b." also gives three.
std::vector<std::string_view> pieces(std::string_view token)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = token.find('.', start);
        result.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return result;
        start = dot + 1;
    }
}

std::optional<GoogleIDTokenClaims> decodeClaims(std::string_view payload)
{
    std::string text(payload);
    // The payload uses the URL alphabet without padding, so it is rewritten to the standard one:
    // "-" becomes "+", "_" becomes "/", and a length of 6 gets two "=" to reach 8.
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    if (text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
    const auto bytes = Base64::decode(text);
    if (!bytes) return std::nullopt;
    const auto json = Json::parse(ByteView(*bytes));
    if (!json || !json->is_object()) return std::nullopt;
    auto issuer = Json::stringValue(Json::member(*json, "iss"));
    auto audience = Json::stringValue(Json::member(*json, "aud"));
    auto expiration = Json::numberValue(Json::member(*json, "exp"));
    auto nonce = Json::stringValue(Json::member(*json, "nonce"));
    if (!issuer || !audience || !expiration || !nonce) return std::nullopt;
    return GoogleIDTokenClaims{std::move(*issuer), std::move(*audience), *expiration, std::move(*nonce)};
}

} // namespace

Result<double, OAuthSecurityError> GoogleIDTokenClaims::validate(std::string_view idToken, std::string_view clientID,
                                                                 std::string_view nonce, double now)
{
    using Kind = OAuthSecurityError::Kind;
    const auto parts = pieces(idToken);
    if (parts.size() != 3) return fail(OAuthSecurityError::of(Kind::invalidIDToken));
    const auto claims = decodeClaims(parts[1]);
    if (!claims) return fail(OAuthSecurityError::of(Kind::invalidIDToken));
    if (claims->issuer != issuerURL && claims->issuer != issuerHost) return fail(OAuthSecurityError::of(Kind::invalidIssuer));
    if (!OAuthConstantTime::equal(claims->audience, clientID)) return fail(OAuthSecurityError::of(Kind::invalidAudience));
    if (!OAuthConstantTime::equal(claims->nonce, nonce)) return fail(OAuthSecurityError::of(Kind::invalidNonce));
    // Written as a negation so that a NaN on either side counts as expired; a `now` equal to the
    // expiry is expired too.
    if (!(now < claims->expiration)) return fail(OAuthSecurityError::of(Kind::expiredIDToken));
    return claims->expiration;
}

} // namespace Kelvary
