#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"

#include "Kelvary/Services/Snippets/SnippetSyncEngine.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticPartitionSync.h"

namespace Kelvary {

namespace {

struct SnippetPassKind {
    using Store = CommandSnippetStore;
    using EngineFailure = SnippetSyncFailure;
    using SyncError = SnippetSyncError;
    using BackendError = FirestoreSnippetBackendError;
    using Backend = FirestoreSnippetBackend;
    using EngineResult = SnippetSyncPass;

    static constexpr SyncDiagnosticsJournal::Component component = SyncDiagnosticsJournal::Component::snippets;
    static constexpr const char* runningText = AutomaticSnippetSync::runningText;
    static constexpr const char* changesRemainText = AutomaticSnippetSync::changesRemainText;
    static constexpr const char* permissionDeniedText = AutomaticSnippetSync::permissionDeniedText;
    static constexpr const char* writtenFirstText = AutomaticSnippetSync::writtenFirstText;
    static constexpr const char* serviceRetryText = AutomaticSnippetSync::serviceRetryText;

    static std::string scope(const std::string& project, const std::string& uid)
    {
        return SnippetSyncPolicy::scope(project, uid);
    }
    static void bind(Store& store, const std::string& scope) { store.bindScope(scope); }
    static std::string describe(SyncError error) { return errorDescription(error); }

    template <typename Validate>
    static QCoro::Task<Result<EngineResult, EngineFailure>> perform(Store& store, std::string project, std::string uid,
                                                                    std::string token, VaultMasterKey key, UUID deviceID,
                                                                    Backend& backend, Validate validate)
    {
        return SnippetSyncEngine::perform(store, std::move(project), std::move(uid), std::move(token), std::move(key),
                                          deviceID, backend, std::move(validate));
    }
};

} // namespace

QCoro::Task<SyncAttemptOutcome> AutomaticSnippetSync::synchronize(SyncRoundContext round, CommandSnippetStore& store,
                                                                  SyncSettingsStore& settings,
                                                                  CloudAccountStore& accountStore, VaultSetupStore& vault,
                                                                  AutomaticSyncPassDependencies dependencies)
{
    return AutomaticPartitionSync<SnippetPassKind>::synchronize(std::move(round), store, settings, accountStore, vault,
                                                                std::move(dependencies));
}

} // namespace Kelvary
