/*
 * Keeps the state that the self-test shows and decides which run may change it. `run` cancels the
 * earlier run, takes a new number and resets the state, then `start` launches the checks from the
 * event loop. The run reports back through the publish, finish and abandon methods, which
 * `isCurrentRun` guards by number and token. The setters emit a signal only when a value really
 * changes.
 */
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"

#include <QTimer>

#include <algorithm>
#include <memory>

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

namespace Kelvary {

namespace {

constexpr const char* firstStageText = "正在檢查 Google 登入狀態…";

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, since that would match at each position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

SyncDiagnosticsStore::SyncDiagnosticsStore(QObject* parent) : SyncDiagnosticsStore(Dependencies{}, parent) {}

SyncDiagnosticsStore::SyncDiagnosticsStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies))
{
}

SyncDiagnosticsStore::~SyncDiagnosticsStore()
{
    // A run waiting on a reply can outlive the store, as its coroutine holds it; the token tells
    // it to stop.
    if (task_) task_->cancel();
}

bool SyncDiagnosticsStore::hasFailure() const
{
    return std::any_of(results_.begin(), results_.end(),
                       [](const SyncDiagnosticResult& row) { return row.level == SyncDiagnosticLevel::failed; });
}

bool SyncDiagnosticsStore::hasWarning() const
{
    return std::any_of(results_.begin(), results_.end(),
                       [](const SyncDiagnosticResult& row) { return row.level == SyncDiagnosticLevel::warning; });
}

void SyncDiagnosticsStore::run(HostStore* hostStore, SyncSettingsStore* settings, CloudAccountStore* accountStore,
                               AutomaticMetadataSyncStore* automaticSyncStore,
                               AutomaticConnectionAuditSyncStore* connectionLogSync)
{
    if (task_) task_->cancel();
    const CancellationToken cancellation;
    task_ = cancellation;
    const std::uint64_t number = ++runNumber_;

    if (!results_.empty()) {
        results_.clear();
        emit resultsChanged();
    }
    setDidFinish(false);
    setRunning(true);
    setCurrentStage(firstStageText);

    // The run begins on the next turn of the event loop, as a task of its own: `run` returns before any check.
    SyncDiagnosticsStores stores{hostStore, settings, accountStore, automaticSyncStore, connectionLogSync,
                                 connectionLogSync != nullptr};
    // The store is the timer's context object, so the call is dropped if the store is destroyed
    // first.
    QTimer::singleShot(0, this, [this, number, cancellation, stores] { start(number, cancellation, stores); });
}

void SyncDiagnosticsStore::start(std::uint64_t number, CancellationToken cancellation, const SyncDiagnosticsStores& stores)
{
    // Two calls of `run` in one turn leave two timers: with numbers 1 and 2, the first finds
    // `runNumber_` at 2 and returns here.
    if (!isCurrentRun(number)) return;
    if (!stores.allPresent()) {
        abandonRun(number);
        return;
    }
    // The returned task may be dropped: a QCoro coroutine starts at once and its frame lives until
    // it ends.
    SyncDiagnosticsRun::perform(std::make_unique<SyncDiagnosticsRun>(*this, number, std::move(cancellation), stores,
                                                                     resolvedDependencies()));
}

void SyncDiagnosticsStore::cancel()
{
    if (task_) task_->cancel();
    // `runNumber_` stays as it is, so it is the missing token that makes `isCurrentRun` refuse the
    // cancelled run.
    task_.reset();
    setRunning(false);
}

SyncDiagnosticsStore::Dependencies SyncDiagnosticsStore::resolvedDependencies() const
{
    // Works on a copy, so `dependencies_` keeps its empty entries and each run looks the defaults
    // up afresh.
    Dependencies resolved = dependencies_;
    if (resolved.session == nullptr) resolved.session = &HTTPClient::shared();
    if (resolved.keys == nullptr) resolved.keys = &VaultMasterKeyStore::shared();
    if (resolved.keychainWorker == nullptr) resolved.keychainWorker = &keychainWorker();
    if (resolved.syncDirectory.empty()) resolved.syncDirectory = AppPaths::pathInRoot(AppPaths::syncFolderName);
    if (!resolved.now) resolved.now = Date::now;
    return resolved;
}

bool SyncDiagnosticsStore::isCurrentRun(std::uint64_t number) const
{
    return task_.has_value() && number == runNumber_ && !task_->isCancelled();
}

void SyncDiagnosticsStore::publishStage(std::uint64_t number, std::string text)
{
    if (!isCurrentRun(number)) return;
    setCurrentStage(std::move(text));
}

void SyncDiagnosticsStore::publishResult(std::uint64_t number, SyncDiagnosticResult result)
{
    if (!isCurrentRun(number)) return;
    results_.push_back(std::move(result));
    emit resultsChanged();
}

void SyncDiagnosticsStore::finishRun(std::uint64_t number)
{
    if (!isCurrentRun(number)) return;
    task_.reset();
    setRunning(false);
    setDidFinish(true);
    setCurrentStage({});
}

// `didFinish` stays false, as `run` set it, which tells this end from a finished run.
void SyncDiagnosticsStore::abandonRun(std::uint64_t number)
{
    if (!isCurrentRun(number)) return;
    task_.reset();
    setRunning(false);
    setCurrentStage({});
}

void SyncDiagnosticsStore::setRunning(bool value)
{
    if (isRunning_ == value) return;
    isRunning_ = value;
    emit isRunningChanged();
}

void SyncDiagnosticsStore::setCurrentStage(std::string value)
{
    if (currentStage_ == value) return;
    currentStage_ = std::move(value);
    emit currentStageChanged();
}

void SyncDiagnosticsStore::setDidFinish(bool value)
{
    if (didFinish_ == value) return;
    didFinish_ = value;
    emit didFinishChanged();
}

std::string SyncDiagnosticsStore::publicError(std::string_view description)
{
    std::string text(description);
    replaceAll(text, "Firebase", "雲端同步服務");
    // Must come before the plain "Firestore" below: otherwise "Firestore Security Rules" would
    // become "雲端同步服務 Security Rules" and this line would find no match.
    replaceAll(text, "Firestore Security Rules", "雲端存取規則");
    replaceAll(text, "Firestore", "雲端同步服務");
    if (text.empty()) return "檢測時發生未知錯誤。";
    return text;
}

} // namespace Kelvary
