#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncEngine.h"

#include "Kelvary/Services/Sync/Partitions/PartitionSyncPass.h"

namespace Kelvary {

namespace {

struct BookmarkSyncKind {
    using Value = RemoteDirectoryBookmark;
    using Store = SFTPBookmarkStore;
    using Collection = BookmarkSyncCollection;
    using Failure = BookmarkSyncFailure;
    using Pass = BookmarkSyncPass;

    static std::string scope(const std::string& project, const std::string& uid)
    {
        return BookmarkSyncPolicy::scope(project, uid);
    }
    static Result<EncryptedSyncRecord, Failure> encrypt(const BookmarkRemoteValue& value, const std::string& project,
                                                        const std::string& uid, const VaultMasterKey& key,
                                                        const UUID& deviceID)
    {
        return SFTPBookmarkSyncCodec::encrypt(value, project, uid, key, deviceID);
    }
    static Result<BookmarkRemoteValue, Failure> open(const EncryptedSyncRecord& record, const std::string& scope,
                                                     const VaultMasterKey& key)
    {
        return SFTPBookmarkSyncCodec::open(record, scope, key);
    }
    static Failure storeFailure(const SFTPBookmarkStoreError& error) { return Failure::carrying(error.value()); }
};

} // namespace

namespace SFTPBookmarkSyncEngine {

QCoro::Task<Result<BookmarkSyncPass, BookmarkSyncFailure>> perform(SFTPBookmarkStore& store, std::string project,
                                                                   std::string uid, std::string token,
                                                                   VaultMasterKey key, UUID deviceID,
                                                                   BookmarkSyncBackend& backend, Validate validate)
{
    return PartitionSyncPass::perform<BookmarkSyncKind>(store, std::move(project), std::move(uid), std::move(token),
                                                        std::move(key), deviceID, backend, std::move(validate));
}

} // namespace SFTPBookmarkSyncEngine

} // namespace Kelvary
