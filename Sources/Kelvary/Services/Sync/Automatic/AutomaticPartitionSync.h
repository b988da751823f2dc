#pragma once

// The automatic pass of a partitioned kind (command snippets, remote-folder bookmarks), one design for both: it
// checks the switch, the sign-in and the cloud configuration, binds the store to the account's partition and
// prepares it, reads the vault master key, an ID token and this computer's device identity, runs the kind's
// sync engine under a check that stops it once anything it relied on changed (the round, the switch, the
// account, the project or the store's binding), and turns the engine's result or the error into an outcome, a
// one-line status in the store and a journal entry. A store that was bound to another account meanwhile ends
// the pass as cancelled without a word: its status belongs to that account now.
//
// `Kind` supplies the store, engine, backend and error types of the kind, its partition key, its journal
// component and its texts (see AutomaticSnippetSync.cpp). GUI thread only; everything given must outlive the
// pass.

#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"

namespace Kelvary {

// Texts both kinds show alike.
namespace AutomaticPartitionSyncTexts {
inline constexpr const char* offline = "離線保存於這台電腦";
inline constexpr const char* awaitingSignIn = "等待 Google 登入恢復";
inline constexpr const char* vaultNotReady = "同步保管庫尚未就緒。";
} // namespace AutomaticPartitionSyncTexts

template <typename Kind>
struct AutomaticPartitionSync {
    using Store = typename Kind::Store;
    using EngineFailure = typename Kind::EngineFailure;
    using SyncError = typename Kind::SyncError;
    using BackendError = typename Kind::BackendError;
    using EngineResult = typename Kind::EngineResult;

    // Whatever ends a pass after its store was prepared, each error as its own type.
    struct Error {
        std::variant<TaskCancelled, EngineFailure, MetadataSyncPreviewError, VaultError, CloudError,
                     SyncDeviceIdentityStoreError>
            value;
    };

    // What one error gives, first match winning.
    static SyncAttemptOutcome outcome(const Error& error)
    {
        if (isTaskCancellation(error)) return SyncAttemptOutcome::cancelled();
        if (const auto* failure = std::get_if<EngineFailure>(&error.value)) {
            if (const auto* backend = failure->template as<BackendError>()) {
                if (backend->kind() == BackendError::Kind::permissionDenied) {
                    return SyncAttemptOutcome::failed(Kind::permissionDeniedText);
                }
                if (backend->kind() == BackendError::Kind::documentAlreadyExists) {
                    return SyncAttemptOutcome::retryable(Kind::writtenFirstText);
                }
                if (backend->kind() == BackendError::Kind::serverFailure
                    && (backend->status() == 429 || backend->status() >= 500)) {
                    return SyncAttemptOutcome::retryable(Kind::serviceRetryText);
                }
                if (backend->kind() == BackendError::Kind::invalidResponse
                    || backend->kind() == BackendError::Kind::responseTooLarge) {
                    return SyncAttemptOutcome::failed(SyncAttemptOutcome::badReplyText);
                }
            }
            // A reply, or a record's plaintext, from the cloud that does not decode: never this computer's files.
            if (failure->template as<DecodingError>()) return SyncAttemptOutcome::failed(SyncAttemptOutcome::badReplyText);
        }
        if (const auto* preview = std::get_if<MetadataSyncPreviewError>(&error.value);
            preview && *preview == MetadataSyncPreviewError::missingMasterKey) {
            return SyncAttemptOutcome::waiting(AutomaticPartitionSyncTexts::vaultNotReady);
        }
        if (const auto* failure = std::get_if<EngineFailure>(&error.value)) {
            if (const auto* rule = failure->template as<SyncError>()) {
                return SyncAttemptOutcome::failed(Kind::describe(*rule));
            }
        }
        return SyncAttemptOutcome::failure(error);
    }

    static SyncAttemptOutcome outcome(EngineResult result)
    {
        switch (result) {
        case EngineResult::completed: return SyncAttemptOutcome::completed();
        case EngineResult::reviewRequired: return SyncAttemptOutcome::waiting(Kind::describe(SyncError::conflict));
        case EngineResult::changesPending: return SyncAttemptOutcome::waiting(Kind::changesRemainText);
        }
        return SyncAttemptOutcome::waiting(Kind::changesRemainText);
    }

