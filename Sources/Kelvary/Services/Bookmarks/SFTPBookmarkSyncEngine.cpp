/*
 * Runs one bookmark sync pass by handing every argument to the partition pass, instantiated for
 * BookmarkSyncKind; no sync rule of its own is written here.
 */
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncEngine.h"

#include "Kelvary/Services/Bookmarks/BookmarkSyncKind.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncPass.h"

namespace Kelvary::SFTPBookmarkSyncEngine {

QCoro::Task<Result<BookmarkSyncPass, BookmarkSyncFailure>> perform(SFTPBookmarkStore& store, std::string project,
                                                                   std::string uid, std::string token,
                                                                   VaultMasterKey key, UUID deviceID,
                                                                   BookmarkSyncBackend& backend, Validate validate,
                                                                 CancellationToken cancellation)
{
    // Returns the inner task directly instead of awaiting it. `store` and `backend` go on as
    // references, so both must stay alive until that task ends.
    return PartitionSyncPass::perform<BookmarkSyncKind>(store, std::move(project), std::move(uid), std::move(token),
                                                        std::move(key), deviceID, backend, std::move(validate),
                                                       std::move(cancellation));
}

} // namespace Kelvary::SFTPBookmarkSyncEngine
