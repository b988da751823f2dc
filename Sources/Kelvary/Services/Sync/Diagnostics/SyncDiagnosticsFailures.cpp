/*
 * Reduces the errors of several backends to two answers: was this a cancellation, and what text
 * describes it. The Firestore failures are variants, so only their URLLoadingError alternative can
 * count as cancelled, while a CloudError can also report a cancelled task by itself. Callers ask
 * isCancellation first, because description would turn a called-off request into the text of a
 * failed row.
 */
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsFailures.h"

#include <variant>

namespace Kelvary::SyncDiagnosticsFailures {

namespace {

// Null means the error holds some other type, as std::get_if reports it, and counts as not
// cancelled.
bool isCancelledRequest(const URLLoadingError* error)
{
    return error != nullptr && error->code == URLLoadingError::cancelled;
}

} // namespace

bool isCancellation(const CloudError& error)
{
    return error.isTaskCancellation() || isCancelledRequest(error.as<URLLoadingError>());
}

bool isCancellation(const FirestoreVaultFailure& failure)
{
    return isCancelledRequest(std::get_if<URLLoadingError>(&failure));
}

bool isCancellation(const FirestoreMetadataFailure& failure)
{
    return isCancelledRequest(std::get_if<URLLoadingError>(&failure));
}

bool isCancellation(const FirestoreConnectionAuditFailure& failure)
{
    return isCancelledRequest(std::get_if<URLLoadingError>(&failure));
}

std::string description(const FirestoreVaultFailure& failure)
{
    struct Describer {
        std::string operator()(const FirestoreVaultBackendError& error) const { return error.description(); }
        std::string operator()(VaultSetupError error) const { return localizedDescription(error); }
        std::string operator()(const URLLoadingError& error) const { return error.description(); }
    };
    return std::visit(Describer{}, failure);
}

std::string description(const FirestoreMetadataFailure& failure)
{
    return std::visit([](const auto& error) { return error.description(); }, failure);
}

std::string description(const FirestoreConnectionAuditFailure& failure)
{
    return std::visit([](const auto& error) { return error.description(); }, failure);
}

} // namespace Kelvary::SyncDiagnosticsFailures
