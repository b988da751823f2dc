#pragma once

// One sync pass of a kind kept in account partitions (snippets, remote-folder bookmarks): list every cloud
// record, check and open all of them, merge them into the store's bound partition, upload the pending local
// changes in partition order, a commit's worth at a time, each under the precondition of the listing, and
// record the accepted uploads of each commit in the store with one save. The pass starts from the store's key
// and generation and presents both to every store change, and the caller's `validate` runs around every
// suspension, so a store that moved on, a sign-out or a cancellation ends the pass at the next step with
// nothing half-done: before the merge nothing has changed, the merge is saved whole, and every upload
// acknowledged before a failure stays acknowledged while the rest stays pending. A record written but not yet
// acknowledged when the pass ends (or the program does) is settled by the next pass's merge. A write refused
// because another computer wrote the record first leaves that entry pending; the others are still written and
// acknowledged, and the pass then ends with the refusal as a lone write would. The caller's cancellation
// token goes with every request, so a cancelled round ends one in flight at once.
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
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"

#include <QCoroTask>

#include <algorithm>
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

// The pending entries `ids[first, last)` as they stand now, sealed for upload: the writes in order with the
// value each uploads, and the error that stopped the sealing (the entries before it still go).
template <typename Kind>
struct SealedSlice {
    std::vector<SyncRemoteValue<typename Kind::Value>> uploads;
    std::vector<FirestoreSyncRecordWrite> writes;
    std::optional<typename Kind::Failure> failure;
};

template <typename Kind>
SealedSlice<Kind> sealSlice(const typename Kind::Store& store, const std::vector<UUID>& ids, std::size_t first,
                            std::size_t last, const std::string& project, const std::string& uid,
                            const VaultMasterKey& key, const UUID& deviceID,
                            const std::unordered_map<UUID, const std::string*>& updateTimes)
{
    using Value = typename Kind::Value;
    SealedSlice<Kind> slice;
    slice.uploads.reserve(last - first);
    slice.writes.reserve(last - first);
    for (std::size_t index = first; index < last; ++index) {
        const UUID& id = ids[index];
        // Read afresh: the user may have changed or settled the entry while an earlier commit was under way.
        const auto* entry = store.partition().entry(id);
        if (entry == nullptr || entry->needsReview || !entry->hasPendingChange()) continue;
        SyncRemoteValue<Value> upload{entry->id, entry->value, entry->revision + 1};
        auto record = Kind::encrypt(upload, project, uid, key, deviceID);
        if (!record.ok()) {
            slice.failure = record.error();
            break;
        }
        std::optional<std::string> expectedUpdateTime;
        if (const auto found = updateTimes.find(id); found != updateTimes.end()) expectedUpdateTime = *found->second;
        slice.writes.push_back({std::move(record.value()), std::move(expectedUpdateTime)});
        slice.uploads.push_back(std::move(upload));
    }
    return slice;
}

// The records this process opened, by partition key, master key (OpenedRecordMemo's scope) and the digest of
// their sealed bytes: the same bytes open to the same value again under the same key, so a pass over an
// unchanged collection opens nothing. GUI thread; bounded.
template <typename Kind>
auto openOnce(const EncryptedSyncRecord& record, const std::string& scope, const VaultMasterKey& key)
    -> decltype(Kind::open(record, scope, key))
{
    using Value = typename Kind::Value;
    static auto* opened = new std::unordered_map<std::string, SyncRemoteValue<Value>>();
    constexpr std::size_t maximumRemembered = 20'000;
    auto digest = MetadataSyncCodec::encryptedRecordDigest(record);
    const std::string memoKey = digest ? OpenedRecordMemo::scopeOf(scope, key) + "\n" + *digest : std::string();
    if (digest) {
        if (const auto found = opened->find(memoKey); found != opened->end()) return found->second;
    }
    auto result = Kind::open(record, scope, key);
    if (result.ok() && digest) {
        if (opened->size() >= maximumRemembered) opened->clear();
        opened->insert_or_assign(memoKey, result.value());
    }
    return result;
}

// The pending entries go a commit's worth at a time, so that `validate` and the fresh reading of each entry
// come before every request.
inline constexpr std::size_t sliceSize = FirestoreBatchCommit::maximumWrites;

template <typename Kind>
QCoro::Task<Result<typename Kind::Pass, typename Kind::Failure>>
perform(typename Kind::Store& store, std::string project, std::string uid, std::string token, VaultMasterKey key,
        UUID deviceID, SyncRecordBackend<typename Kind::Collection>& backend, Validate<Kind> validate,
        CancellationToken cancellation = {})
{
    using Failure = typename Kind::Failure;
    using Value = typename Kind::Value;
    using Collection = typename Kind::Collection;
    using SyncError = typename Collection::SyncError;

    const std::string scope = Kind::scope(project, uid);
    const UUID generation = store.generation();

    if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
    auto listed = co_await backend.fetch(uid, token, cancellation);
    // A request the round's end cut off fails as the round's end, not as the request's.
    if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
    if (!listed.ok()) co_return fail(Failure::carrying(listed.error()));

    const auto& documents = listed.value();
    std::vector<SyncRemoteValue<Value>> remote;
    remote.reserve(documents.size());
    for (const auto& document : documents) {
        auto opened = openOnce<Kind>(document.record, scope, key);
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

    using State = FirestoreBatchOutcome::State;
    bool refused = false;
    for (std::size_t first = 0; first < pending.size(); first += sliceSize) {
        if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
        const std::size_t last = std::min(pending.size(), first + sliceSize);
        SealedSlice<Kind> slice = sealSlice<Kind>(store, pending, first, last, project, uid, key, deviceID, updateTimes);
        if (!slice.writes.empty()) {
            auto writing = backend.writeAll(std::move(slice.writes), uid, token, cancellation);
            const FirestoreBatchOutcome written = co_await writing;
            if (auto valid = validate(); !valid.ok()) co_return fail(valid.error());
            std::vector<SyncRemoteValue<Value>> accepted;
            accepted.reserve(slice.uploads.size());
            for (std::size_t index = 0; index < slice.uploads.size() && index < written.states.size(); ++index) {
                if (written.states[index] == State::written) accepted.push_back(std::move(slice.uploads[index]));
                refused = refused || written.states[index] == State::refused;
            }
            if (!accepted.empty()) {
                if (auto acknowledged = store.acknowledgeAll(accepted, scope, generation); !acknowledged.ok())
                    co_return fail(Kind::storeFailure(acknowledged.error()));
            }
            if (written.failure) {
                co_return fail(Failure::carrying(FirestoreSyncRecordBackend<Collection>::failure(*written.failure)));
            }
        }
        if (slice.failure) co_return fail(*slice.failure);
    }
    // Another computer wrote first: the next pass merges its version.
    if (refused) co_return fail(Failure(FirestoreSyncBackendError<Collection>::documentAlreadyExists()));
    co_return outcome<Kind>(store);
}

} // namespace Kelvary::PartitionSyncPass
