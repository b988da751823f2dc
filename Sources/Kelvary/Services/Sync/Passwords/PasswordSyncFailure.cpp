/*
 * Produces the text of whichever error a failure holds, by visiting the variant and letting
 * overload resolution choose the matching describe.
 */
#include "Kelvary/Services/Sync/Passwords/PasswordSyncFailure.h"

namespace Kelvary {

namespace {

std::string describe(PasswordSyncError error) { return Kelvary::localizedDescription(error); }
std::string describe(MetadataSyncCodecError error) { return Kelvary::localizedDescription(error); }
std::string describe(const VaultCryptoError& error) { return error.localizedDescription(); }
// Takes the error types without an overload above, which must offer description().
template <typename E>
std::string describe(const E& error)
{
    return error.description();
}

} // namespace

PasswordSyncFailure::PasswordSyncFailure(FirestoreMetadataFailure failure)
{
    // Compiles only while Value can be assigned from every alternative of
    // FirestoreMetadataFailure.
    std::visit([this](auto& error) { value_ = std::move(error); }, failure);
}

std::string PasswordSyncFailure::localizedDescription() const
{
    return std::visit([](const auto& error) { return describe(error); }, value_);
}

} // namespace Kelvary
