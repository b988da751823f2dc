#include "Kelvary/Services/Snippets/CommandSnippetStore.h"

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Common/LibraryFile.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace Kelvary {

namespace {

constexpr const char* savedOnThisComputer = "保存在這台電腦";
constexpr const char* savedOffline = "離線保存於這台電腦";
constexpr const char* waitingForSync = "等待同步";

const std::string offlineKey(AccountPartitionKey::offline);

// The state check of a whole library, run on every load and before every write.
Result<void, SnippetRuleError> validateLibrary(const SnippetLibraryState& state)
{
    if (state.schemaVersion != SnippetLibraryState::currentSchemaVersion) return fail(SnippetSyncError::invalidData);
    if (state.partitions.size() > CommandSnippetStore::maximumPartitions) return fail(SnippetSyncError::invalidData);
    if (state.lastScope && !state.partitions.contains(*state.lastScope)) return fail(SnippetSyncError::invalidData);
    for (const auto& [key, partition] : state.partitions) {
        if (!AccountPartitionKey::isWellFormed(key)) return fail(SnippetSyncError::invalidData);
        if (auto checked = SnippetSyncPolicy::validate(partition); !checked.ok()) return checked;
    }
    return {};
}

// The schema-1 library, one flat list, as the offline partition of never synchronised snippets.
Result<SnippetLibraryState, CommandSnippetError> convertFlatLibrary(const nlohmann::json& document)
{
    auto flat = decodeCommandSnippetDocument(document);
    if (!flat.ok()) return fail(CommandSnippetError::unreadable);
    SnippetLibraryState state;
    auto& entries = state.partitions[offlineKey].entries;
    std::unordered_set<UUID> identifiers;
    for (const auto& snippet : flat.value().snippets) {
        if (!identifiers.insert(snippet.id).second) return fail(CommandSnippetError::unreadable);
        auto normalised = snippet.validated();
        if (!normalised.ok()) return fail(CommandSnippetError::unreadable);
        entries.push_back({snippet.id, std::move(normalised.value()), std::nullopt, 0, false});
    }
    return state;
}

Result<std::optional<SnippetLibraryState>, CommandSnippetError> readLibrary(const std::string& path)
{
    const LibraryFile::Content content = LibraryFile::read(path);
    if (content.status == LibraryFile::Content::Status::absent) return std::optional<SnippetLibraryState>();
    if (content.status == LibraryFile::Content::Status::unreadable || !content.schemaVersion)
        return fail(CommandSnippetError::unreadable);
    SnippetLibraryState state;
    if (*content.schemaVersion == 2) {
        auto decoded = decodeSnippetLibraryState(content.document);
        if (!decoded.ok()) return fail(CommandSnippetError::unreadable);
        state = std::move(decoded.value());
    } else if (*content.schemaVersion == 1) {
        auto converted = convertFlatLibrary(content.document);
        if (!converted.ok()) return fail(converted.error());
        state = std::move(converted.value());
    } else {
        return fail(CommandSnippetError::unsupportedVersion);
    }
    if (!validateLibrary(state).ok()) return fail(CommandSnippetError::unreadable);
    return std::optional<SnippetLibraryState>(std::move(state));
}

// Byte for byte: a change of normalisation form is a change the views must see too.
bool identical(const CommandSnippet& lhs, const CommandSnippet& rhs)
{
    return lhs.id == rhs.id && lhs.title == rhs.title && lhs.command == rhs.command && lhs.category == rhs.category
        && lhs.note == rhs.note;
}

bool identical(const std::vector<CommandSnippet>& lhs, const std::vector<CommandSnippet>& rhs)
{
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                      [](const CommandSnippet& a, const CommandSnippet& b) { return identical(a, b); });
}

const SnippetSyncPartition emptyPartition{};

} // namespace

CommandSnippetStore::CommandSnippetStore(std::string filePath, Writer persist, QObject* parent)
    : QObject(parent),
      filePath_(std::move(filePath)),
      persist_(std::move(persist)),
      generation_(UUID::random()),
      activeScope_(offlineKey),
      syncMessage_(savedOnThisComputer)
{
    reload();
}

void CommandSnippetStore::setSyncMessage(std::string message)
{
    Changes changes;
    setSyncMessage(std::move(message), changes);
    notify(changes);
}

const SnippetSyncPartition& CommandSnippetStore::partition() const
{
    const auto found = state_.partitions.find(activeScope_);
    return found == state_.partitions.end() ? emptyPartition : found->second;
}

std::size_t CommandSnippetStore::unboundCount() const
{
    const auto found = state_.partitions.find(offlineKey);
    return found == state_.partitions.end() ? 0 : found->second.liveCount();
}

std::size_t CommandSnippetStore::reviewCount() const
{
    const auto& entries = partition().entries;
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const SnippetSyncEntry& entry) {
        return entry.needsReview && entry.isLive();
    }));
}

