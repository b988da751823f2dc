/*
 * Folds cloud listings into a partition of remote bookmarks, and turns the whole library into JSON
 * and back. A merge hands its rules to the shared partition code: how to make a conflict copy, how
 * to fold bookmarks of one folder, and how to validate the outcome. Conflict copies take their
 * identifiers from the bookmark's JSON, so that encoding matters to the merge as well as to the
 * file.
 */
#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Json.h"

#include <algorithm>

namespace Kelvary {

std::string errorDescription(BookmarkSyncError error)
{
    switch (error) {
    case BookmarkSyncError::invalidData: return "遠端書籤同步資料無法驗證；已保留本機內容。";
    case BookmarkSyncError::changed: return "遠端書籤或帳號已變更，請重新檢視後再操作。";
    case BookmarkSyncError::capacity: return "遠端書籤同步已達容量上限；原有內容及待處理變更已保留。";
    case BookmarkSyncError::conflict: return "有遠端書籤衝突待確認，請在「管理書籤」檢視。";
    }
    return {};
}

std::string errorDescription(const BookmarkRuleError& error)
{
    return std::visit([](auto value) { return errorDescription(value); }, error);
}

bool namesSameFolder(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs)
{
    return lhs.target == rhs.target && canonicallyEqual(lhs.path, rhs.path);
}

namespace BookmarkSyncPolicy {

std::string scope(std::string_view project, std::string_view uid)
{
    return AccountPartitionKey::of(project, uid);
}

Result<void, BookmarkRuleError> validate(const BookmarkSyncPartition& partition)
{
    return validateSyncPartition(partition, BookmarkRuleError(BookmarkSyncError::capacity),
                                 BookmarkRuleError(BookmarkSyncError::invalidData));
}

std::optional<std::string> canonicalJSON(const RemoteDirectoryBookmark& bookmark)
{
    return Json::compact(encodeJSON(bookmark));
}

Result<RemoteDirectoryBookmark, BookmarkSyncError> conflictCopy(const RemoteDirectoryBookmark& bookmark,
                                                                std::uint64_t baseRevision)
{
    const std::optional<std::string> json = canonicalJSON(bookmark);
    if (!json) return fail(BookmarkSyncError::invalidData);
    RemoteDirectoryBookmark copy = bookmark;
    // The digest covers the bookmark under its old identifier, so the same bookmark at the same
    // base revision gets the same copy identifier wherever this runs. Adding or renaming a JSON
    // member would change these identifiers.
    copy.id = conflictCopyIdentifier(conflictCopyLabel, baseRevision, *json);
    return copy;
}

Result<void, BookmarkRuleError> coalesce(BookmarkSyncPartition& partition)
{
    // Positions are kept, not pointers, because copies appended below may move the entries in
    // memory. The appended ones are not candidates themselves.
    std::vector<std::size_t> candidates;
    for (std::size_t index = 0; index < partition.entries.size(); ++index) {
        const auto& entry = partition.entries[index];
        if (!entry.needsReview && entry.value) candidates.push_back(index);
    }
    // Identifier bytes compare as unsigned bytes, the order of their upper-case text.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t lhs, std::size_t rhs) {
        return partition.entries[lhs].id < partition.entries[rhs].id;
    });
    // Identifier order makes the first bookmark of a folder the one that stays. With ids 1, 2 and
    // 3 on one folder, titled Logs, Logs and Old, 1 stays, 2 just loses its value, and 3 loses its
    // value but leaves a copy for review.
    std::vector<RemoteDirectoryBookmark> kept;
    for (const std::size_t index : candidates) {
        // Taken by value: the entry it comes from may move when a copy is appended, and the
        // bookmark is still needed after that.
        const RemoteDirectoryBookmark bookmark = *partition.entries[index].value;
        const std::uint64_t revision = partition.entries[index].revision;
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const RemoteDirectoryBookmark& other) {
            return namesSameFolder(other, bookmark);
        });
        if (same == kept.end()) {
            kept.push_back(bookmark);
            continue;
        }
        if (!canonicallyEqual(same->title, bookmark.title)) {
            auto copy = conflictCopy(bookmark, revision);
            if (!copy.ok()) return fail(BookmarkRuleError(copy.error()));
            if (partition.entry(copy.value().id) == nullptr) {
                const UUID id = copy.value().id;
                partition.entries.push_back({id, std::move(copy.value()), std::nullopt, 0, true});
            }
        }
        // The entry itself stays so that the deletion can still be recorded. It is looked up by
        // the bookmark's identifier, so entry and value must share one.
        partition.entry(bookmark.id)->value.reset();
    }
    return {};
}

