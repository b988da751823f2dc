/*
 * Admits exactly 32 bytes as a recovery key; 31 or 33 give `invalidRecoveryKey` before any key is
 * built.
 */
#include "Kelvary/Models/Sync/Vault/VaultRecoveryKey.h"

namespace Kelvary {

Result<VaultRecoveryKey, VaultCryptoError> VaultRecoveryKey::make(ByteView rawRepresentation)
{
    if (rawRepresentation.size() != length) return fail(VaultCryptoError(VaultCryptoError::Kind::invalidRecoveryKey));
    return VaultRecoveryKey(SecretBytes(rawRepresentation));
}

} // namespace Kelvary
