/*
 * Folds a cloud client failure into the panel's single variant, then answers for cancellation and
 * text by looking at which alternative is held.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPanelFailure.h"

namespace Kelvary {

MetadataSyncPanelFailure::MetadataSyncPanelFailure(const FirestoreMetadataFailure& failure)
{
    if (const auto* error = std::get_if<FirestoreMetadataBackendError>(&failure)) {
        value_ = *error;
        return;
    }
    // std::get throws if the failure holds neither type, so a further alternative in
    // FirestoreMetadataFailure would need its own branch above.
    value_ = std::get<URLLoadingError>(failure);
}

bool MetadataSyncPanelFailure::isCancellation() const
{
    if (as<TaskCancelled>() != nullptr) return true;
    // A request cut short arrives as a loading error rather than as TaskCancelled, so its code has
    // to be checked as well.
    const URLLoadingError* loading = as<URLLoadingError>();
    return loading != nullptr && loading->code == URLLoadingError::cancelled;
}

std::string MetadataSyncPanelFailure::localizedDescription() const
{
    struct Describe {
        std::string operator()(const MetadataSyncFailure& error) const { return error.localizedDescription(); }
        std::string operator()(const FirestoreMetadataBackendError& error) const { return error.description(); }
        std::string operator()(const URLLoadingError& error) const { return error.description(); }
        std::string operator()(const VaultError& error) const { return error.description(); }
        std::string operator()(const SyncDeviceIdentityStoreError& error) const { return error.description(); }
        std::string operator()(const TaskCancelled& error) const { return error.description(); }
    };
    return std::visit(Describe{}, value_);
}

} // namespace Kelvary