bool CommandSnippetStore::needsReview(const UUID& id) const
{
    const SnippetSyncEntry* entry = partition().entry(id);
    return entry != nullptr && entry->needsReview;
}

void CommandSnippetStore::reload()
{
    Changes changes;
    auto loaded = readLibrary(filePath_);
    if (!loaded.ok()) {
        // The library in memory stays as it was: the file is kept for the user, and nothing may replace it.
        setLoadError(errorDescription(loaded.error()), changes);
        notify(changes);
        return;
    }
    if (!loaded.value()) {
        state_ = SnippetLibraryState{};
    } else {
        state_ = std::move(*loaded.value());
        if (!accountScope_) setActiveScope(state_.lastScope.value_or(offlineKey), changes);
        generation_ = UUID::random();
    }
    setLoadError(std::nullopt, changes);
    publish(changes);
    notify(changes);
}

void CommandSnippetStore::bindScope(const std::optional<std::string>& scope)
{
    if (scope == accountScope_) return;
    Changes changes;
    accountScope_ = scope;
    generation_ = UUID::random();
    if (scope) {
        setActiveScope(state_.partitions.contains(*scope) ? *scope : offlineKey, changes);
        setSyncMessage(hasSyncScope() ? waitingForSync : savedOnThisComputer, changes);
    } else {
        // The last account's partition stays shown, offline.
        setSyncMessage(savedOffline, changes);
    }
    publish(changes);
    notify(changes);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::validateScope(const std::string& scope,
                                                                          const UUID& generation) const
{
    if (loadError_) return fail(SnippetSyncError::changed);
    if (!accountScope_ || *accountScope_ != scope) return fail(SnippetSyncError::changed);
    if (activeScope_ != scope) return fail(SnippetSyncError::changed);
    if (generation_ != generation) return fail(SnippetSyncError::changed);
    if (!hasSyncScope()) return fail(SnippetSyncError::changed);
    return {};
}

Result<bool, CommandSnippetStoreError> CommandSnippetStore::prepareUnifiedSync(const std::string& scope, bool enabled)
{
    if (!enabled) return false;
    if (!accountScope_ || *accountScope_ != scope) return fail(SnippetSyncError::changed);
    if (activeScope_ == scope && hasSyncScope() && unboundCount() == 0) return true;
    if (auto associated = associateWithAccount(scope); !associated.ok()) return fail(associated.error());
    return true;
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::associateWithAccount(const std::string& scope)
{
    if (!accountScope_ || *accountScope_ != scope) return fail(SnippetSyncError::changed);
    SnippetLibraryState candidate = state_;
    std::vector<SnippetSyncEntry> entries;
    if (const auto found = candidate.partitions.find(scope); found != candidate.partitions.end())
        entries = std::move(found->second.entries);
    std::unordered_set<UUID> identifiers;
    for (const auto& entry : entries) identifiers.insert(entry.id);
    if (const auto found = candidate.partitions.find(offlineKey); found != candidate.partitions.end()) {
        for (auto& entry : found->second.entries) {
            // Offline deletions never reached any account: there is nothing to tell the cloud.
            if (!entry.isLive()) continue;
            if (!identifiers.insert(entry.id).second) return fail(SnippetSyncError::conflict);
            entries.push_back(std::move(entry));
        }
    }
    candidate.partitions[offlineKey] = SnippetSyncPartition{};
    candidate.partitions[scope] = SnippetSyncPartition{true, std::move(entries)};
    if (auto committed = commit(std::move(candidate), true, scope); !committed.ok()) return committed;
    setSyncMessage(waitingForSync);
    return {};
}

SnippetLibraryState CommandSnippetStore::candidateState() const
{
    SnippetLibraryState candidate = state_;
    // A missing active partition comes into being, not enrolled, with the first change.
    candidate.partitions.try_emplace(activeScope_);
    return candidate;
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::save(const CommandSnippet& snippet)
{
    auto normalised = snippet.validated();
    if (!normalised.ok()) return fail(normalised.error());
    SnippetLibraryState candidate = candidateState();
    SnippetSyncPartition& active = candidate.partitions[activeScope_];
    if (SnippetSyncEntry* entry = active.entry(snippet.id)) {
        entry->value = std::move(normalised.value());
    } else {
        if (active.liveCount() >= SyncPartitionLimits::maximumLiveValues) return fail(CommandSnippetError::limit);
        active.entries.push_back({snippet.id, std::move(normalised.value()), std::nullopt, 0, false});
    }
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::saveEdited(const CommandSnippet& snippet,
                                                                       const std::optional<CommandSnippet>& original,
                                                                       const std::string& scope)
{
    if (scope != activeScope_) return fail(SnippetSyncError::changed);
    std::optional<CommandSnippet> shown;
    const auto found = std::find_if(snippets_.begin(), snippets_.end(),
                                    [&](const CommandSnippet& candidate) { return candidate.id == snippet.id; });
    if (found != snippets_.end()) shown = *found;
    if (shown != original) return fail(SnippetSyncError::changed);
    return save(snippet);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::deleteSnippet(const UUID& id)
{
    SnippetLibraryState candidate = candidateState();
    auto& entries = candidate.partitions[activeScope_].entries;
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const SnippetSyncEntry& entry) { return entry.id == id; });
    if (found != entries.end()) {
        if (found->needsReview)
            entries.erase(found);
        else
            found->value.reset();
    }
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::approveConflict(const UUID& id)
{
    SnippetLibraryState candidate = candidateState();
    SnippetSyncEntry* entry = candidate.partitions[activeScope_].entry(id);
    if (entry == nullptr || !entry->isLive()) return fail(SnippetSyncError::changed);
    entry->needsReview = false;
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::mergeRemote(const std::vector<SnippetRemoteValue>& remote,
                                                                        const std::string& scope,
                                                                        const UUID& generation)
{
    if (auto valid = validateScope(scope, generation); !valid.ok()) return valid;
    auto merged = SnippetSyncPolicy::merge(partition(), remote);
    if (!merged.ok()) return fail(CommandSnippetStoreError(merged.error()));
    SnippetLibraryState candidate = state_;
    candidate.partitions[scope] = std::move(merged.value());
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::acknowledge(const SnippetRemoteValue& value,
                                                                        const std::string& scope,
                                                                        const UUID& generation)
{
    if (auto valid = validateScope(scope, generation); !valid.ok()) return valid;
    SnippetLibraryState candidate = state_;
    SnippetSyncEntry* entry = candidate.partitions[scope].entry(value.id);
    if (entry == nullptr) return fail(SnippetSyncError::changed);
    // The value stays: an edit made while the upload was under way is still pending afterwards.
    entry->baseline = value.value;
    entry->revision = value.revision;
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, CommandSnippetStoreError> CommandSnippetStore::commit(SnippetLibraryState candidate, bool localChange,
                                                                   const std::optional<std::string>& scope)
{
    if (loadError_) return fail(CommandSnippetError::unreadable);
    candidate.lastScope = scope.value_or(activeScope_);
    if (auto checked = validateLibrary(candidate); !checked.ok()) return fail(CommandSnippetStoreError(checked.error()));
    // Every text has passed validation, so only a fault of this program leaves the writer without bytes.
    const std::optional<std::string> text = Json::compact(encodeJSON(candidate));
    if (!text) return fail(SnippetSyncError::invalidData);
    if (text->size() > maximumFileBytes) return fail(CommandSnippetError::storageLimit);
    if (auto written = persist_(byteView(*text), filePath_); !written.ok()) return fail(written.error());

    Changes changes;
    state_ = std::move(candidate);
    if (scope && *scope != activeScope_) {
        setActiveScope(*scope, changes);
        generation_ = UUID::random();
    }
    publish(changes);
    if (localChange) {
        ++changeRevision_;
        changes.changeRevision = true;
    }
    notify(changes);
    return {};
}

Result<void, FileError> CommandSnippetStore::writePrivateFile(ByteView bytes, const std::string& path)
{
    return LibraryFile::writePrivate(bytes, path);
}

void CommandSnippetStore::publish(Changes& changes)
{
    std::vector<CommandSnippet> snippets;
    const auto& entries = partition().entries;
    snippets.reserve(entries.size());
    for (const auto& entry : entries) {
        if (entry.value) snippets.push_back(*entry.value);
    }
    if (identical(snippets, snippets_)) return;
    snippets_ = std::move(snippets);
    changes.snippets = true;
}

void CommandSnippetStore::setActiveScope(std::string scope, Changes& changes)
{
    if (scope == activeScope_) return;
    activeScope_ = std::move(scope);
    changes.activeScope = true;
}

void CommandSnippetStore::setSyncMessage(std::string message, Changes& changes)
{
    if (message == syncMessage_) return;
    syncMessage_ = std::move(message);
    changes.syncMessage = true;
}

void CommandSnippetStore::setLoadError(std::optional<std::string> error, Changes& changes)
{
    if (error == loadError_) return;
    loadError_ = std::move(error);
    changes.loadError = true;
}

void CommandSnippetStore::notify(const Changes& changes)
{
    if (changes.loadError) emit loadErrorChanged();
    if (changes.activeScope) emit activeScopeChanged();
    if (changes.snippets) emit snippetsChanged();
    if (changes.syncMessage) emit syncMessageChanged();
    if (changes.changeRevision) emit changeRevisionChanged();
}

} // namespace Kelvary
