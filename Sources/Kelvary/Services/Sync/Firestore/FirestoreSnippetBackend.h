#pragma once

// The client of "users/<uid>/commandSnippets": the end-to-end-encrypted command snippets of one account, one
// document per snippet id, each holding one record of type `commandSnippet`. What it guarantees and how it
// reads and writes is stated in FirestoreSyncRecordBackend.h; its sync error is the snippet engine's.

#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include <string_view>

namespace Kelvary {

struct SnippetSyncCollection {
    static constexpr std::string_view name = "commandSnippets";
    static constexpr SyncRecordType recordType = SyncRecordType::commandSnippet;
    using SyncError = SnippetSyncError;
};

using FirestoreSnippetBackendError = FirestoreSyncBackendError<SnippetSyncCollection>;
using SnippetCloudDocument = FirestoreCloudDocument<SnippetSyncCollection>;
using SnippetSyncBackendFailure = FirestoreSyncBackendFailure<SnippetSyncCollection>;
// What the snippet sync engine takes.
using SnippetSyncBackend = SyncRecordBackend<SnippetSyncCollection>;
using FirestoreSnippetBackend = FirestoreSyncRecordBackend<SnippetSyncCollection>;

extern template class FirestoreSyncRecordBackend<SnippetSyncCollection>;

} // namespace Kelvary
