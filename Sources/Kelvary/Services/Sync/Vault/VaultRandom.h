#pragma once

// Secure random bytes for the vault code (envelope salts, recovery keys): the system's generator, its failure status kept.

#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <cstddef>

namespace Kelvary::VaultRandom {

// `invalidMetadata` for a count below 1; `randomGenerationFailed` with the generator's status.
Result<Bytes, VaultCryptoError> data(std::size_t count);
// The same for bytes that become key material: they never sit in a buffer that is not wiped.
Result<SecretBytes, VaultCryptoError> secretData(std::size_t count);

} // namespace Kelvary::VaultRandom
