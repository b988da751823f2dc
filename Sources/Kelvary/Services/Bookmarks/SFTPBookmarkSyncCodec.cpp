/*
 * Binds the shared partition record codec to bookmarks: both functions pass their arguments
 * straight on, and BookmarkSyncKind supplies the bookmark side. That type's header includes this
 * codec's header and takes the address of both functions, so it is included here and not there,
 * which would be circular.
 */
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncCodec.h"

#include "Kelvary/Services/Bookmarks/BookmarkSyncKind.h"
#include "Kelvary/Services/Sync/Partitions/PartitionRecordCodec.h"

namespace Kelvary::SFTPBookmarkSyncCodec {

Result<EncryptedSyncRecord, BookmarkSyncFailure> encrypt(const BookmarkRemoteValue& value, std::string_view projectID,
                                                         std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                         const UUID& deviceID)
{
    return PartitionRecordCodec::encrypt<BookmarkSyncKind>(value, projectID, ownerUID, masterKey, deviceID);
}

Result<BookmarkRemoteValue, BookmarkSyncFailure> open(const EncryptedSyncRecord& record, std::string_view scope,
                                                      const VaultMasterKey& masterKey)
{
    return PartitionRecordCodec::open<BookmarkSyncKind>(record, scope, masterKey);
}

} // namespace Kelvary::SFTPBookmarkSyncCodec
