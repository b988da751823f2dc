#pragma once

// An account's vault master key: 32 secret bytes and a non-zero version. Every record key and every
// envelope of the account derives from or wraps it. The only ways to get one check both, so the record and
// envelope code never checks the length again. Equality takes the same time wherever the keys differ.

#include "Kelvary/Models/Sync/Vault/VaultCryptoError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>

namespace Kelvary {

class VaultMasterKey {
public:
    static constexpr std::size_t length = 32;
    // The version of every vault this system creates.
    static constexpr std::uint32_t currentVersion = 1;

    // `invalidMasterKey` unless the bytes number exactly 32 and the version is not 0.
    static Result<VaultMasterKey, VaultCryptoError> make(ByteView rawRepresentation, std::uint32_t version);
    // 32 bytes from the system's secure generator: `invalidMasterKey` for version 0, `randomGenerationFailed`
    // with the generator's status.
    static Result<VaultMasterKey, VaultCryptoError> generate(std::uint32_t version);

    VaultMasterKey(VaultMasterKey&&) noexcept = default;
    VaultMasterKey& operator=(VaultMasterKey&&) noexcept = default;
    // A second value holding the same key, for the places that must hand one out and keep their own.
    VaultMasterKey duplicate() const;

    const SecretBytes& rawRepresentation() const { return raw_; }
    std::uint32_t version() const { return version_; }

    friend bool operator==(const VaultMasterKey& lhs, const VaultMasterKey& rhs)
    {
        const bool sameBytes = lhs.raw_ == rhs.raw_;
        return sameBytes && lhs.version_ == rhs.version_;
    }

private:
    VaultMasterKey(SecretBytes raw, std::uint32_t version) : raw_(std::move(raw)), version_(version) {}

    SecretBytes raw_;
    std::uint32_t version_;
};

} // namespace Kelvary
