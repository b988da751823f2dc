#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"

#include "Kelvary/Services/Bookmarks/SFTPBookmarkSyncEngine.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticPartitionSync.h"

namespace Kelvary {

namespace {

struct BookmarkPassKind {
    using Store = SFTPBookmarkStore;
    using EngineFailure = BookmarkSyncFailure;
    using SyncError = BookmarkSyncError;
    using BackendError = FirestoreBookmarkBackendError;
    using Backend = FirestoreBookmarkBackend;
    using EngineResult = BookmarkSyncPass;

    static constexpr SyncDiagnosticsJournal::Component component = SyncDiagnosticsJournal::Component::bookmarks;
    static constexpr const char* runningText = AutomaticBookmarkSync::runningText;
    static constexpr const char* changesRemainText = AutomaticBookmarkSync::changesRemainText;
    static constexpr const char* permissionDeniedText = AutomaticBookmarkSync::permissionDeniedText;
    static constexpr const char* writtenFirstText = AutomaticBookmarkSync::writtenFirstText;
    static constexpr const char* serviceRetryText = AutomaticBookmarkSync::serviceRetryText;

    static std::string scope(const std::string& project, const std::string& uid)
    {
        return BookmarkSyncPolicy::scope(project, uid);
    }
    // The account's partition is shown, not the offline one.
    static void bind(Store& store, const std::string& scope) { store.bindScope(scope, false); }
    static std::string describe(SyncError error) { return errorDescription(error); }

    template <typename Validate>
    static QCoro::Task<Result<EngineResult, EngineFailure>> perform(Store& store, std::string project, std::string uid,
                                                                    std::string token, VaultMasterKey key, UUID deviceID,
                                                                    Backend& backend, Validate validate)
    {
        return SFTPBookmarkSyncEngine::perform(store, std::move(project), std::move(uid), std::move(token),
                                               std::move(key), deviceID, backend, std::move(validate));
    }
};

} // namespace

QCoro::Task<SyncAttemptOutcome> AutomaticBookmarkSync::synchronize(SyncRoundContext round, SFTPBookmarkStore& store,
                                                                   SyncSettingsStore& settings,
                                                                   CloudAccountStore& accountStore,
                                                                   VaultSetupStore& vault,
                                                                   AutomaticSyncPassDependencies dependencies)
{
    return AutomaticPartitionSync<BookmarkPassKind>::synchronize(std::move(round), store, settings, accountStore,
                                                                 vault, std::move(dependencies));
}

} // namespace Kelvary
