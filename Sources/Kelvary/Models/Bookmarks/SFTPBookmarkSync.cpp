#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"

#include "Kelvary/Models/Sync/AccountPartitionKey.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Models/Common/UnicodeText.h"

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
                                 BookmarkRuleError(BookmarkSyncError::invalidData),
                                 [](const RemoteDirectoryBookmark& bookmark) -> std::optional<BookmarkRuleError> {
                                     auto title = BookmarkValidation::name(bookmark.title);
                                     if (!title.ok()) return title.error();
                                     if (auto path = BookmarkValidation::path(bookmark.path); !path.ok())
                                         return path.error();
                                     if (auto target = bookmark.target.validated(); !target.ok())
                                         return target.error();
                                     if (!canonicallyEqual(title.value(), bookmark.title))
                                         return BookmarkSyncError::invalidData;
                                     return std::nullopt;
                                 });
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
    if (reader.failed()) return fail(*reader.error());
    for (std::size_t index = 0; index < local->size(); ++index) {
        auto bookmark = decodeLocalDirectoryBookmark((*local)[index]);
        if (!bookmark.ok()) return fail(bookmark.error().nested("[" + std::to_string(index) + "]").nested("local"));
        state.local.push_back(std::move(bookmark.value()));
    }
    auto decoded = decodeSyncPartitions<RemoteDirectoryBookmark>(*partitions, decodeRemoteDirectoryBookmark);
    if (!decoded.ok()) return fail(decoded.error().nested("partitions"));
    state.partitions = std::move(decoded.value());
    return state;
}

} // namespace Kelvary
