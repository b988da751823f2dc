#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncCodec.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Sync/Partitions/PartitionRecordCodec.h"

namespace Kelvary::SFTPBookmarkSyncCodec {

namespace {

struct BookmarkRecordKind {
    using Value = RemoteDirectoryBookmark;
    using Failure = BookmarkSyncFailure;
    using SyncError = BookmarkSyncError;
    static constexpr SyncRecordType recordType = SyncRecordType::sftpBookmark;

    static std::string scope(std::string_view project, std::string_view uid)
    {
        return BookmarkSyncPolicy::scope(project, uid);
    }
    static Result<RemoteDirectoryBookmark, DecodingError> decode(const nlohmann::json& json)
    {
        return decodeRemoteDirectoryBookmark(json);
    }
    static std::optional<Failure> checkOutgoing(const RemoteDirectoryBookmark& bookmark)
    {
        if (auto title = BookmarkValidation::name(bookmark.title); !title.ok()) return Failure(title.error());
        if (auto path = BookmarkValidation::path(bookmark.path); !path.ok()) return Failure(path.error());
        if (auto target = bookmark.target.validated(); !target.ok()) return Failure(target.error());
        return std::nullopt;
    }
    // The path and target rules change nothing; the title must already be the one the name rule returns.
    static std::optional<Failure> checkIncoming(const RemoteDirectoryBookmark& bookmark)
    {
        auto title = BookmarkValidation::name(bookmark.title);
        if (!title.ok()) return Failure(title.error());
        if (auto path = BookmarkValidation::path(bookmark.path); !path.ok()) return Failure(path.error());
        if (auto target = bookmark.target.validated(); !target.ok()) return Failure(target.error());
        if (!canonicallyEqual(title.value(), bookmark.title)) return Failure(BookmarkSyncError::invalidData);
        return std::nullopt;
    }
};

} // namespace

Result<EncryptedSyncRecord, BookmarkSyncFailure> encrypt(const BookmarkRemoteValue& value, std::string_view projectID,
                                                         std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                         const UUID& deviceID)
{
    return PartitionRecordCodec::encrypt<BookmarkRecordKind>(value, projectID, ownerUID, masterKey, deviceID);
}

Result<BookmarkRemoteValue, BookmarkSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                      const VaultMasterKey& masterKey)
{
    return PartitionRecordCodec::open<BookmarkRecordKind>(record, scope, masterKey);
}

} // namespace Kelvary::SFTPBookmarkSyncCodec
