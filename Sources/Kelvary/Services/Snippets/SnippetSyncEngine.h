#pragma once

// One sync pass of the signed-in account's snippets against its cloud collection: every cloud record is
// listed, checked and opened, merged into the store's bound partition (conflicts kept as copies for review),
// then the pending local changes are sealed and written in batched commits, each under the listing's
// precondition, and acknowledged in the store a commit at a time. How a pass survives a failure or a store that moves on while it waits: PartitionSyncPass.h.

#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"

#include <QCoroTask>

#include <functional>
#include <string>

namespace Kelvary {

// How the partition stands after a pass that ran to its end.
enum class SnippetSyncPass {
    completed,
    // Conflict copies wait for the user.
    reviewRequired,
    // A change made during the pass still waits for the next one.
    changesPending,
};

namespace SnippetSyncEngine {

// The caller's check that the pass may go on (not cancelled, same account, store still at its generation);
// its error ends the pass at once, unchanged.
using Validate = std::function<Result<void, SnippetSyncFailure>()>;

// `store` bound and enrolled under the account's partition key; `key` the account's vault master key;
// `deviceID` this computer's (SyncDeviceIdentityStore). Errors: the validate callback's, the backend's
// (`documentAlreadyExists` when another computer wrote a record after the listing), the codec's, the merge's,
// `SnippetSyncError::capacity` when the uploads would take the collection beyond 6000 records, and the store's.
QCoro::Task<Result<SnippetSyncPass, SnippetSyncFailure>> perform(CommandSnippetStore& store, std::string project,
                                                                 std::string uid, std::string token,
                                                                 VaultMasterKey key, UUID deviceID,
                                                                 SnippetSyncBackend& backend, Validate validate,
                                                                 CancellationToken cancellation = {});

} // namespace SnippetSyncEngine

} // namespace Kelvary
