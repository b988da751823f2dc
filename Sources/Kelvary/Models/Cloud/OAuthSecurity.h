#pragma once

// The small stateless pieces the desktop sign-in's security rests on: random values in base64url form (the
// PKCE verifier, the state, the nonce), the PKCE S256 challenge of a verifier (RFC 7636), and a comparison of
// texts whose time depends only on their lengths (state, audience and nonce checks).

#include <string>
#include <string_view>

#include "Kelvary/Models/Cloud/OAuthSecurityError.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

namespace OAuthSecureRandom {
// `byteCount` bytes of the system's secure generator in base64url without padding (32 bytes give 43
// characters, 64 give 86). Fewer than 1 byte is `invalidRandomByteCount`.
Result<std::string, OAuthSecurityError> base64URL(long long byteCount);
} // namespace OAuthSecureRandom

namespace OAuthPKCE {
// base64url (unpadded) of SHA-256 over the verifier's UTF-8 bytes: 43 characters.
std::string challenge(std::string_view verifier);
} // namespace OAuthPKCE

namespace OAuthConstantTime {
// Byte equality that always walks the longer of the two texts.
bool equal(std::string_view lhs, std::string_view rhs);
} // namespace OAuthConstantTime

} // namespace Kelvary
