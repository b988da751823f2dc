#pragma once

// The store of a kind kept in account partitions (command snippets, remote-folder bookmarks): the one owner of
// its library file, which it reads whole and rewrites whole inside every change. A file it cannot read, or one
// of another schema version, is kept untouched and every write is refused. It knows the account it is bound to
// and the partition it shows, publishes the live items of that partition, carries out the changes every kind
// shares, and offers the hooks of a sync pass, which present the partition key and the `generation` they
// started with. Every change builds a new document from a copy and adopts it only once it is written. GUI
// thread only; each published value has its own change signal, emitted only when the value changed.
//
// `PartitionStoreBase` holds the published status values and their signals, `PartitionStore<Kind>` the library
// and its operations. A `Kind` names the `Value` (with `validated()`), the `LibraryState` (`schemaVersion`,
// `currentSchemaVersion`, `lastScope`, `partitions`), the `ItemError` (`unreadable`, `unsupportedVersion`,
// `limit`) and the `SyncError` (`invalidData`, `changed`, `conflict`), the `fileTooLarge` error and whether a
// load shows the file's last partition while no account is bound (`showsLastScopeOnLoad`), and supplies
// `decode(schemaVersion, document)`, `validateUnpartitioned(state)` (the values kept beside the partitions),
// `validate(partition)`, `merge(partition, remote)`, `collision(partition, value)` (the error of an item that
// may not stand beside the value, or nothing), `displayed(values)` (the published order) and
// `identical(lhs, rhs)` (byte for byte: a change of normalisation form is a change the views must see too).
// The kind's store loads at the end of its own constructor, once everything it publishes exists.

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Models/Sync/Partitions/SyncPartition.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Common/LibraryFile.h"
#include "Kelvary/Services/Sync/Partitions/PartitionStoreError.h"

#include <QObject>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Kelvary {

class PartitionStoreBase : public QObject {
    Q_OBJECT

public:
    const std::optional<std::string>& loadError() const { return loadError_; }
    const std::string& activeScope() const { return activeScope_; }
    // Raised by one after every committed change the user made to synchronised items; sync's own writes leave
    // it alone.
    std::int64_t changeRevision() const { return changeRevision_; }
    const std::string& syncMessage() const { return syncMessage_; }
    // The automatic sync pass writes its own progress and result texts here.
    void setSyncMessage(std::string message);

    const std::string& filePath() const { return filePath_; }
    // Identity of the current binding, load and active partition; a sync pass presents the one it started with.
    const UUID& generation() const { return generation_; }

signals:
    void loadErrorChanged();
    void activeScopeChanged();
    void changeRevisionChanged();
    void syncMessageChanged();

protected:
    static constexpr const char* savedOnThisComputer = "保存在這台電腦";
    static constexpr const char* savedOffline = "離線保存於這台電腦";
    static constexpr const char* waitingForSync = "等待同步";
    static inline const std::string offlineKey{AccountPartitionKey::offline};

    // Which published values an operation changed; their signals go out once everything is in place.
    struct Changes {
        bool items = false;
        // The values a kind keeps beside its partitions (the local-folder bookmarks).
        bool unpartitioned = false;
        bool loadError = false;
        bool activeScope = false;
        bool changeRevision = false;
        bool syncMessage = false;
    };

    PartitionStoreBase(std::string filePath, QObject* parent);

    const std::optional<std::string>& accountScope() const { return accountScope_; }
    bool isBoundTo(const std::string& scope) const { return accountScope_ && *accountScope_ == scope; }
    // A binding to another account, or to none, with a new generation.
    void setAccountScope(std::optional<std::string> scope);
    void renewGeneration() { generation_ = UUID::random(); }

