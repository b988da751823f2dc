#pragma once

// The bookmark library as it is kept in "SFTP Bookmarks/bookmarks.json": the local-folder bookmarks, which are
// never synchronised, beside the remote-folder bookmarks in partitions, the offline partition "local" and one
// per cloud account, each an ordered list of sync entries. Also the errors of bookmark sync and the pure checks
// every stored partition must pass.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Models/Sync/Partitions/SyncPartition.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kelvary {

enum class BookmarkSyncError {
    invalidData,
    changed,
    capacity,
    conflict,
};

// The text shown to the user unchanged.
std::string errorDescription(BookmarkSyncError error);

// What checking stored bookmarks can fail with: a sync rule, or a bookmark rule.
using BookmarkRuleError = std::variant<BookmarkSyncError, BookmarkError>;
std::string errorDescription(const BookmarkRuleError& error);

using BookmarkSyncEntry = SyncEntry<RemoteDirectoryBookmark>;
using BookmarkSyncPartition = SyncPartition<RemoteDirectoryBookmark>;
using BookmarkRemoteValue = SyncRemoteValue<RemoteDirectoryBookmark>;

struct BookmarkLibraryState {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    // Folders on this computer; not part of any partition.
    std::vector<LocalDirectoryBookmark> local;
    // The partition the store was last bound to.
    std::optional<std::string> lastScope;
    // A new library holds only the empty, non-enrolled offline partition.
    std::map<std::string, BookmarkSyncPartition> partitions = {{"local", BookmarkSyncPartition{}}};

    friend bool operator==(const BookmarkLibraryState&, const BookmarkLibraryState&) = default;
};

// Whether two remote-folder bookmarks name the same folder: equal targets and equal paths.
bool namesSameFolder(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs);

namespace BookmarkSyncPolicy {

// The partition key of a cloud account, the same one the snippet library derives.
std::string scope(std::string_view project, std::string_view uid);

// The limits and invariants of one partition's entries: each present bookmark passes the title, path and
// target rules, and its title is already in the form the title rule returns (path and target are only checked).
Result<void, BookmarkRuleError> validate(const BookmarkSyncPartition& partition);

// Starts the digest input of every bookmark conflict copy; all computers must use these bytes.
inline constexpr std::string_view conflictCopyLabel = "corvane.bookmark.conflict.1:";

// The canonical JSON of a bookmark, as the conflict digest reads it: keys sorted at both levels, no white
// space, "/" escaped.
std::optional<std::string> canonicalJSON(const RemoteDirectoryBookmark& bookmark);

// The bookmark under an identifier made of the first 16 bytes of SHA-256 over the label, the base revision,
// ":" and its canonical JSON; title, path and target stay. `invalidData` only for text that is not UTF-8.
Result<RemoteDirectoryBookmark, BookmarkSyncError> conflictCopy(const RemoteDirectoryBookmark& bookmark,
                                                                std::uint64_t baseRevision);

// Of several live bookmarks of one folder (not under review) the one with the smallest identifier stays; every
// other one loses its value (a deletion, pending once synchronised), and one with another title is also kept as
// a copy for review, unless an entry already holds the copy's identifier.
Result<void, BookmarkRuleError> coalesce(BookmarkSyncPartition& partition);

// Folds one cloud listing into a copy of the partition (the three-way merge of SyncPartition.h), folds
// bookmarks of one folder together, and returns the copy only when every rule held.
Result<BookmarkSyncPartition, BookmarkRuleError> merge(const BookmarkSyncPartition& partition,
                                                       const std::vector<BookmarkRemoteValue>& remote);

} // namespace BookmarkSyncPolicy

// The layout of "SFTP Bookmarks/bookmarks.json". Decoding checks types only; the store's document check and
// `BookmarkSyncPolicy::validate` judge the content.
nlohmann::json encodeJSON(const BookmarkLibraryState& state);
Result<BookmarkLibraryState, DecodingError> decodeBookmarkLibraryState(const nlohmann::json& value);

} // namespace Kelvary
