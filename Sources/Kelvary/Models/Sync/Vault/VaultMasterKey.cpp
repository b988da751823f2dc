/*
 * Builds master keys from given bytes or fresh random ones, refusing version 0 on both routes
 * before a key exists.
 */
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"

#include "Kelvary/Platform/Crypto/Crypto.h"

namespace Kelvary {

Result<VaultMasterKey, VaultCryptoError> VaultMasterKey::make(ByteView rawRepresentation, std::uint32_t version)
{
    if (rawRepresentation.size() != length || version == 0) return fail(VaultCryptoError(VaultCryptoError::Kind::invalidMasterKey));
    return VaultMasterKey(SecretBytes(rawRepresentation), version);
}

Result<VaultMasterKey, VaultCryptoError> VaultMasterKey::generate(std::uint32_t version)
{
    if (version == 0) return fail(VaultCryptoError(VaultCryptoError::Kind::invalidMasterKey));
    SecretBytes buffer(length);
    const std::int32_t status = Crypto::fillRandom(buffer.mutableView());
    // A non-zero status means the buffer cannot be relied on as random, so it is dropped and the
    // status passed on.
    if (status != 0) return fail(VaultCryptoError::randomGenerationFailed(status));
    return VaultMasterKey(std::move(buffer), version);
}

// Skips `make` because this key's length and version were checked when it was created.
VaultMasterKey VaultMasterKey::duplicate() const
{
    return VaultMasterKey(raw_.duplicate(), version_);
}

} // namespace Kelvary
