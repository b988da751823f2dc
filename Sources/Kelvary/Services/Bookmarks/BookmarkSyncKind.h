#pragma once

// Bookmark sync as the shared sync code sees it (PartitionSyncKind.h): the bookmark store's remote-folder
// bookmarks in the "sftpBookmarks" collection, their codec and engine, and the automatic bookmark pass's
// binding, journal component and texts.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncCodec.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncEngine.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Partitions/PartitionSyncKind.h"

#include <string>

namespace Kelvary {

struct BookmarkSyncKind : PartitionSyncKind<SFTPBookmarkStore, BookmarkSyncCollection, BookmarkError, BookmarkSyncPass> {
    static constexpr auto decode = &decodeRemoteDirectoryBookmark;
    static constexpr auto encrypt = &SFTPBookmarkSyncCodec::encrypt;
    static constexpr auto open = &SFTPBookmarkSyncCodec::open;
    static constexpr auto perform = &SFTPBookmarkSyncEngine::perform;

    // The account's partition is shown, not the offline one.
    static void bind(SFTPBookmarkStore& store, const std::string& scope) { store.bindScope(scope, false); }
    static constexpr SyncDiagnosticsJournal::Component component = SyncDiagnosticsJournal::Component::bookmarks;
    static constexpr const char* runningText = AutomaticBookmarkSync::runningText;
    static constexpr const char* changesRemainText = AutomaticBookmarkSync::changesRemainText;
    static constexpr const char* permissionDeniedText = AutomaticBookmarkSync::permissionDeniedText;
    static constexpr const char* writtenFirstText = AutomaticBookmarkSync::writtenFirstText;
    static constexpr const char* serviceRetryText = AutomaticBookmarkSync::serviceRetryText;
};

} // namespace Kelvary
