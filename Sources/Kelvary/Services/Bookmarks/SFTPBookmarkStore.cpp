#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"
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

Result<void, BookmarkRuleError> validateLocalBookmarks(const std::vector<LocalDirectoryBookmark>& bookmarks)
{
    if (bookmarks.size() > SFTPBookmarkStore::maximumLocalBookmarks) return fail(BookmarkError::limit);
    std::unordered_set<UUID> identifiers;
    std::unordered_set<std::string> paths;
    for (const auto& bookmark : bookmarks) {
        if (!identifiers.insert(bookmark.id).second) return fail(BookmarkError::limit);
        // Paths compare by canonical equivalence, as the bookmarks themselves do.
        if (!paths.insert(canonicalForm(bookmark.path)).second) return fail(BookmarkError::limit);
    }
    for (const auto& bookmark : bookmarks) {
        auto title = BookmarkValidation::name(bookmark.title);
        if (!title.ok()) return fail(title.error());
        if (auto path = BookmarkValidation::path(bookmark.path); !path.ok()) return fail(path.error());
        if (!canonicallyEqual(title.value(), bookmark.title)) return fail(BookmarkError::invalid);
    }
    return {};
}

// The check of a whole document, run on the load and before every write.
Result<void, BookmarkRuleError> validateLibrary(const BookmarkLibraryState& state)
{
    if (state.schemaVersion != BookmarkLibraryState::currentSchemaVersion) return fail(BookmarkSyncError::invalidData);
    if (state.partitions.size() > SFTPBookmarkStore::maximumPartitions) return fail(BookmarkSyncError::invalidData);
    if (state.lastScope && !state.partitions.contains(*state.lastScope)) return fail(BookmarkSyncError::invalidData);
    if (auto local = validateLocalBookmarks(state.local); !local.ok()) return local;
    for (const auto& [key, partition] : state.partitions) {
        if (!AccountPartitionKey::isWellFormed(key)) return fail(BookmarkSyncError::invalidData);
        if (auto checked = BookmarkSyncPolicy::validate(partition); !checked.ok()) return checked;
    }
    return {};
}

Result<std::optional<BookmarkLibraryState>, BookmarkError> readLibrary(const std::string& path)
{
    const LibraryFile::Content content = LibraryFile::read(path);
    if (content.status == LibraryFile::Content::Status::absent) return std::optional<BookmarkLibraryState>();
    if (content.status == LibraryFile::Content::Status::unreadable || !content.schemaVersion)
        return fail(BookmarkError::unreadable);
    if (*content.schemaVersion != BookmarkLibraryState::currentSchemaVersion)
        return fail(BookmarkError::unsupportedVersion);
    auto decoded = decodeBookmarkLibraryState(content.document);
    if (!decoded.ok()) return fail(BookmarkError::unreadable);
    if (!validateLibrary(decoded.value()).ok()) return fail(BookmarkError::unreadable);
    return std::optional<BookmarkLibraryState>(std::move(decoded.value()));
}

// Ascending by title in the file manager's order; a stable sort keeps equal titles in stored order.
template <typename Bookmark>
std::vector<Bookmark> sortedByTitle(std::vector<Bookmark> bookmarks)
{
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(bookmarks.size());
    for (std::size_t index = 0; index < bookmarks.size(); ++index)
        keys.emplace_back(localizedStandardSortKey(bookmarks[index].title), index);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    std::vector<Bookmark> sorted;
    sorted.reserve(bookmarks.size());
    for (const auto& key : keys) sorted.push_back(std::move(bookmarks[key.second]));
    return sorted;
}

// Byte for byte: a change of normalisation form is a change the views must see too.
bool identical(const LocalDirectoryBookmark& lhs, const LocalDirectoryBookmark& rhs)
{
    return lhs.id == rhs.id && lhs.title == rhs.title && lhs.path == rhs.path;
}

bool identical(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs)
{
    return lhs.id == rhs.id && lhs.title == rhs.title && lhs.path == rhs.path && lhs.target.hostID == rhs.target.hostID
        && lhs.target.hostname == rhs.target.hostname && lhs.target.port == rhs.target.port
        && lhs.target.username == rhs.target.username;
}

template <typename Bookmark>
bool identical(const std::vector<Bookmark>& lhs, const std::vector<Bookmark>& rhs)
{
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                      [](const Bookmark& a, const Bookmark& b) { return identical(a, b); });
}

const BookmarkSyncPartition emptyPartition{};

} // namespace

SFTPBookmarkStore::SFTPBookmarkStore(std::string filePath, Writer persist, QObject* parent)
    : QObject(parent),
      filePath_(std::move(filePath)),
      persist_(std::move(persist)),
      generation_(UUID::random()),
      activeScope_(offlineKey),
      syncMessage_(savedOnThisComputer)
{
    reload();
}

