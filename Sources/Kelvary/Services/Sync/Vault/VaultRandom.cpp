/*
 * Fills a buffer of the requested size from the system's random generator and hands it out only
 * when the fill reported status 0.
 */
#include "Kelvary/Services/Sync/Vault/VaultRandom.h"

#include "Kelvary/Platform/Crypto/Crypto.h"

namespace Kelvary::VaultRandom {

Result<Bytes, VaultCryptoError> data(std::size_t count)
{
    // Zero is an error rather than an empty buffer, so a caller never takes "no bytes" for a salt
    // or a key.
    if (count < 1) return fail(VaultCryptoError(VaultCryptoError::Kind::invalidMetadata));
    Bytes buffer(count, 0);
    const std::int32_t status = Crypto::fillRandom(buffer);
    if (status != 0) return fail(VaultCryptoError::randomGenerationFailed(status));
    return buffer;
}

Result<SecretBytes, VaultCryptoError> secretData(std::size_t count)
{
    if (count < 1) return fail(VaultCryptoError(VaultCryptoError::Kind::invalidMetadata));
    SecretBytes buffer(count);
    const std::int32_t status = Crypto::fillRandom(buffer.mutableView());
    if (status != 0) return fail(VaultCryptoError::randomGenerationFailed(status));
    return buffer;
}

} // namespace Kelvary::VaultRandom
