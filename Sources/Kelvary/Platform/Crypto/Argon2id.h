#pragma once

// Argon2id (version 1.3, one lane) through libsodium's crypto_pwhash, for turning a passphrase into a key.
// The password is used exactly as given: no normalisation, no trimming.

#include <cstddef>
#include <cstdint>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

namespace Kelvary {

enum class Argon2idError {
    // Salt not 16 bytes, or a limit or output length outside what libsodium accepts; nothing was hashed.
    invalidParameters,
    // The hash itself failed, typically because the memory could not be obtained.
    derivationFailed,
};

namespace Argon2id {

inline constexpr std::size_t saltLength = 16;

Result<SecretBytes, Argon2idError> deriveKey(ByteView password, ByteView salt, std::uint64_t operationsLimit,
                                             std::size_t memoryLimitBytes, std::size_t outputLength);

} // namespace Argon2id

} // namespace Kelvary