    static QCoro::Task<SyncAttemptOutcome> synchronize(SyncRoundContext round, Store& store,
                                                       SyncSettingsStore& settings, CloudAccountStore& accountStore,
                                                       VaultSetupStore& vault, AutomaticSyncPassDependencies dependencies)
    {
        if (!settings.metadataSyncEnabled()) {
            store.setSyncMessage(AutomaticPartitionSyncTexts::offline);
            co_return SyncAttemptOutcome::disabled();
        }
        const CloudAccountState& account = accountStore.state();
        if (!account.isSignedIn() || !accountStore.configuration()) {
            store.setSyncMessage(AutomaticPartitionSyncTexts::awaitingSignIn);
            co_return SyncAttemptOutcome::waiting(AutomaticPartitionSyncTexts::awaitingSignIn);
        }

        const CloudConfiguration& configuration = *accountStore.configuration();
        Pass pass{std::move(round),
                  store,
                  settings,
                  accountStore,
                  vault,
                  std::move(dependencies),
                  account.account.uid,
                  configuration.firebaseProjectID,
                  configuration.endpoints.firestoreAPIRoot,
                  Kind::scope(configuration.firebaseProjectID, account.account.uid),
                  {}};
        Kind::bind(store, pass.scope);
        if (auto prepared = store.prepareUnifiedSync(pass.scope, settings.metadataSyncEnabled()); !prepared) {
            const SyncAttemptOutcome result = SyncAttemptOutcome::failure(prepared.error());
            store.setSyncMessage(result.statusText());
            co_return result;
        }
        pass.generation = store.generation();
        // Taken after the store joined the account's partition: that move is this pass's own, uploaded by it.
        pass.round.noteLocalState(std::string(Kind::Backend::collectionName),
                                  [watched = QPointer<Store>(&store), revision = store.changeRevision()] {
                                      return watched && watched->changeRevision() == revision;
                                  });

        store.setSyncMessage(Kind::runningText);
        pass.journal(SyncDiagnosticsJournal::Event::started);

        auto running = run(pass);
        std::optional<Error> error;
        std::optional<EngineResult> result;
        auto finished = co_await running;
        if (std::holds_alternative<Error>(finished)) {
            error = std::get<Error>(std::move(finished));
        } else {
            result = std::get<EngineResult>(finished);
        }

        if (result) {
            const SyncAttemptOutcome mapped = outcome(*result);
            store.setSyncMessage(mapped.statusText());
            pass.journal(*result == EngineResult::completed ? SyncDiagnosticsJournal::Event::completed
                                                            : SyncDiagnosticsJournal::Event::incomplete);
            co_return mapped;
        }
        // Bound to another account meanwhile: nothing of this pass is the new binding's business.
        if (store.generation() != pass.generation) co_return SyncAttemptOutcome::cancelled();
        const SyncAttemptOutcome mapped = outcome(*error);
        store.setSyncMessage(mapped.statusText());
        pass.journal(SyncDiagnosticsJournal::Event::failed, syncErrorReport(*error));
        co_return mapped;
    }

private:
    struct Pass {
        SyncRoundContext round;
        Store& store;
        SyncSettingsStore& settings;
        CloudAccountStore& accountStore;
        VaultSetupStore& vault;
        AutomaticSyncPassDependencies dependencies;
        std::string uid;
        std::string project;
        QUrl apiRoot;
        std::string scope;
        UUID generation;

        // Everything the pass relies on still holds: the round, the switch, the account, the project, and the
        // store's binding (whose own error passes on).
        Result<void, EngineFailure> validate() const
        {
            if (round.cancellation.isCancelled() || !settings.metadataSyncEnabled()) return fail(EngineFailure(TaskCancelled{}));
            const CloudAccountState& state = accountStore.state();
            if (!state.isSignedIn() || state.account.uid != uid) return fail(EngineFailure(TaskCancelled{}));
            const auto& configuration = accountStore.configuration();
            if (!configuration || configuration->firebaseProjectID != project) return fail(EngineFailure(TaskCancelled{}));
            if (auto valid = store.validateScope(scope, generation); !valid) {
                return fail(EngineFailure::carrying(valid.error().value()));
            }
            return {};
        }

        void journal(SyncDiagnosticsJournal::Event event, std::optional<SyncErrorReport> error = std::nullopt) const
        {
            dependencies.resolvedJournal().record(Kind::component, event, std::nullopt, round.id, std::nullopt, error);
        }
    };

    using RunResult = std::variant<Error, EngineResult>;

    static QCoro::Task<RunResult> run(Pass& pass)
    {
        if (!pass.vault.isReadyForSync()) co_return Error{MetadataSyncPreviewError::missingMasterKey};
        auto loading = pass.dependencies.loadMasterKey(pass.uid);
        const auto loaded = co_await loading;
        if (!*loaded) co_return Error{loaded->error()};
        if (!(*loaded)->has_value()) co_return Error{MetadataSyncPreviewError::missingMasterKey};
        const VaultMasterKey key = std::move(***loaded);
        if (auto valid = pass.validate(); !valid) co_return Error{valid.error()};

        auto tokenTask = pass.accountStore.validIDToken();
        auto token = co_await tokenTask;
        if (!token) co_return Error{token.error()};
        if (auto valid = pass.validate(); !valid) co_return Error{valid.error()};

        auto deviceID = SyncDeviceIdentityStore{pass.dependencies.resolvedDeviceIdentityFile()}.loadOrCreate();
        if (!deviceID) co_return Error{deviceID.error()};

        typename Kind::Backend backend(pass.project, pass.dependencies.resolvedSession(), pass.apiRoot);
        FirestoreCollectionMirror* copy =
            pass.dependencies.cloudCopy(pass.project, pass.uid, std::string(Kind::Backend::collectionName));
        backend.keepCopy(copy);
        DailyListingHold dailyHold;
        dailyHold.hold(copy, pass.round.recentlyChecked);
        auto performing = Kind::perform(pass.store, pass.project, pass.uid, *token, key.duplicate(), *deviceID,
                                        backend, [&pass] { return pass.validate(); }, pass.round.cancellation);
        auto performed = co_await performing;
        // A pass that ends in an error tells only that; what its listing read is dropped with it.
        if (!performed) {
            if (copy != nullptr) copy->takeReadings();
            co_return Error{performed.error()};
        }
        pass.dependencies.journalReadings(copy, Kind::component, pass.round);
        if (auto valid = pass.validate(); !valid) co_return Error{valid.error()};
        co_return *performed;
    }
};

} // namespace Kelvary
