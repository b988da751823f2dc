#pragma once

// The random 32-byte secret that unwraps an account's recovery envelope. Its text form for the user belongs
// to the vault setup service.

#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <cstddef>

namespace Kelvary {

class VaultRecoveryKey {
public:
    static constexpr std::size_t length = 32;

    // `invalidRecoveryKey` for any length but 32.
    static Result<VaultRecoveryKey, VaultCryptoError> make(ByteView rawRepresentation);

    VaultRecoveryKey(VaultRecoveryKey&&) noexcept = default;
    VaultRecoveryKey& operator=(VaultRecoveryKey&&) noexcept = default;

    const SecretBytes& rawRepresentation() const { return raw_; }

private:
    explicit VaultRecoveryKey(SecretBytes raw) : raw_(std::move(raw)) {}

    SecretBytes raw_;
};

} // namespace Kelvary
