#pragma once

// What the self-test needs to know of the errors its stages meet: whether one is a cancellation (which ends a
// run without a row), and the description a failed row starts from.

#include <string>

#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"

namespace Kelvary::SyncDiagnosticsFailures {

// A cancelled task, or a request called off in flight.
bool isCancellation(const CloudError& error);
bool isCancellation(const FirestoreVaultFailure& failure);
bool isCancellation(const FirestoreMetadataFailure& failure);
bool isCancellation(const FirestoreConnectionAuditFailure& failure);

std::string description(const FirestoreVaultFailure& failure);
std::string description(const FirestoreMetadataFailure& failure);
std::string description(const FirestoreConnectionAuditFailure& failure);

} // namespace Kelvary::SyncDiagnosticsFailures
