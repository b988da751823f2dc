#pragma once

// Why a vault operation failed: sealing or opening a record or a key envelope, deriving a wrapping key,
// making a master or recovery key. A wrong secret and damaged data give the same `authenticationFailed`, and
// no case carries key material, plaintext or the account's identifier.

#include <cstdint>
#include <string>

namespace Kelvary {

class VaultCryptoError {
public:
    enum class Kind {
        randomGenerationFailed, // carries the generator's status
        invalidOwner,
        invalidMasterKey,
        unsupportedFormat,
        unsupportedKeyVersion,
        invalidMetadata,
        encryptionFailed,
        authenticationFailed,
        invalidPassphrase,
        invalidRecoveryKey,
        invalidDerivationParameters,
        keyDerivationFailed,
        wrongWrappingMethod,
    };

    // Results need a default; it is the failure that reveals least.
    VaultCryptoError() = default;
    // Every case but `randomGenerationFailed`.
    VaultCryptoError(Kind kind) : kind_(kind) {}
    static VaultCryptoError randomGenerationFailed(std::int32_t status) { return VaultCryptoError(Kind::randomGenerationFailed, status); }

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    // The text the user sees, unchanged.
    std::string localizedDescription() const;

    friend bool operator==(const VaultCryptoError& lhs, const VaultCryptoError& rhs)
    {
        return lhs.kind_ == rhs.kind_ && lhs.status_ == rhs.status_;
    }

private:
    VaultCryptoError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}

    Kind kind_ = Kind::authenticationFailed;
    std::int32_t status_ = 0;
};

} // namespace Kelvary