    void setActiveScope(std::string scope, Changes& changes);
    void setSyncMessage(std::string message, Changes& changes);
    void setLoadError(std::optional<std::string> error, Changes& changes);
    void countLocalChange(Changes& changes);
    void notify(const Changes& changes);
    // The kind's own list signals, sent after the scope's and before the status's.
    virtual void notifyLists(const Changes& changes) = 0;

private:
    std::string filePath_;
    std::optional<std::string> accountScope_;
    UUID generation_;
    std::optional<std::string> loadError_;
    std::string activeScope_;
    std::int64_t changeRevision_ = 0;
    std::string syncMessage_;
};

template <typename Kind>
class PartitionStore : public PartitionStoreBase {
public:
    using Value = typename Kind::Value;
    using LibraryState = typename Kind::LibraryState;
    using ItemError = typename Kind::ItemError;
    using SyncError = typename Kind::SyncError;
    using Entry = SyncEntry<Value>;
    using Partition = SyncPartition<Value>;
    using RemoteValue = SyncRemoteValue<Value>;
    using Error = PartitionStoreError<ItemError, SyncError>;
    using RuleError = typename Error::RuleError;
    // Replaces the file at the path with the bytes, or leaves it as it was.
    using Writer = std::function<Result<void, FileError>(ByteView bytes, const std::string& path)>;

    static constexpr std::size_t maximumFileBytes = LibraryFile::maximumBytes;
    static constexpr std::size_t maximumPartitions = 32;

    // The active partition (an empty, non-enrolled one when the library has none under that key); the reference
    // holds until the next change of the store.
    const Partition& partition() const { return partitionNamed(activeScope()); }
    bool hasSyncScope() const { return partition().enrolled; }
    // Live entries of the offline partition, whichever partition is active.
    std::size_t unboundCount() const { return partitionNamed(offlineKey).liveCount(); }
    // Live conflict copies of the active partition.
    std::size_t reviewCount() const;
    bool needsReview(const UUID& id) const;

    // Whether a sync pass that started under this key and generation may still change the store.
    Result<void, Error> validateScope(const std::string& scope, const UUID& generation) const;
    // False when sync is off; true once the account's partition is enrolled, moving the offline items into it
    // first when needed.
    Result<bool, Error> prepareUnifiedSync(const std::string& scope, bool enabled);
    // `original` is the item as the editor first showed it (none for a new one), `scope` the partition the
    // editor was opened for; either having moved on refuses the save.
    Result<void, Error> saveEdited(const Value& value, const std::optional<Value>& original, const std::string& scope);
    // Folds one cloud listing into the bound partition with the kind's merge and saves the file; any error leaves
    // the store as it was.
    Result<void, Error> mergeRemote(const std::vector<RemoteValue>& remote, const std::string& scope,
                                    const UUID& generation);
    // Records that the cloud accepted an upload: the entry's baseline and revision become the upload's. The value
    // stays, so an edit made while the upload was under way is still pending afterwards.
    Result<void, Error> acknowledge(const RemoteValue& value, const std::string& scope, const UUID& generation);
    // The same for every upload of one commit, with one save; an entry that has gone refuses them all.
    Result<void, Error> acknowledgeAll(const std::vector<RemoteValue>& values, const std::string& scope,
                                       const UUID& generation);

    static Result<void, FileError> writePrivateFile(ByteView bytes, const std::string& path)
    {
        return LibraryFile::writePrivate(bytes, path);
    }

protected:
    PartitionStore(std::string filePath, Writer persist, QObject* parent)
        : PartitionStoreBase(std::move(filePath), parent), persist_(std::move(persist))
    {
    }

    // The live items of the active partition in the kind's display order, conflict copies included.
    const std::vector<Value>& items() const { return items_; }
    const LibraryState& state() const { return state_; }
    const Partition& partitionNamed(const std::string& key) const;

