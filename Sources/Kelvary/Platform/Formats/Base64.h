#pragma once

// Strict Base64 (RFC 4648): the standard alphabet with "=" padding, and the URL-safe alphabet without
// padding. Decoding accepts only the canonical text of some byte string: no white space or line breaks, no
// characters of the other alphabet, padding only where it belongs and unused trailing bits zero.

#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

namespace Kelvary::Base64 {

std::string encode(ByteView bytes);
// The same text in a buffer of exactly its length, for Base64 of a secret.
SecretBytes encodeSecret(ByteView bytes);
// The length of the standard (padded) text of `byteCount` bytes.
std::size_t encodedLength(std::size_t byteCount);
std::optional<Bytes> decode(std::string_view text);
std::optional<SecretBytes> decodeSecret(std::string_view text);

std::string encodeURLSafeUnpadded(ByteView bytes);
std::optional<Bytes> decodeURLSafeUnpadded(std::string_view text);
std::optional<SecretBytes> decodeURLSafeUnpaddedSecret(std::string_view text);

} // namespace Kelvary::Base64
