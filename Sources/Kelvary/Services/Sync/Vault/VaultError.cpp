/*
 * Turns whichever error the variant holds into its text by asking that error's own type.
 */
#include "Kelvary/Services/Sync/Vault/VaultError.h"

namespace Kelvary {

std::string VaultError::description() const
{
    // One overload for each alternative, as std::visit requires; a type added to the variant needs
    // its overload here too.
    struct Describe {
        std::string operator()(VaultSetupError error) const { return localizedDescription(error); }
        std::string operator()(const VaultCryptoError& error) const { return error.localizedDescription(); }
        std::string operator()(const SecretStoreError& error) const { return error.description(); }
        std::string operator()(const FileError& error) const { return error.description(); }
        std::string operator()(const DecodingError& error) const { return error.localizedDescription(); }
    };
    return std::visit(Describe{}, value);
}

} // namespace Kelvary
