/*
 * Drives the stages of one self-test run in a fixed order and passes their rows and stage texts to
 * the store. Each stage answers with a `Next` value, and the first answer other than `proceed`
 * skips the rest. The order matters, since later stages use what earlier ones left in the run's
 * members.
 */
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsRun.h"

namespace Kelvary {

SyncDiagnosticsRun::SyncDiagnosticsRun(SyncDiagnosticsStore& store, std::uint64_t number, CancellationToken cancellation,
                                       SyncDiagnosticsStores stores, SyncDiagnosticsStore::Dependencies dependencies)
    : store_(&store),
      number_(number),
      cancellation_(std::move(cancellation)),
      stores_(std::move(stores)),
      dependencies_(std::move(dependencies))
{
}

// The coroutine's frame owns the run through this parameter, so the members stay alive across each
// `co_await`.
QCoro::Task<void> SyncDiagnosticsRun::perform(std::unique_ptr<SyncDiagnosticsRun> run)
{
    Next next = run->checkAccount();
    if (next == Next::proceed) next = co_await run->checkLoginToken();
    if (next == Next::proceed) next = co_await run->checkLocalVault();
    if (next == Next::proceed) next = co_await run->checkCloudEnvelope();
    if (next == Next::proceed) next = co_await run->checkEncryptedRecords();
    if (next == Next::proceed) next = run->checkMetadataBaseline();
    if (next == Next::proceed) next = co_await run->checkPasswordSync();
    if (next == Next::proceed) next = co_await run->checkConnectionLogs();
    if (next == Next::proceed) next = run->checkAutomaticSync();

    // Both do nothing for a run that is no longer current.
    if (!run->store_) co_return;
    if (next == Next::abandon) {
        run->store_->abandonRun(run->number_);
    } else {
        // Reached by `finish` and also when the last stage answers `proceed`: a run that a failed
        // row stopped early still counts as finished.
        run->store_->finishRun(run->number_);
    }
}

bool SyncDiagnosticsRun::canContinue() const
{
    return store_ && store_->isCurrentRun(number_) && !cancellation_.isCancelled() && stores_.allPresent();
}

void SyncDiagnosticsRun::stage(std::string text)
{
    if (store_) store_->publishStage(number_, std::move(text));
}

void SyncDiagnosticsRun::append(std::string id, std::string title, SyncDiagnosticLevel level, std::string detail)
{
    if (!store_) return;
    // The struct takes the detail before the level, unlike this method's parameters.
    store_->publishResult(number_, SyncDiagnosticResult{std::move(id), std::move(title), std::move(detail), level});
}

void SyncDiagnosticsRun::appendFailure(std::string id, std::string title, const std::string& description)
{
    append(std::move(id), std::move(title), SyncDiagnosticLevel::failed, SyncDiagnosticsStore::publicError(description));
}

} // namespace Kelvary
