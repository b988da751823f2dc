#pragma once

// One sync pass of the signed-in account's remote-folder bookmarks against its cloud collection, the twin of
// the snippet pass: every cloud record is listed, checked and opened, merged into the store's bound partition
// (duplicates of one folder folded together, conflicts kept as copies for review), then the pending local
// changes, deletions made by the folding included, are sealed, written in batched commits under the listing's
// preconditions and acknowledged in the store a commit at a time. Local-folder bookmarks never take part. Failure and concurrency rules:
// PartitionSyncPass.h.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"

#include <QCoroTask>

#include <functional>
#include <string>

namespace Kelvary {

// How the partition stands after a pass that ran to its end.
enum class BookmarkSyncPass {
    completed,
    // Conflict copies wait for the user.
    reviewRequired,
    // A change made during the pass still waits for the next one.
    changesPending,
};

namespace SFTPBookmarkSyncEngine {

// The caller's check that the pass may go on; its error ends the pass at once, unchanged.
using Validate = std::function<Result<void, BookmarkSyncFailure>()>;

// `store` bound and enrolled under the account's partition key. Errors: the validate callback's, the backend's
// (`documentAlreadyExists` when another computer wrote a record after the listing), the codec's, the merge's,
// `BookmarkSyncError::capacity` when the uploads would take the collection beyond 6000 records, and the store's.
QCoro::Task<Result<BookmarkSyncPass, BookmarkSyncFailure>> perform(SFTPBookmarkStore& store, std::string project,
                                                                   std::string uid, std::string token,
                                                                   VaultMasterKey key, UUID deviceID,
                                                                   BookmarkSyncBackend& backend, Validate validate,
                                                                 CancellationToken cancellation = {});

} // namespace SFTPBookmarkSyncEngine

} // namespace Kelvary
