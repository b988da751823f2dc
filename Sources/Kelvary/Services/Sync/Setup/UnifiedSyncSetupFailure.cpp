/*
 * Brings the errors of the sync setup's separate steps into one variant and turns whichever is
 * held into text for the user. Errors that are variants themselves are flattened on the way in, so
 * the held value is always the concrete error and one visitor can describe it.
 */
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupFailure.h"

namespace Kelvary {

UnifiedSyncSetupFailure::UnifiedSyncSetupFailure(const FirestoreMetadataFailure& error)
{
    // Assigns the alternative inside the failure, not the failure as a whole, so no variant ends
    // up nested in another.
    std::visit([this](const auto& held) { value_ = held; }, error);
}

UnifiedSyncSetupFailure::UnifiedSyncSetupFailure(const FirestoreVaultFailure& error)
{
    std::visit([this](const auto& held) { value_ = held; }, error);
}

UnifiedSyncSetupFailure::UnifiedSyncSetupFailure(VaultError error)
{
    // A setup error carried inside a vault error is stored as the plain setup error, so it is
    // described the same way whichever route it took.
    if (const VaultSetupError* setup = error.setupError()) {
        value_ = *setup;
    } else {
        value_ = std::move(error);
    }
}

std::string UnifiedSyncSetupFailure::localizedDescription() const
{
    // The visitor must accept every alternative of the held variant, so a new error type without a
    // matching call here does not compile unless it converts to one of these.
    struct Describer {
        std::string operator()(UnifiedSyncSetupError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(const MetadataSyncFailure& error) const { return error.localizedDescription(); }
        std::string operator()(const FirestoreMetadataBackendError& error) const { return error.description(); }
        std::string operator()(const FirestoreVaultBackendError& error) const { return error.description(); }
        std::string operator()(VaultSetupError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(const URLLoadingError& error) const { return error.description(); }
        std::string operator()(const CloudError& error) const { return error.description(); }
        std::string operator()(const VaultError& error) const { return error.description(); }
        std::string operator()(const PasswordSyncFailure& error) const { return error.localizedDescription(); }
        std::string operator()(const SyncDeviceIdentityStoreError& error) const { return error.description(); }
        std::string operator()(SyncSettingsError error) const { return Kelvary::localizedDescription(error); }
        std::string operator()(const HostStoreError& error) const { return error.localizedDescription(); }
    };
    return std::visit(Describer{}, value_);
}

} // namespace Kelvary