    // Reads the file again; only a successful load clears `loadError`, and a failed one changes nothing else.
    void reload();
    // Binds to the account's key, or to none, showing `target` with the status `message`.
    void rebind(const std::optional<std::string>& scope, std::string target, std::string message);
    // The item in its validated form, replacing the value of its entry or appended as a new one.
    Result<void, Error> save(const Value& value);
    // An entry under review goes away; any other entry keeps its place and loses its value, a deletion for sync.
    Result<void, Error> deleteEntry(const UUID& id);
    // A copy of the library in which the active partition exists: one comes into being, not enrolled, with the
    // first change.
    LibraryState candidateState() const;
    // The only path to the file: checks the whole document, writes it and adopts it; `scope` is a partition to
    // switch to, `localChange` whether `changeRevision` rises.
    Result<void, Error> commit(LibraryState candidate, bool localChange, const std::optional<std::string>& scope);
    // The kind's values kept beside the partitions, published with the items.
    virtual void publishUnpartitioned(Changes&) {}

private:
    Result<std::optional<LibraryState>, ItemError> readLibrary() const;
    // The check of a whole document, run on the load and before every write.
    static Result<void, RuleError> validateLibrary(const LibraryState& state);
    Result<void, Error> associateWithAccount(const std::string& scope);
    void publish(Changes& changes);

    Writer persist_;
    LibraryState state_;
    std::vector<Value> items_;
};

template <typename Kind>
const SyncPartition<typename Kind::Value>& PartitionStore<Kind>::partitionNamed(const std::string& key) const
{
    static const Partition empty{};
    const auto found = state_.partitions.find(key);
    return found == state_.partitions.end() ? empty : found->second;
}

template <typename Kind>
std::size_t PartitionStore<Kind>::reviewCount() const
{
    const auto& entries = partition().entries;
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const Entry& entry) {
        return entry.needsReview && entry.isLive();
    }));
}

template <typename Kind>
bool PartitionStore<Kind>::needsReview(const UUID& id) const
{
    const Entry* entry = partition().entry(id);
    return entry != nullptr && entry->needsReview;
}

template <typename Kind>
void PartitionStore<Kind>::reload()
{
    Changes changes;
    auto loaded = readLibrary();
    if (!loaded.ok()) {
        // The library in memory stays as it was: the file is kept for the user, and nothing may replace it.
        setLoadError(errorDescription(loaded.error()), changes);
        notify(changes);
        return;
    }
    if (!loaded.value()) {
        state_ = LibraryState{};
    } else {
        state_ = std::move(*loaded.value());
        if (Kind::showsLastScopeOnLoad && !accountScope()) setActiveScope(state_.lastScope.value_or(offlineKey), changes);
        renewGeneration();
    }
    setLoadError(std::nullopt, changes);
    publish(changes);
    notify(changes);
}

template <typename Kind>
auto PartitionStore<Kind>::readLibrary() const -> Result<std::optional<LibraryState>, ItemError>
{
    const LibraryFile::Content content = LibraryFile::read(filePath());
    if (content.status == LibraryFile::Content::Status::absent) return std::optional<LibraryState>();
    if (content.status == LibraryFile::Content::Status::unreadable || !content.schemaVersion)
        return fail(ItemError::unreadable);
    auto decoded = Kind::decode(*content.schemaVersion, content.document);
    if (!decoded.ok()) return fail(decoded.error());
    if (!validateLibrary(decoded.value()).ok()) return fail(ItemError::unreadable);
    return std::optional<LibraryState>(std::move(decoded.value()));
}

template <typename Kind>
auto PartitionStore<Kind>::validateLibrary(const LibraryState& state) -> Result<void, RuleError>
{
    if (state.schemaVersion != LibraryState::currentSchemaVersion) return fail(SyncError::invalidData);
    if (state.partitions.size() > maximumPartitions) return fail(SyncError::invalidData);
    if (state.lastScope && !state.partitions.contains(*state.lastScope)) return fail(SyncError::invalidData);
    if (auto beside = Kind::validateUnpartitioned(state); !beside.ok()) return beside;
    for (const auto& [key, partition] : state.partitions) {
        if (!AccountPartitionKey::isWellFormed(key)) return fail(SyncError::invalidData);
        if (auto checked = Kind::validate(partition); !checked.ok()) return checked;
    }
    return {};
}

