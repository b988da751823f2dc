#pragma once

// The client of "users/<uid>/sftpBookmarks": the end-to-end-encrypted remote-folder bookmarks of one account,
// one document per bookmark id, each holding one record of type `sftpBookmark`. What it guarantees and how it
// reads and writes is stated in FirestoreSyncRecordBackend.h; its sync error is the bookmark engine's.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Sync/SyncRecordType.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include <string_view>

namespace Kelvary {

struct BookmarkSyncCollection {
    static constexpr std::string_view name = "sftpBookmarks";
    static constexpr SyncRecordType recordType = SyncRecordType::sftpBookmark;
    using SyncError = BookmarkSyncError;
};

using FirestoreBookmarkBackendError = FirestoreSyncBackendError<BookmarkSyncCollection>;
using BookmarkCloudDocument = FirestoreCloudDocument<BookmarkSyncCollection>;
using BookmarkSyncBackendFailure = FirestoreSyncBackendFailure<BookmarkSyncCollection>;
// What the bookmark sync engine takes.
using BookmarkSyncBackend = SyncRecordBackend<BookmarkSyncCollection>;
using FirestoreBookmarkBackend = FirestoreSyncRecordBackend<BookmarkSyncCollection>;

extern template class FirestoreSyncRecordBackend<BookmarkSyncCollection>;

} // namespace Kelvary
