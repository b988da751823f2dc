/*
 * Fetches the held error's own text, choosing the call at compile time by the error's type.
 */
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"

namespace Kelvary {

std::string MetadataSyncFailure::localizedDescription() const
{
    return std::visit(
        [](const auto& error) -> std::string {
            using Error = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<Error, FileError>) {
                return error.description();
            } else if constexpr (std::is_same_v<Error, VaultCryptoError>) {
                return error.localizedDescription();
            } else {
                // Qualified because the member function of the same name would hide the free
                // overloads.
                return Kelvary::localizedDescription(error);
            }
        },
        value_);
}

} // namespace Kelvary
