#pragma once

// The one owner of every directory bookmark and of "SFTP Bookmarks/bookmarks.json": the local-folder bookmarks
// and the remote-folder bookmarks of the offline partition and of each cloud account. It publishes the two
// sorted lists the bookmark views show, carries out the user's changes with their checks, binds itself to the
// account in use and offers the hooks a sync pass uses (the partition store's: PartitionStore.h). The file is
// read once, at construction; one it cannot read, or of another schema version, is kept untouched and every
// write is refused for the life of the process.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStoreError.h"
#include "Kelvary/Services/Sync/Partitions/PartitionStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

// What the bookmark library brings to its partition store.
struct BookmarkStoreKind {
    using Value = RemoteDirectoryBookmark;
    using LibraryState = BookmarkLibraryState;
    using ItemError = BookmarkError;
    using SyncError = BookmarkSyncError;

    static constexpr BookmarkError fileTooLarge = BookmarkError::limit;
    // Loaded once, before any binding: the offline partition is shown until the first one.
    static constexpr bool showsLastScopeOnLoad = false;

    static Result<BookmarkLibraryState, BookmarkError> decode(std::int64_t schemaVersion, const nlohmann::json& document);
    // The local-folder bookmarks: at most 500, identifiers and paths unique, each valid as stored.
    static Result<void, BookmarkRuleError> validateUnpartitioned(const BookmarkLibraryState& state);
    static constexpr auto validate = &BookmarkSyncPolicy::validate;
    static constexpr auto merge = &BookmarkSyncPolicy::merge;
    // A live bookmark of the same folder, whatever its title; a copy under review is the user's to settle.
    static std::optional<BookmarkError> collision(const BookmarkSyncPartition& partition,
                                                  const RemoteDirectoryBookmark& bookmark);
    // Ascending by title in the file manager's order; equal titles keep their stored order.
    static std::vector<RemoteDirectoryBookmark> displayed(std::vector<RemoteDirectoryBookmark> bookmarks);
    static bool identical(const RemoteDirectoryBookmark& lhs, const RemoteDirectoryBookmark& rhs);
};

extern template class PartitionStore<BookmarkStoreKind>;

class SFTPBookmarkStore : public PartitionStore<BookmarkStoreKind> {
    Q_OBJECT

public:
    static constexpr std::size_t maximumLocalBookmarks = 500;

    // Loads the file at once; a failed load only sets `loadError`.
    explicit SFTPBookmarkStore(std::string filePath, Writer persist = writePrivateFile, QObject* parent = nullptr);

    // Both lists sorted by title as the file manager sorts names; equal titles keep their stored order.
    const std::vector<LocalDirectoryBookmark>& localBookmarks() const { return localBookmarks_; }
    // The live remote-folder bookmarks of the active partition, conflict copies under review included.
    const std::vector<RemoteDirectoryBookmark>& bookmarks() const { return items(); }

    // Binds the store to an account's partition key, or to none. Without a key, `preserveOffline` keeps the
    // last account's bookmarks shown (after a start: those of the file's last scope) instead of the offline
    // partition. Never writes the file.
    void bindScope(const std::optional<std::string>& scope, bool preserveOffline);

    // The bookmark as shown; a conflict copy goes away, any other bookmark leaves a deletion for sync.
    Result<void, SFTPBookmarkStoreError> deleteRemote(const RemoteDirectoryBookmark& bookmark, const std::string& scope);
    // Keeps a conflict copy as shown: it takes the place of the live bookmark of its folder, if there is one.
    Result<void, SFTPBookmarkStoreError> resolve(const RemoteDirectoryBookmark& copy, const std::string& scope);
    Result<void, SFTPBookmarkStoreError> saveLocal(const LocalDirectoryBookmark& bookmark,
                                                   const std::optional<LocalDirectoryBookmark>& original);
    Result<void, SFTPBookmarkStoreError> deleteLocal(const LocalDirectoryBookmark& bookmark);

signals:
    void localBookmarksChanged();
    void bookmarksChanged();

private:
    Result<void, SFTPBookmarkStoreError> approveConflict(const UUID& id);

    void publishUnpartitioned(Changes& changes) override;
    void notifyLists(const Changes& changes) override;

    std::vector<LocalDirectoryBookmark> localBookmarks_;
};

} // namespace Kelvary