void SFTPBookmarkStore::setSyncMessage(std::string message)
{
    Changes changes;
    setSyncMessage(std::move(message), changes);
    notify(changes);
}

const BookmarkSyncPartition& SFTPBookmarkStore::partition() const
{
    const auto found = state_.partitions.find(activeScope_);
    return found == state_.partitions.end() ? emptyPartition : found->second;
}

std::size_t SFTPBookmarkStore::unboundCount() const
{
    const auto found = state_.partitions.find(offlineKey);
    return found == state_.partitions.end() ? 0 : found->second.liveCount();
}

std::size_t SFTPBookmarkStore::reviewCount() const
{
    const auto& entries = partition().entries;
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const BookmarkSyncEntry& entry) {
        return entry.needsReview && entry.isLive();
    }));
}

bool SFTPBookmarkStore::needsReview(const UUID& id) const
{
    const BookmarkSyncEntry* entry = partition().entry(id);
    return entry != nullptr && entry->needsReview;
}

void SFTPBookmarkStore::reload()
{
    Changes changes;
    auto loaded = readLibrary(filePath_);
    if (!loaded.ok()) {
        loadError_ = errorDescription(loaded.error());
        changes.loadError = true;
        notify(changes);
        return;
    }
    if (!loaded.value()) {
        state_ = BookmarkLibraryState{};
    } else {
        state_ = std::move(*loaded.value());
        generation_ = UUID::random();
    }
    if (loadError_) {
        loadError_.reset();
        changes.loadError = true;
    }
    publish(changes);
    notify(changes);
}

