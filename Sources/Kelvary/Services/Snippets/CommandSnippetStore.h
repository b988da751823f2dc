#pragma once

// The one owner of the user's command snippets and of "Command Snippets/snippets.json". It holds the whole
// per-account library, knows which account it is bound to and which partition is shown, carries out the
// user's changes and the hooks a sync pass uses, and rewrites the whole file inside every change. A file it
// cannot read, or one of another schema version, is kept untouched and every write is refused. GUI thread only;
// each published value has its own change signal, emitted only when the value changed.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Snippets/CommandSnippetStoreError.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

class CommandSnippetStore : public QObject {
    Q_OBJECT

public:
    // Replaces the file at the path with the bytes, or leaves it as it was.
    using Writer = std::function<Result<void, FileError>(ByteView bytes, const std::string& path)>;

    static constexpr std::size_t maximumFileBytes = 16777216;
    static constexpr std::size_t maximumPartitions = 32;

    // Loads the file at once; a failed load only sets `loadError`.
    explicit CommandSnippetStore(std::string filePath, Writer persist = writePrivateFile, QObject* parent = nullptr);

    // The live snippets of the active partition, in entry order.
    const std::vector<CommandSnippet>& snippets() const { return snippets_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    const std::string& activeScope() const { return activeScope_; }
    // Raised by one after every committed change the user made; sync's own writes leave it alone.
    std::int64_t changeRevision() const { return changeRevision_; }
    const std::string& syncMessage() const { return syncMessage_; }
    // The automatic sync pass writes its own progress and result texts here.
    void setSyncMessage(std::string message);

    const std::string& filePath() const { return filePath_; }
    // Identity of the current binding, load and active partition; a sync pass presents the one it started with.
    const UUID& generation() const { return generation_; }

    // The active partition (an empty, non-enrolled one when the library has none under that key); the reference
    // holds until the next change of the store.
    const SnippetSyncPartition& partition() const;
    bool hasSyncScope() const { return partition().enrolled; }
    // Live snippets of the offline partition, whichever partition is active.
    std::size_t unboundCount() const;
    // Live conflict copies of the active partition.
    std::size_t reviewCount() const;
    bool needsReview(const UUID& id) const;

    // Reads the file again; only a successful load clears `loadError`.
    void reload();

    // Binds the store to an account's partition key, or to none. Binding the bound key again does nothing.
    void bindScope(const std::optional<std::string>& scope);
    // Whether a sync pass that started under this key and generation may still change the store.
    Result<void, CommandSnippetStoreError> validateScope(const std::string& scope, const UUID& generation) const;
    // False when sync is off; true once the account's partition is enrolled, moving the offline snippets into
    // it first when needed.
    Result<bool, CommandSnippetStoreError> prepareUnifiedSync(const std::string& scope, bool enabled);

    Result<void, CommandSnippetStoreError> save(const CommandSnippet& snippet);
    // `original` is the snippet as the editor first showed it (none for a new one), `scope` the partition the
    // editor was opened for; either having moved on refuses the save.
    Result<void, CommandSnippetStoreError> saveEdited(const CommandSnippet& snippet,
                                                      const std::optional<CommandSnippet>& original,
                                                      const std::string& scope);
    // A conflict copy goes away; any other snippet leaves a tombstone for sync.
    Result<void, CommandSnippetStoreError> deleteSnippet(const UUID& id);
    // Keeps a conflict copy as an ordinary snippet.
    Result<void, CommandSnippetStoreError> approveConflict(const UUID& id);
    // Folds one cloud listing into the bound partition with the snippet merge and saves the file; any error
    // leaves the store as it was.
    Result<void, CommandSnippetStoreError> mergeRemote(const std::vector<SnippetRemoteValue>& remote,
                                                       const std::string& scope, const UUID& generation);
    // Records that the cloud accepted an upload: the entry's baseline and revision become the upload's.
    Result<void, CommandSnippetStoreError> acknowledge(const SnippetRemoteValue& value, const std::string& scope,
                                                       const UUID& generation);

    static Result<void, FileError> writePrivateFile(ByteView bytes, const std::string& path);

signals:
    void snippetsChanged();
    void loadErrorChanged();
    void activeScopeChanged();
    void changeRevisionChanged();
    void syncMessageChanged();

private:
    // Which published values an operation changed; their signals go out once everything is in place.
    struct Changes {
        bool snippets = false;
        bool loadError = false;
        bool activeScope = false;
        bool changeRevision = false;
        bool syncMessage = false;
    };

    Result<void, CommandSnippetStoreError> commit(SnippetLibraryState candidate, bool localChange,
                                                  const std::optional<std::string>& scope);
    Result<void, CommandSnippetStoreError> associateWithAccount(const std::string& scope);
    // The partition the user's operations change, in a copy of the library.
    SnippetLibraryState candidateState() const;

    void publish(Changes& changes);
    void setActiveScope(std::string scope, Changes& changes);
    void setSyncMessage(std::string message, Changes& changes);
    void setLoadError(std::optional<std::string> error, Changes& changes);
    void notify(const Changes& changes);

    std::string filePath_;
    Writer persist_;
    SnippetLibraryState state_;
    std::optional<std::string> accountScope_;
    UUID generation_;

    std::vector<CommandSnippet> snippets_;
    std::optional<std::string> loadError_;
    std::string activeScope_;
    std::int64_t changeRevision_ = 0;
    std::string syncMessage_;
};

} // namespace Kelvary
