#pragma once

// Everything an operation of the bookmark store can fail with: a bookmark rule, limit or refusal, a sync rule
// or a moved-on account, or the file system while writing.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Services/Sync/Partitions/PartitionStoreError.h"

namespace Kelvary {

using SFTPBookmarkStoreError = PartitionStoreError<BookmarkError, BookmarkSyncError>;

} // namespace Kelvary