Result<BookmarkSyncPartition, BookmarkRuleError> merge(const BookmarkSyncPartition& partition,
                                                       const std::vector<BookmarkRemoteValue>& remote)
{
    // Designated initialisers must follow the order in which the rules are declared. Folding comes
    // before validation, so the copies it adds are checked too.
    SyncMergeRules<RemoteDirectoryBookmark, BookmarkRuleError> rules{
        .invalidData = BookmarkSyncError::invalidData,
        .conflict = BookmarkSyncError::conflict,
        .conflictCopy = [](const RemoteDirectoryBookmark& source, std::uint64_t baseRevision)
            -> Result<RemoteDirectoryBookmark, BookmarkRuleError> {
            auto copy = conflictCopy(source, baseRevision);
            if (!copy.ok()) return fail(BookmarkRuleError(copy.error()));
            return std::move(copy.value());
        },
        .beforeValidation = coalesce,
        .validate = [](const BookmarkSyncPartition& merged) { return validate(merged); },
    };
    return mergeSyncPartition(partition, remote, rules);
}

} // namespace BookmarkSyncPolicy

namespace {

nlohmann::json encodeRemote(const RemoteDirectoryBookmark& bookmark)
{
    return encodeJSON(bookmark);
}

} // namespace

nlohmann::json encodeJSON(const BookmarkLibraryState& state)
{
    nlohmann::json local = nlohmann::json::array();
    for (const auto& bookmark : state.local) local.push_back(encodeJSON(bookmark));
    nlohmann::json object = {
        {"schemaVersion", state.schemaVersion},
        {"local", std::move(local)},
        {"partitions", encodeSyncPartitions(state.partitions, encodeRemote)},
    };
    if (state.lastScope) object["lastScope"] = *state.lastScope;
    return object;
}

Result<BookmarkLibraryState, DecodingError> decodeBookmarkLibraryState(const nlohmann::json& value)
{
    JSONObjectReader reader(value);
    BookmarkLibraryState state;
    state.schemaVersion = reader.requiredInt64("schemaVersion");
    const nlohmann::json* local = reader.requiredMember("local");
    if (local != nullptr && !local->is_array()) reader.fail("local", "應為陣列");
    state.lastScope = reader.optionalString("lastScope");
    const nlohmann::json* partitions = reader.requiredMember("partitions");
    // The reader collects failures instead of stopping, so this check must come before `local` and
    // `partitions` are dereferenced.
    if (reader.failed()) return fail(*reader.error());
    for (std::size_t index = 0; index < local->size(); ++index) {
        auto bookmark = decodeLocalDirectoryBookmark((*local)[index]);
        // Nesting works from the inside out: an error in the third bookmark is first placed under
        // [2], then under local.
        if (!bookmark.ok()) return fail(bookmark.error().nested("[" + std::to_string(index) + "]").nested("local"));
        state.local.push_back(std::move(bookmark.value()));
    }
    auto decoded = decodeSyncPartitions<RemoteDirectoryBookmark>(*partitions, decodeRemoteDirectoryBookmark);
    if (!decoded.ok()) return fail(decoded.error().nested("partitions"));
    // This replaces the default map, so the offline partition is present only if the document has
    // it.
    state.partitions = std::move(decoded.value());
    return state;
}

} // namespace Kelvary
