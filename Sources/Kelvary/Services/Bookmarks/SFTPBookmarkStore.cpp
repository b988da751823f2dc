/*
 * Holds the bookmark library's own rules for the shared partition store, and the user's changes to
 * local and remote bookmarks. BookmarkStoreKind decodes, checks, orders and compares, while
 * SFTPBookmarkStore binds scopes and carries out edits. An edit first checks that what the caller
 * saw is still what is stored, then changes a copy of the state and hands it to commit, so a
 * refused edit leaves the current state alone. The local list is rebuilt from the state in
 * publishUnpartitioned, and notifyLists turns the change flags into signals.
 */
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace Kelvary {

namespace {

// Ascending by title in the file manager's order; a stable sort keeps equal titles in stored order.
template <typename Bookmark>
std::vector<Bookmark> sortedByTitle(std::vector<Bookmark> bookmarks)
{
    // Each sort key is built once per bookmark rather than in every comparison. The index beside
    // it leads back to the bookmark, and the comparison ignores it so that the stable sort alone
    // settles ties.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(bookmarks.size());
    for (std::size_t index = 0; index < bookmarks.size(); ++index)
        keys.emplace_back(localizedStandardSortKey(bookmarks[index].title), index);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    std::vector<Bookmark> sorted;
    sorted.reserve(bookmarks.size());
    // Each index occurs once in the keys, so no bookmark is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(bookmarks[key.second]));
    return sorted;
}

// Stricter than the bookmarks' own equality, which takes canonically equivalent paths as the same:
// a path that changes only in its spelling still counts as a change to publish.
bool identicalLocal(const LocalDirectoryBookmark& lhs, const LocalDirectoryBookmark& rhs)
{
    return lhs.id == rhs.id && lhs.title == rhs.title && lhs.path == rhs.path;
}

} // namespace

Result<BookmarkLibraryState, BookmarkError> BookmarkStoreKind::decode(std::int64_t schemaVersion,
                                                                      const nlohmann::json& document)
{
    // The version is checked before decoding, so a document in another format is reported as
    // unsupported rather than unreadable.
    if (schemaVersion != BookmarkLibraryState::currentSchemaVersion) return fail(BookmarkError::unsupportedVersion);
    auto decoded = decodeBookmarkLibraryState(document);
    if (!decoded.ok()) return fail(BookmarkError::unreadable);
    return std::move(decoded.value());
}

// The count and uniqueness checks run over the whole list before any single bookmark is validated,
// so a list with both faults reports the limit. 500 bookmarks pass and 501 fail.
Result<void, BookmarkRuleError> BookmarkStoreKind::validateUnpartitioned(const BookmarkLibraryState& state)
{
    const auto& bookmarks = state.local;
    if (bookmarks.size() > SFTPBookmarkStore::maximumLocalBookmarks) return fail(BookmarkError::limit);
    std::unordered_set<UUID> identifiers;
    std::unordered_set<std::string> paths;
    for (const auto& bookmark : bookmarks) {
        if (!identifiers.insert(bookmark.id).second) return fail(BookmarkError::limit);
        // Paths compare by canonical equivalence, as the bookmarks themselves do.
        if (!paths.insert(canonicalForm(bookmark.path)).second) return fail(BookmarkError::limit);
    }
    for (const auto& bookmark : bookmarks) {
        auto normalised = bookmark.validated();
        if (!normalised.ok()) return fail(normalised.error());
        // validated() returns the normalised form; a stored bookmark must already equal it, or the
        // state is refused instead of being quietly corrected.
        if (!(normalised.value() == bookmark)) return fail(BookmarkError::invalid);
    }
    return {};
}

std::optional<BookmarkError> BookmarkStoreKind::collision(const BookmarkSyncPartition& partition,
                                                          const RemoteDirectoryBookmark& bookmark)
{
    for (const auto& entry : partition.entries) {
        // The bookmark's own entry is skipped so that an edit does not collide with itself. The
        // liveness test must come before the value is dereferenced below.
        if (entry.id == bookmark.id || entry.needsReview || !entry.isLive()) continue;
        if (namesSameFolder(*entry.value, bookmark)) return BookmarkError::duplicate;
    }
    return std::nullopt;
}

std::vector<RemoteDirectoryBookmark> BookmarkStoreKind::displayed(std::vector<RemoteDirectoryBookmark> bookmarks)
{
    return sortedByTitle(std::move(bookmarks));
}

bool BookmarkStoreKind::identical(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs)
{
    return lhs.id == rhs.id && lhs.title == rhs.title && lhs.path == rhs.path && lhs.target.hostID == rhs.target.hostID
        && lhs.target.hostname == rhs.target.hostname && lhs.target.port == rhs.target.port
        && lhs.target.username == rhs.target.username;
}

// Pairs with the extern template declaration in the header: the store's members are instantiated
// here once for all users of that header.
template class PartitionStore<BookmarkStoreKind>;

SFTPBookmarkStore::SFTPBookmarkStore(std::string filePath, Writer persist, QObject* parent)
    : PartitionStore(std::move(filePath), std::move(persist), parent)
{
    // Loading waits for this constructor's body because a virtual call made while the base is
    // being built would not reach this class's overrides.
    reload();
}

void SFTPBookmarkStore::bindScope(const std::optional<std::string>& scope, bool preserveOffline)
{
    // With no scope and preserveOffline set, an account "A" still bound keeps "A" as target; right
    // after a start it is the file's last scope, or the offline key if there is none.
    std::string target = offlineKey;
    if (scope)
        target = *scope;
    else if (preserveOffline)
        target = accountScope() ? *accountScope() : state().lastScope.value_or(offlineKey);
    // Both parts must match. Going from account "A" to none while "A" stays shown leaves the
    // target unchanged, yet the account scope differs, so the rebind must still run.
    if (scope == accountScope() && activeScope() == target) return;
    rebind(scope, std::move(target), scope ? waitingForSync : savedOffline);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::deleteRemote(const RemoteDirectoryBookmark& bookmark,
                                                                     const std::string& scope)
{
    // The caller names the scope it was showing, so a request made before an account switch cannot
    // act on another partition.
    if (scope != activeScope()) return fail(BookmarkError::changed);
    if (std::find(bookmarks().begin(), bookmarks().end(), bookmark) == bookmarks().end())
        return fail(BookmarkError::changed);
    return deleteEntry(bookmark.id);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::resolve(const RemoteDirectoryBookmark& copy,
                                                                const std::string& scope)
{
    if (scope != activeScope()) return fail(BookmarkError::changed);
    if (std::find(bookmarks().begin(), bookmarks().end(), copy) == bookmarks().end()) return fail(BookmarkError::changed);
    return approveConflict(copy.id);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::approveConflict(const UUID& id)
{
    BookmarkLibraryState candidate = candidateState();
    auto& entries = candidate.partitions[activeScope()].entries;
    const BookmarkSyncEntry* copyEntry = candidate.partitions[activeScope()].entry(id);
    if (copyEntry == nullptr || !copyEntry->isLive() || !copyEntry->needsReview) return fail(BookmarkError::changed);
    // Taken by value, because the push_back and erase_if below can move or destroy the entry that
    // copyEntry points to.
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
    // Clears every live copy under review for this folder, not just the approved one: with three
    // copies waiting, settling one settles all three.
    std::erase_if(entries, [&](const BookmarkSyncEntry& entry) { return sameFolder(entry, true); });
    return commit(std::move(candidate), true, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::saveLocal(const LocalDirectoryBookmark& bookmark,
                                                                  const std::optional<LocalDirectoryBookmark>& original)
{
    auto normalised = bookmark.validated();
    if (!normalised.ok()) return fail(normalised.error());

    const auto& local = state().local;
    std::optional<LocalDirectoryBookmark> stored;
    const auto found = std::find_if(local.begin(), local.end(),
                                    [&](const LocalDirectoryBookmark& candidate) { return candidate.id == bookmark.id; });
    if (found != local.end()) stored = *found;
    // For a new bookmark both sides must be empty; for an edit the stored one must equal the
    // original the user started from. An edit of a bookmark deleted meanwhile is therefore
    // refused, not added again.
    if (stored != original) return fail(BookmarkError::changed);
    for (const auto& other : local) {
        if (other.id != bookmark.id && canonicallyEqual(other.path, bookmark.path)) return fail(BookmarkError::duplicate);
    }

    BookmarkLibraryState candidate = state();
    // The edited bookmark is stored again at the end, so it is shown last among those with equal
    // titles.
    std::erase_if(candidate.local, [&](const LocalDirectoryBookmark& other) { return other.id == bookmark.id; });
    candidate.local.push_back(std::move(normalised.value()));
    return commit(std::move(candidate), false, std::nullopt);
}

Result<void, SFTPBookmarkStoreError> SFTPBookmarkStore::deleteLocal(const LocalDirectoryBookmark& bookmark)
{
    const auto& local = state().local;
    if (std::find(local.begin(), local.end(), bookmark) == local.end()) return fail(BookmarkError::changed);
    BookmarkLibraryState candidate = state();
    // Local bookmarks are simply removed, with no deletion entry left behind.
    std::erase_if(candidate.local, [&](const LocalDirectoryBookmark& other) { return other.id == bookmark.id; });
    return commit(std::move(candidate), false, std::nullopt);
}

void SFTPBookmarkStore::publishUnpartitioned(Changes& changes)
{
    auto local = sortedByTitle(state().local);
    // The four-iterator form also compares lengths, so three bookmarks against two differ even
    // when the first two match.
    const bool same = std::equal(local.begin(), local.end(), localBookmarks_.begin(), localBookmarks_.end(),
                                 identicalLocal);
    if (same) return;
    localBookmarks_ = std::move(local);
    changes.unpartitioned = true;
}

void SFTPBookmarkStore::notifyLists(const Changes& changes)
{
    if (changes.unpartitioned) emit localBookmarksChanged();
    if (changes.items) emit bookmarksChanged();
}

} // namespace Kelvary
