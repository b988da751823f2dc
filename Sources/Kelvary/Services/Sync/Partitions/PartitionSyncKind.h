#pragma once

// What the record codec, the sync pass and the automatic pass of a kind kept in account partitions
// (PartitionRecordCodec.h, PartitionSyncPass.h, AutomaticPartitionSync.h) read of that kind, derived from its
// store, its cloud collection, its item error and its pass result. A kind adds what is its own: how one of its
// items decodes, its codec and engine entry points, how the automatic pass binds its store, and the pass's
// journal component and texts (BookmarkSyncKind.h, SnippetSyncKind.h).

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"
#include "Kelvary/Services/Sync/Partitions/PartitionStoreError.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncFailure.h"

#include <string>
#include <string_view>

namespace Kelvary {

template <typename StoreType, typename CollectionType, typename ItemError, typename PassResult>
struct PartitionSyncKind {
    using Store = StoreType;
    using Value = typename Store::Value;
    using Collection = CollectionType;
    using SyncError = typename Collection::SyncError;
    using Failure = PartitionSyncFailure<Collection, ItemError>;
    using Pass = PassResult;
    using Backend = FirestoreSyncRecordBackend<Collection>;
    using BackendError = FirestoreSyncBackendError<Collection>;
    // The names the automatic pass reads them by.
    using EngineFailure = Failure;
    using EngineResult = Pass;

    static constexpr SyncRecordType recordType = Collection::recordType;

    // Every kind keeps an account's items under the same key.
    static std::string scope(std::string_view project, std::string_view uid)
    {
        return AccountPartitionKey::of(project, uid);
    }
    static std::string describe(SyncError error) { return errorDescription(error); }
    // Each of the store's errors passes on as itself.
    static Failure storeFailure(const PartitionStoreError<ItemError, SyncError>& error)
    {
        return Failure::carrying(error.value());
    }
};

} // namespace Kelvary
