#pragma once

// One sync pass of a kind kept in account partitions (snippets, remote-folder bookmarks): list every cloud
// record, check and open all of them, merge them into the store's bound partition, upload each pending local
// change under the precondition of the listing, and record every accepted upload in the store. The pass starts
// from the store's key and generation and presents both to every store change, and the caller's `validate`
// runs around every suspension, so a store that moved on, a sign-out or a cancellation ends the pass at the
// next step with nothing half-done: before the merge nothing has changed, the merge is saved whole, and every
// upload acknowledged before a failure stays acknowledged while the rest stays pending.
//
// A `Kind` names the `Value`, the `Store`, the backend's `Collection`, the `Failure`, the `Pass` result with the
// cases completed, reviewRequired and changesPending, and supplies `scope`, `encrypt`, `open` and
// `storeFailure`. Runs on the store's (GUI) thread; the store, the backend and the caller's state behind
// `validate` must outlive the task.

#include "Kelvary/Models/Sync/Partitions/SyncPartition.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include <QCoroTask>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kelvary::PartitionSyncPass {

template <typename Kind>
using Validate = std::function<Result<void, typename Kind::Failure>()>;

// The pending local changes, in partition order: every entry not under review whose value the cloud has not
// accepted yet.
template <typename Value>
std::vector<UUID> pendingEntries(const SyncPartition<Value>& partition)
{
    std::vector<UUID> pending;
    for (const auto& entry : partition.entries) {
        if (!entry.needsReview && entry.hasPendingChange()) pending.push_back(entry.id);
    }
    return pending;
}

template <typename Kind>
typename Kind::Pass outcome(const typename Kind::Store& store)
{
    using Pass = typename Kind::Pass;
    if (store.reviewCount() > 0) return Pass::reviewRequired;
    for (const auto& entry : store.partition().entries) {
        if (entry.hasPendingChange()) return Pass::changesPending;
    }
    return Pass::completed;
}

template <typename Kind>
QCoro::Task<Result<typename Kind::Pass, typename Kind::Failure>>
perform(typename Kind::Store& store, std::string project, std::string uid, std::string token, VaultMasterKey key,
        UUID deviceID, SyncRecordBackend<typename Kind::Collection>& backend, Validate<Kind> validate)
{
    using Failure = typename Kind::Failure;
    using Value = typename Kind::Value;
    using SyncError = typename Kind::Collection::SyncError;

    const std::string scope = Kind::scope(project, uid);
    const UUID generation = store.generation();

    if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
    auto listed = co_await backend.fetch(uid, token);
    if (!listed.ok()) co_return fail(Failure::carrying(listed.error()));
    if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());

    const auto& documents = listed.value();
    std::vector<SyncRemoteValue<Value>> remote;
    remote.reserve(documents.size());
    for (const auto& document : documents) {
        auto opened = Kind::open(document.record, scope, key);
        if (!opened.ok()) co_return fail(opened.error());
        remote.push_back(std::move(opened.value()));
    }
    if (auto merged = store.mergeRemote(remote, scope, generation); !merged.ok())
        co_return fail(Kind::storeFailure(merged.error()));

    // The backend lists each identifier once.
    std::unordered_map<UUID, const std::string*> updateTimes;
    updateTimes.reserve(documents.size());
    for (const auto& document : documents) updateTimes.emplace(document.record.id, &document.updateTime);

    const std::vector<UUID> pending = pendingEntries(store.partition());
    std::size_t newRecords = 0;
    for (const auto& id : pending) newRecords += updateTimes.contains(id) ? 0 : 1;
    if (documents.size() + newRecords > SyncPartitionLimits::maximumEntries) co_return fail(SyncError::capacity);

    for (const auto& id : pending) {
        if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
        // Read afresh: the user may have changed or settled the entry while an earlier write was under way.
        const auto* entry = store.partition().entry(id);
        if (entry == nullptr || entry->needsReview || !entry->hasPendingChange()) continue;
        const SyncRemoteValue<Value> upload{entry->id, entry->value, entry->revision + 1};
        auto record = Kind::encrypt(upload, project, uid, key, deviceID);
        if (!record.ok()) co_return fail(record.error());
        std::optional<std::string> expectedUpdateTime;
        if (const auto found = updateTimes.find(id); found != updateTimes.end()) expectedUpdateTime = *found->second;
        auto written = co_await backend.write(std::move(record.value()), std::move(expectedUpdateTime), uid, token);
        if (!written.ok()) co_return fail(Failure::carrying(written.error()));
        if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
        if (auto acknowledged = store.acknowledge(upload, scope, generation); !acknowledged.ok())
            co_return fail(Kind::storeFailure(acknowledged.error()));
    }
    co_return outcome<Kind>(store);
}

} // namespace Kelvary::PartitionSyncPass
