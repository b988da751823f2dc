#pragma once

// The one owner of every directory bookmark and of "SFTP Bookmarks/bookmarks.json": the local-folder bookmarks
// and the remote-folder bookmarks of the offline partition and of each cloud account. It publishes the two
// sorted lists the bookmark views show, carries out the user's changes with their checks, binds itself to the
// account in use and offers the hooks a sync pass uses. The file is read once, at construction; one it cannot
// read, or of another schema version, is kept untouched and every write is refused for the life of the
// process. GUI thread only; each published value has its own change signal, emitted only when it changed.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStoreError.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

class SFTPBookmarkStore : public QObject {
    Q_OBJECT

public:
    // Replaces the file at the path with the bytes, or leaves it as it was.
    using Writer = std::function<Result<void, FileError>(ByteView bytes, const std::string& path)>;

    static constexpr std::size_t maximumFileBytes = 16777216;
    static constexpr std::size_t maximumPartitions = 32;
    static constexpr std::size_t maximumLocalBookmarks = 500;

    // Loads the file at once; a failed load only sets `loadError`.
    explicit SFTPBookmarkStore(std::string filePath, Writer persist = writePrivateFile, QObject* parent = nullptr);

    // Both lists sorted by title as the file manager sorts names; equal titles keep their stored order.
    const std::vector<LocalDirectoryBookmark>& localBookmarks() const { return localBookmarks_; }
    // The live remote-folder bookmarks of the active partition, conflict copies under review included.
    const std::vector<RemoteDirectoryBookmark>& bookmarks() const { return bookmarks_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    const std::string& activeScope() const { return activeScope_; }
    // Raised by one after every committed change of remote-folder bookmarks made on this computer.
    std::int64_t changeRevision() const { return changeRevision_; }
    const std::string& syncMessage() const { return syncMessage_; }
    // The automatic sync pass writes its own progress and result texts here.
    void setSyncMessage(std::string message);

    const std::string& filePath() const { return filePath_; }
    // Identity of the current load and binding; a sync pass presents the one it started with.
    const UUID& generation() const { return generation_; }

    // The active partition (an empty, non-enrolled one when the library has none under that key); the reference
    // holds until the next change of the store.
    const BookmarkSyncPartition& partition() const;
    bool hasSyncScope() const { return partition().enrolled; }
    // Live entries of the offline partition, whichever partition is active.
    std::size_t unboundCount() const;
    // Live conflict copies of the active partition.
    std::size_t reviewCount() const;
    bool needsReview(const UUID& id) const;

    // Binds the store to an account's partition key, or to none. Without a key, `preserveOffline` keeps the
    // last account's bookmarks shown (after a start: those of the file's last scope) instead of the offline
    // partition. Never writes the file.
    void bindScope(const std::optional<std::string>& scope, bool preserveOffline);
    Result<void, SFTPBookmarkStoreError> validateScope(const std::string& scope, const UUID& generation) const;
    // False when sync is off; true once the account's partition is enrolled, moving the offline bookmarks into
    // it first when needed.
    Result<bool, SFTPBookmarkStoreError> prepareUnifiedSync(const std::string& scope, bool enabled);

    // `original` is the bookmark as the editor found it (none for a new one), `scope` the partition the
    // editor was opened for; either having moved on refuses the save.
    Result<void, SFTPBookmarkStoreError> saveEdited(const RemoteDirectoryBookmark& bookmark,
                                                    const std::optional<RemoteDirectoryBookmark>& original,
                                                    const std::string& scope);
    // The bookmark as shown; a conflict copy goes away, any other bookmark leaves a deletion for sync.
    Result<void, SFTPBookmarkStoreError> deleteRemote(const RemoteDirectoryBookmark& bookmark, const std::string& scope);
    // Keeps a conflict copy as shown: it takes the place of the live bookmark of its folder, if there is one.
    Result<void, SFTPBookmarkStoreError> resolve(const RemoteDirectoryBookmark& copy, const std::string& scope);
    Result<void, SFTPBookmarkStoreError> saveLocal(const LocalDirectoryBookmark& bookmark,
                                                   const std::optional<LocalDirectoryBookmark>& original);
    Result<void, SFTPBookmarkStoreError> deleteLocal(const LocalDirectoryBookmark& bookmark);
    // Folds one cloud listing into the bound partition with the bookmark merge (duplicates of one folder folded
    // together) and saves the file; any error leaves the store as it was.
    Result<void, SFTPBookmarkStoreError> mergeRemote(const std::vector<BookmarkRemoteValue>& remote,
                                                     const std::string& scope, const UUID& generation);
    // Records that the cloud accepted an upload: the entry's baseline and revision become the upload's.
    Result<void, SFTPBookmarkStoreError> acknowledge(const BookmarkRemoteValue& value, const std::string& scope,
                                                     const UUID& generation);

    static Result<void, FileError> writePrivateFile(ByteView bytes, const std::string& path);

signals:
    void localBookmarksChanged();
    void bookmarksChanged();
    void loadErrorChanged();
    void activeScopeChanged();
    void changeRevisionChanged();
    void syncMessageChanged();

private:
    // Which published values an operation changed; their signals go out once everything is in place.
    struct Changes {
        bool localBookmarks = false;
        bool bookmarks = false;
        bool loadError = false;
        bool activeScope = false;
        bool changeRevision = false;
        bool syncMessage = false;
    };

    void reload();
    Result<void, SFTPBookmarkStoreError> commit(BookmarkLibraryState candidate, bool localChange,
                                                const std::optional<std::string>& scope);
    Result<void, SFTPBookmarkStoreError> associateWithAccount(const std::string& scope);
    Result<void, SFTPBookmarkStoreError> save(const RemoteDirectoryBookmark& bookmark);
    Result<void, SFTPBookmarkStoreError> deleteEntry(const UUID& id);
    Result<void, SFTPBookmarkStoreError> approveConflict(const UUID& id);
    // A copy of the library in which the active partition exists.
    BookmarkLibraryState candidateState() const;

    void publish(Changes& changes);
    void setActiveScope(std::string scope, Changes& changes);
    void setSyncMessage(std::string message, Changes& changes);
    void notify(const Changes& changes);

    std::string filePath_;
    Writer persist_;
    BookmarkLibraryState state_;
    std::optional<std::string> accountScope_;
    UUID generation_;

    std::vector<LocalDirectoryBookmark> localBookmarks_;
    std::vector<RemoteDirectoryBookmark> bookmarks_;
    std::optional<std::string> loadError_;
    std::string activeScope_;
    std::int64_t changeRevision_ = 0;
    std::string syncMessage_;
};

} // namespace Kelvary