void SFTPBookmarkStore::bindScope(const std::optional<std::string>& scope, bool preserveOffline)
{
    std::string target = offlineKey;
    if (scope)
        target = *scope;
    else if (preserveOffline)
        target = accountScope_ ? *accountScope_ : state_.lastScope.value_or(offlineKey);
    if (scope == accountScope_ && activeScope_ == target) return;

    Changes changes;
    accountScope_ = scope;
    setActiveScope(std::move(target), changes);
    generation_ = UUID::random();
    setSyncMessage(scope ? waitingForSync : savedOffline, changes);
    publish(changes);
    notify(changes);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::validateScope(const std::string& scope,
                                                                      const UUID& generation) const
{
    if (loadError_) return fail(BookmarkSyncError::changed);
    if (!accountScope_ || *accountScope_ != scope) return fail(BookmarkSyncError::changed);
    if (activeScope_ != scope) return fail(BookmarkSyncError::changed);
    if (generation_ != generation) return fail(BookmarkSyncError::changed);
    if (!hasSyncScope()) return fail(BookmarkSyncError::changed);
    return {};
}

Result<bool, SFTPBookmarkStoreError> SFTPBookmarkStore::prepareUnifiedSync(const std::string& scope, bool enabled)
{
    if (!enabled) return false;
    if (!accountScope_ || *accountScope_ != scope) return fail(BookmarkSyncError::changed);
    if (activeScope_ == scope && hasSyncScope() && unboundCount() == 0) return true;
    if (auto associated = associateWithAccount(scope); !associated.ok()) return fail(associated.error());
    return true;
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::associateWithAccount(const std::string& scope)
{
    if (!accountScope_ || *accountScope_ != scope) return fail(BookmarkSyncError::changed);
    BookmarkLibraryState candidate = state_;
    std::vector<BookmarkSyncEntry> entries;
    if (const auto found = candidate.partitions.find(scope); found != candidate.partitions.end())
        entries = std::move(found->second.entries);
    std::unordered_set<UUID> identifiers;
    for (const auto& entry : entries) identifiers.insert(entry.id);
    if (const auto found = candidate.partitions.find(offlineKey); found != candidate.partitions.end()) {
        for (auto& entry : found->second.entries) {
            // Offline deletions never reached any account: there is nothing to tell the cloud.
            if (!entry.isLive()) continue;
            if (!identifiers.insert(entry.id).second) return fail(BookmarkSyncError::conflict);
            entries.push_back(std::move(entry));
        }
    }
    candidate.partitions[offlineKey] = BookmarkSyncPartition{};
    candidate.partitions[scope] = BookmarkSyncPartition{true, std::move(entries)};
    if (auto committed = commit(std::move(candidate), true, scope); !committed.ok()) return committed;
    setSyncMessage(waitingForSync);
    return {};
}

BookmarkLibraryState SFTPBookmarkStore::candidateState() const
{
    BookmarkLibraryState candidate = state_;
    // An account's partition comes into being, not enrolled, with its first bookmark.
    candidate.partitions.try_emplace(activeScope_);
    return candidate;
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::save(const RemoteDirectoryBookmark& bookmark)
{
    auto title = BookmarkValidation::name(bookmark.title);
    if (!title.ok()) return fail(title.error());
    if (auto path = BookmarkValidation::path(bookmark.path); !path.ok()) return fail(path.error());
    if (auto target = bookmark.target.validated(); !target.ok()) return fail(target.error());
    RemoteDirectoryBookmark normalised = bookmark;
    normalised.title = std::move(title.value());

    BookmarkLibraryState candidate = candidateState();
    BookmarkSyncPartition& active = candidate.partitions[activeScope_];
    for (const auto& entry : active.entries) {
        // A copy under review of the same folder is the user's to settle, not a duplicate.
        if (entry.id == normalised.id || entry.needsReview || !entry.isLive()) continue;
        if (namesSameFolder(*entry.value, normalised)) return fail(BookmarkError::duplicate);
    }
    if (BookmarkSyncEntry* entry = active.entry(normalised.id)) {
        entry->value = std::move(normalised);
    } else {
        if (active.liveCount() >= SyncPartitionLimits::maximumLiveValues) return fail(BookmarkError::limit);
        const UUID id = normalised.id;
        active.entries.push_back({id, std::move(normalised), std::nullopt, 0, false});
    }
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::saveEdited(const RemoteDirectoryBookmark& bookmark,
                                                                   const std::optional<RemoteDirectoryBookmark>& original,
                                                                   const std::string& scope)
{
    if (scope != activeScope_) return fail(BookmarkSyncError::changed);
    std::optional<RemoteDirectoryBookmark> shown;
    const auto found = std::find_if(bookmarks_.begin(), bookmarks_.end(),
                                    [&](const RemoteDirectoryBookmark& candidate) { return candidate.id == bookmark.id; });
    if (found != bookmarks_.end()) shown = *found;
    if (shown != original) return fail(BookmarkSyncError::changed);
    return save(bookmark);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::deleteRemote(const RemoteDirectoryBookmark& bookmark,
                                                                     const std::string& scope)
{
    if (scope != activeScope_) return fail(BookmarkError::changed);
    if (std::find(bookmarks_.begin(), bookmarks_.end(), bookmark) == bookmarks_.end()) return fail(BookmarkError::changed);
    return deleteEntry(bookmark.id);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::resolve(const RemoteDirectoryBookmark& copy,
                                                                const std::string& scope)
{
    if (scope != activeScope_) return fail(BookmarkError::changed);
    if (std::find(bookmarks_.begin(), bookmarks_.end(), copy) == bookmarks_.end()) return fail(BookmarkError::changed);
    return approveConflict(copy.id);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::deleteEntry(const UUID& id)
{
    BookmarkLibraryState candidate = candidateState();
    auto& entries = candidate.partitions[activeScope_].entries;
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const BookmarkSyncEntry& entry) { return entry.id == id; });
    if (found != entries.end()) {
        if (found->needsReview)
            entries.erase(found);
        else
            found->value.reset();
    }
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::approveConflict(const UUID& id)
{
    BookmarkLibraryState candidate = candidateState();
    auto& entries = candidate.partitions[activeScope_].entries;
    const BookmarkSyncEntry* copyEntry = candidate.partitions[activeScope_].entry(id);
    if (copyEntry == nullptr || !copyEntry->isLive() || !copyEntry->needsReview) return fail(BookmarkError::changed);
    RemoteDirectoryBookmark approved = *copyEntry->value;

    const auto sameFolder = [&](const BookmarkSyncEntry& entry, bool underReview) {
        return entry.isLive() && entry.needsReview == underReview && namesSameFolder(*entry.value, approved);
    };
    const auto existing = std::find_if(entries.begin(), entries.end(),
                                       [&](const BookmarkSyncEntry& entry) { return sameFolder(entry, false); });
    if (existing != entries.end()) {
        // The folder's bookmark takes the copy's title and keeps its identity and sync state.
        approved.id = existing->id;
        existing->value = approved;
    } else {
        approved.id = UUID::random();
        entries.push_back({approved.id, approved, std::nullopt, 0, false});
    }
    std::erase_if(entries, [&](const BookmarkSyncEntry& entry) { return sameFolder(entry, true); });
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::saveLocal(const LocalDirectoryBookmark& bookmark,
                                                                  const std::optional<LocalDirectoryBookmark>& original)
{
    auto title = BookmarkValidation::name(bookmark.title);
    if (!title.ok()) return fail(title.error());
    if (auto path = BookmarkValidation::path(bookmark.path); !path.ok()) return fail(path.error());
    LocalDirectoryBookmark normalised = bookmark;
    normalised.title = std::move(title.value());

    std::optional<LocalDirectoryBookmark> stored;
    const auto found = std::find_if(state_.local.begin(), state_.local.end(),
                                    [&](const LocalDirectoryBookmark& candidate) { return candidate.id == bookmark.id; });
    if (found != state_.local.end()) stored = *found;
    if (stored != original) return fail(BookmarkError::changed);
    for (const auto& other : state_.local) {
        if (other.id != bookmark.id && canonicallyEqual(other.path, bookmark.path)) return fail(BookmarkError::duplicate);
    }

    BookmarkLibraryState candidate = state_;
    std::erase_if(candidate.local, [&](const LocalDirectoryBookmark& other) { return other.id == bookmark.id; });
    candidate.local.push_back(std::move(normalised));
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::deleteLocal(const LocalDirectoryBookmark& bookmark)
{
    if (std::find(state_.local.begin(), state_.local.end(), bookmark) == state_.local.end())
        return fail(BookmarkError::changed);
    BookmarkLibraryState candidate = state_;
    std::erase_if(candidate.local, [&](const LocalDirectoryBookmark& other) { return other.id == bookmark.id; });
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::mergeRemote(const std::vector<BookmarkRemoteValue>& remote,
                                                                    const std::string& scope, const UUID& generation)
{
    if (auto valid = validateScope(scope, generation); !valid.ok()) return valid;
    auto merged = BookmarkSyncPolicy::merge(partition(), remote);
    if (!merged.ok()) return fail(SFTPBookmarkStoreError(merged.error()));
    BookmarkLibraryState candidate = state_;
    candidate.partitions[scope] = std::move(merged.value());
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::acknowledge(const BookmarkRemoteValue& value,
                                                                    const std::string& scope, const UUID& generation)
{
    if (auto valid = validateScope(scope, generation); !valid.ok()) return valid;
    BookmarkLibraryState candidate = state_;
    BookmarkSyncEntry* entry = candidate.partitions[scope].entry(value.id);
    if (entry == nullptr) return fail(BookmarkSyncError::changed);
    // The value stays: an edit made while the upload was under way is still pending afterwards.
    entry->baseline = value.value;
    entry->revision = value.revision;
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::commit(BookmarkLibraryState candidate, bool localChange,
                                                               const std::optional<std::string>& scope)
{
    if (loadError_) return fail(BookmarkError::unreadable);
    const std::string& target = scope ? *scope : activeScope_;
    if (candidate.partitions.contains(target)) candidate.lastScope = target;
    if (auto checked = validateLibrary(candidate); !checked.ok()) return fail(SFTPBookmarkStoreError(checked.error()));
    // Every text has passed validation, so only a fault of this program leaves the writer without bytes.
    const std::optional<std::string> text = Json::compact(encodeJSON(candidate));
    if (!text) return fail(BookmarkSyncError::invalidData);
    if (text->size() > maximumFileBytes) return fail(BookmarkError::limit);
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

Result<void, FileError> SFTPBookmarkStore::writePrivateFile(ByteView bytes, const std::string& path)
{
    return LibraryFile::writePrivate(bytes, path);
}

void SFTPBookmarkStore::publish(Changes& changes)
{
    auto local = sortedByTitle(state_.local);
    if (!identical(local, localBookmarks_)) {
        localBookmarks_ = std::move(local);
        changes.localBookmarks = true;
    }
    std::vector<RemoteDirectoryBookmark> live;
    for (const auto& entry : partition().entries) {
        if (entry.value) live.push_back(*entry.value);
    }
    auto remote = sortedByTitle(std::move(live));
    if (!identical(remote, bookmarks_)) {
        bookmarks_ = std::move(remote);
        changes.bookmarks = true;
    }
}

void SFTPBookmarkStore::setActiveScope(std::string scope, Changes& changes)
{
    if (scope == activeScope_) return;
    activeScope_ = std::move(scope);
    changes.activeScope = true;
}

void SFTPBookmarkStore::setSyncMessage(std::string message, Changes& changes)
{
    if (message == syncMessage_) return;
    syncMessage_ = std::move(message);
    changes.syncMessage = true;
}

void SFTPBookmarkStore::notify(const Changes& changes)
{
    if (changes.loadError) emit loadErrorChanged();
    if (changes.activeScope) emit activeScopeChanged();
    if (changes.localBookmarks) emit localBookmarksChanged();
    if (changes.bookmarks) emit bookmarksChanged();
    if (changes.syncMessage) emit syncMessageChanged();
    if (changes.changeRevision) emit changeRevisionChanged();
}

} // namespace Kelvary