template <typename Kind>
void PartitionStore<Kind>::rebind(const std::optional<std::string>& scope, std::string target, std::string message)
{
    Changes changes;
    setAccountScope(scope);
    setActiveScope(std::move(target), changes);
    setSyncMessage(std::move(message), changes);
    publish(changes);
    notify(changes);
}

template <typename Kind>
auto PartitionStore<Kind>::validateScope(const std::string& scope, const UUID& generation) const -> Result<void, Error>
{
    if (loadError()) return fail(SyncError::changed);
    if (!isBoundTo(scope)) return fail(SyncError::changed);
    if (activeScope() != scope) return fail(SyncError::changed);
    if (this->generation() != generation) return fail(SyncError::changed);
    if (!hasSyncScope()) return fail(SyncError::changed);
    return {};
}

template <typename Kind>
auto PartitionStore<Kind>::prepareUnifiedSync(const std::string& scope, bool enabled) -> Result<bool, Error>
{
    if (!enabled) return false;
    if (!isBoundTo(scope)) return fail(SyncError::changed);
    if (activeScope() == scope && hasSyncScope() && unboundCount() == 0) return true;
    if (auto associated = associateWithAccount(scope); !associated.ok()) return fail(associated.error());
    return true;
}

template <typename Kind>
auto PartitionStore<Kind>::associateWithAccount(const std::string& scope) -> Result<void, Error>
{
    if (!isBoundTo(scope)) return fail(SyncError::changed);
    LibraryState candidate = state_;
    std::vector<Entry> entries;
    if (const auto found = candidate.partitions.find(scope); found != candidate.partitions.end())
        entries = std::move(found->second.entries);
    std::unordered_set<UUID> identifiers;
    for (const auto& entry : entries) identifiers.insert(entry.id);
    if (const auto found = candidate.partitions.find(offlineKey); found != candidate.partitions.end()) {
        for (auto& entry : found->second.entries) {
            // Offline deletions never reached any account: there is nothing to tell the cloud.
            if (!entry.isLive()) continue;
            if (!identifiers.insert(entry.id).second) return fail(SyncError::conflict);
            entries.push_back(std::move(entry));
        }
    }
    candidate.partitions[offlineKey] = Partition{};
    candidate.partitions[scope] = Partition{true, std::move(entries)};
    if (auto committed = commit(std::move(candidate), true, scope); !committed.ok()) return committed;
    setSyncMessage(waitingForSync);
    return {};
}

template <typename Kind>
auto PartitionStore<Kind>::candidateState() const -> LibraryState
{
    LibraryState candidate = state_;
    candidate.partitions.try_emplace(activeScope());
    return candidate;
}

template <typename Kind>
auto PartitionStore<Kind>::save(const Value& value) -> Result<void, Error>
{
    auto normalised = value.validated();
    if (!normalised.ok()) return fail(normalised.error());
    LibraryState candidate = candidateState();
    Partition& active = candidate.partitions[activeScope()];
    if (std::optional<ItemError> collision = Kind::collision(active, normalised.value())) return fail(*collision);
    if (Entry* entry = active.entry(value.id)) {
        entry->value = std::move(normalised.value());
    } else {
        if (active.liveCount() >= SyncPartitionLimits::maximumLiveValues) return fail(ItemError::limit);
        active.entries.push_back({value.id, std::move(normalised.value()), std::nullopt, 0, false});
    }
    return commit(std::move(candidate), true, std::nullopt);
}

template <typename Kind>
auto PartitionStore<Kind>::saveEdited(const Value& value, const std::optional<Value>& original,
                                      const std::string& scope) -> Result<void, Error>
{
    if (scope != activeScope()) return fail(SyncError::changed);
    std::optional<Value> shown;
    const auto found =
        std::find_if(items_.begin(), items_.end(), [&](const Value& candidate) { return candidate.id == value.id; });
    if (found != items_.end()) shown = *found;
    if (shown != original) return fail(SyncError::changed);
    return save(value);
}

