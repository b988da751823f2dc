#pragma once

// The bookmark library as it is kept in "SFTP Bookmarks/bookmarks.json": the local-folder bookmarks, which are
// never synchronised, beside the remote-folder bookmarks in partitions, the offline partition "local" and one
// per cloud account, each an ordered list of sync entries. Also the errors of bookmark sync and the pure checks
// every stored partition must pass.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Models/Sync/SyncPartition.h"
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

} // namespace BookmarkSyncPolicy

// The layout of "SFTP Bookmarks/bookmarks.json". Decoding checks types only; the store's document check and
// `BookmarkSyncPolicy::validate` judge the content.
nlohmann::json encodeJSON(const BookmarkLibraryState& state);
Result<BookmarkLibraryState, DecodingError> decodeBookmarkLibraryState(const nlohmann::json& value);

} // namespace Kelvary
