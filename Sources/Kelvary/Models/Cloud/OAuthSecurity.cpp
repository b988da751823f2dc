/*
 * Produces base64url random texts, derives the PKCE challenge and compares texts without an early
 * exit; the functions share no state.
 */
#include "Kelvary/Models/Cloud/OAuthSecurity.h"

#include <algorithm>
#include <cstdint>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"

namespace Kelvary {

Result<std::string, OAuthSecurityError> OAuthSecureRandom::base64URL(long long byteCount)
{
    // Checked before the cast, since -1 as a size_t would request an enormous count.
    if (byteCount < 1) return fail(OAuthSecurityError::of(OAuthSecurityError::Kind::invalidRandomByteCount));
    auto bytes = Crypto::randomSecret(std::size_t(byteCount));
    if (!bytes) return fail(OAuthSecurityError::randomGenerationFailed(bytes.error()));
    return Base64::encodeURLSafeUnpadded(bytes->view());
}

std::string OAuthPKCE::challenge(std::string_view verifier)
{
    const auto digest = Crypto::sha256(byteView(verifier));
    return Base64::encodeURLSafeUnpadded(ByteView(digest.data(), digest.size()));
}

bool OAuthConstantTime::equal(std::string_view lhs, std::string_view rhs)
{
    // The lengths are mixed in because zero padding alone cannot tell "a" from "a" plus a zero
    // byte: 1 ^ 2 leaves 3.
    std::uint64_t difference = std::uint64_t(lhs.size()) ^ std::uint64_t(rhs.size());
    const std::size_t length = std::max(lhs.size(), rhs.size());
    // A mismatch only sets bits; the loop still runs to the end.
    for (std::size_t index = 0; index < length; ++index) {
        const auto x = index < lhs.size() ? std::uint8_t(lhs[index]) : std::uint8_t(0);
        const auto y = index < rhs.size() ? std::uint8_t(rhs[index]) : std::uint8_t(0);
        difference |= std::uint64_t(x ^ y);
    }
    return difference == 0;
}

} // namespace Kelvary