template <typename Kind>
auto PartitionStore<Kind>::deleteEntry(const UUID& id) -> Result<void, Error>
{
    LibraryState candidate = candidateState();
    auto& entries = candidate.partitions[activeScope()].entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
    if (found != entries.end()) {
        if (found->needsReview)
            entries.erase(found);
        else
            found->value.reset();
    }
    return commit(std::move(candidate), true, std::nullopt);
}

template <typename Kind>
auto PartitionStore<Kind>::mergeRemote(const std::vector<RemoteValue>& remote, const std::string& scope,
                                       const UUID& generation) -> Result<void, Error>
{
    if (auto valid = validateScope(scope, generation); !valid.ok()) return valid;
    auto merged = Kind::merge(partition(), remote);
    if (!merged.ok()) return fail(Error(merged.error()));
    // A cloud that brings nothing new leaves the file as it is.
    if (merged.value() == partition() && state_.partitions.contains(scope) && state_.lastScope == scope) return {};
    LibraryState candidate = state_;
    candidate.partitions[scope] = std::move(merged.value());
    return commit(std::move(candidate), false, std::nullopt);
}

template <typename Kind>
auto PartitionStore<Kind>::acknowledge(const RemoteValue& value, const std::string& scope, const UUID& generation)
    -> Result<void, Error>
{
    return acknowledgeAll({value}, scope, generation);
}

template <typename Kind>
auto PartitionStore<Kind>::acknowledgeAll(const std::vector<RemoteValue>& values, const std::string& scope,
                                          const UUID& generation) -> Result<void, Error>
{
    if (auto valid = validateScope(scope, generation); !valid.ok()) return valid;
    LibraryState candidate = state_;
    std::unordered_map<UUID, Entry*> entries;
    for (Entry& entry : candidate.partitions[scope].entries) entries.emplace(entry.id, &entry);
    for (const RemoteValue& value : values) {
        const auto found = entries.find(value.id);
        if (found == entries.end()) return fail(SyncError::changed);
        found->second->baseline = value.value;
        found->second->revision = value.revision;
    }
    return commit(std::move(candidate), false, std::nullopt);
}

template <typename Kind>
auto PartitionStore<Kind>::commit(LibraryState candidate, bool localChange, const std::optional<std::string>& scope)
    -> Result<void, Error>
{
    if (loadError()) return fail(ItemError::unreadable);
    // The bound key is recorded only where it names a partition.
    const std::string& target = scope ? *scope : activeScope();
    if (candidate.partitions.contains(target)) candidate.lastScope = target;
    if (auto checked = validateLibrary(candidate); !checked.ok()) return fail(Error(checked.error()));
    // Every text has passed validation, so only a fault of this program leaves the writer without bytes.
    const std::optional<std::string> text = Json::compact(encodeJSON(candidate));
    if (!text) return fail(SyncError::invalidData);
    if (text->size() > maximumFileBytes) return fail(Kind::fileTooLarge);
    if (auto written = persist_(byteView(*text), filePath()); !written.ok()) return fail(written.error());

    Changes changes;
    state_ = std::move(candidate);
    if (scope && *scope != activeScope()) {
        setActiveScope(*scope, changes);
        renewGeneration();
    }
    publish(changes);
    if (localChange) countLocalChange(changes);
    notify(changes);
    return {};
}

template <typename Kind>
void PartitionStore<Kind>::publish(Changes& changes)
{
    publishUnpartitioned(changes);
    std::vector<Value> live;
    const auto& entries = partition().entries;
    live.reserve(entries.size());
    for (const auto& entry : entries) {
        if (entry.value) live.push_back(*entry.value);
    }
    std::vector<Value> shown = Kind::displayed(std::move(live));
    const bool same = std::equal(shown.begin(), shown.end(), items_.begin(), items_.end(),
                                 [](const Value& lhs, const Value& rhs) { return Kind::identical(lhs, rhs); });
    if (same) return;
    items_ = std::move(shown);
    changes.items = true;
}

} // namespace Kelvary
