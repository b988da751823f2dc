#pragma once

// The application's cryptographic primitives over OpenSSL 3: SHA-256, HMAC, HKDF-SHA256, AES-256-GCM and
// secure random bytes. Lengths that OpenSSL would quietly accept in other sizes (GCM nonces and tags, keys)
// are checked here before OpenSSL sees them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

namespace Kelvary {

enum class CryptoError {
    invalidKeyLength,
    invalidNonceLength,
    invalidTagLength,
    invalidOutputLength,
    authenticationFailed,
    operationFailed,
};

namespace Crypto {

inline constexpr std::size_t sha256Length = 32;
inline constexpr std::size_t sha1Length = 20;
inline constexpr std::size_t aes256KeyLength = 32;
inline constexpr std::size_t aesGcmNonceLength = 12;
inline constexpr std::size_t aesGcmTagLength = 16;

using SHA256Digest = std::array<std::uint8_t, sha256Length>;

SHA256Digest sha256(ByteView data);
// Lower-case hexadecimal SHA-256, 64 characters.
std::string sha256Hex(ByteView data);

// SHA-256 over input that arrives in chunks, so a large file is hashed one chunk at a time.
class SHA256Stream {
public:
    SHA256Stream();
    ~SHA256Stream();
    SHA256Stream(const SHA256Stream&) = delete;
    SHA256Stream& operator=(const SHA256Stream&) = delete;

    void update(ByteView data);
    // Lower-case hexadecimal of everything fed so far; the stream is spent afterwards.
    std::string finishHex();

private:
    void* context_; // EVP_MD_CTX, kept out of this header
};

Bytes hmacSHA256(ByteView key, ByteView message);
Bytes hmacSHA1(ByteView key, ByteView message);

// RFC 5869 with SHA-256. `length` is 1 to 8160 bytes.
Result<SecretBytes, CryptoError> hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                                            std::size_t length);

// Fills `buffer` from the system's cryptographically secure generator. Returns 0 on success and a non-zero
// status otherwise; the buffer is zeroed on failure.
std::int32_t fillRandom(std::span<std::uint8_t> buffer);
Result<SecretBytes, std::int32_t> randomSecret(std::size_t count);
Result<Bytes, std::int32_t> randomBytes(std::size_t count);

} // namespace Crypto

struct AESGCMSealedBox {
    Bytes nonce;      // 12 bytes
    Bytes ciphertext; // as long as the plaintext
    Bytes tag;        // 16 bytes
};

namespace AESGCM {

// AES-256-GCM. A missing nonce is drawn at random; a given one must be 12 bytes.
Result<AESGCMSealedBox, CryptoError> seal(ByteView key, ByteView plaintext, ByteView associatedData,
                                          std::optional<ByteView> nonce = std::nullopt);

// Opens a box; the plaintext is returned only when the tag verifies, and nothing of it survives a failure.
Result<SecretBytes, CryptoError> open(ByteView key, ByteView nonce, ByteView ciphertext, ByteView tag,
                                      ByteView associatedData);

inline Result<SecretBytes, CryptoError> open(ByteView key, const AESGCMSealedBox& box, ByteView associatedData)
{
    return open(key, box.nonce, box.ciphertext, box.tag, associatedData);
}

} // namespace AESGCM

} // namespace Kelvary
