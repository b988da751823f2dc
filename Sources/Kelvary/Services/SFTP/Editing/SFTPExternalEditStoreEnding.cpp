// Ending a connection's edit works: the works bound to the connection are held (monitors stopped, nothing
// scheduled), each held copy is proven twice, a quarter second apart, to be the revision last agreed with the
// server, and the ending is then either preserved (the works wait paused for a later resume) or cancelled
// (the monitors that ran start again). Only the file checks leave the GUI thread.

#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"

#include <QPointer>

#include "Kelvary/Models/Common/LastPathComponent.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditCacheCleanup.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStoreWorker.h"

namespace Kelvary {

namespace {

using State = SFTPEditWork::State;
using SFTPEditStoreDetail::OnWorker;

} // namespace

// Returns the stored work only while this ending still owns it: same ending mark, same connection
// object, and unchanged generation and target. Callers ask again after each wait, because a
// disconnect or a new binding may have changed these in between. An expired connection locks to
// null and so never matches, and an ending without a target matches nothing.
std::optional<SFTPEditWork> SFTPExternalEditStore::endWork(const UUID& id, const Ending& ending,
                                                          const SFTPEditConnection& connection)
{
    Runtime* entry = runtime(id);
    if (entry == nullptr || entry->ending != ending.id) return std::nullopt;
    if (entry->connection.lock().get() != &connection) return std::nullopt;
    if (connection.editingGeneration() != ending.generation) return std::nullopt;
    if (connection.editingTarget() != ending.target) return std::nullopt;
    auto stored = work(id);
    if (!stored || !ending.target || stored->target != *ending.target) return std::nullopt;
    return stored;
}

// A work is settled when no upload or check is running and no possibly published revision is
// pending. While one is pending, the server may hold either that revision or the baseline, so
// comparing the local copy with the baseline alone would prove nothing.
bool SFTPExternalEditStore::canClean(const SFTPEditWork& candidate)
{
    Runtime* entry = runtime(candidate.id);
    if (entry == nullptr || entry->active || entry->checking || candidate.possiblePublished) return false;
    if (candidate.state != State::paused && candidate.state != State::watching && candidate.state != State::stopped) {
        return false;
    }
    return !entry->cleanupInProgress;
}

SFTPExternalEditStore::Ending SFTPExternalEditStore::beginEnding(const std::shared_ptr<SFTPEditConnection>& connection)
{
    Ending ending;
    ending.id = UUID::random();
    ending.generation = connection->editingGeneration();
    ending.target = connection->editingTarget();
    for (const SFTPEditWork& candidate : works_) {
        Runtime* entry = runtime(candidate.id);
        if (entry == nullptr || entry->connection.lock() != connection) continue;
        // Works bound under another generation of the same connection are not part of this ending.
        if (entry->generation != ending.generation) continue;
        ending.ids.push_back(candidate.id);
    }
    for (const UUID& id : ending.ids) {
        Runtime* entry = runtime(id);
        if (entry == nullptr) continue;
        // The mark makes startMonitor, schedule, resume, stop and acceptConflict return early, so
        // the work holds still until cancelEnding or pause clears it.
        entry->ending = ending.id;
        // Must be read before the reset below; cancelEnding restarts a monitor only where one was
        // running.
        entry->restartMonitor = entry->monitor != nullptr;
        entry->monitor.reset();
        // A snapshot already queued from the old monitor carries the old id, so intake removes it
        // instead of storing it.
        entry->monitorID = UUID::random();
    }
    return ending;
}

// Returns one issue for each member that could not be proven, so an empty list means none was
// found. The parameters are taken by value because the coroutine uses them after it has been
// suspended. Members that no longer belong to the ending before their turn are skipped without an
// issue.
QCoro::Task<std::vector<SFTPExternalEditStore::EndIssue>>
SFTPExternalEditStore::inspectEnding(Ending ending, std::shared_ptr<SFTPEditConnection> connection,
                                     std::shared_ptr<SFTPTransferCancellation> cancellation,
                                     std::function<void(const std::string&)> progress)
{
    QPointer<SFTPExternalEditStore> self(this);
    std::vector<EndIssue> issues;
    for (const UUID& id : ending.ids) {
        if (!self) break;
        const auto member = endWork(id, ending, *connection);
        if (!member) continue;
        const std::string name = lastPathComponent(member->remotePath);
        if (progress) progress(name);
        // The progress callback may destroy the store, as may anything that runs during the wait
        // below; no member is touched before self is tested again.
        if (!self) break;

        // After a cancellation no further file is read, but each remaining member still gets an
        // issue, so a cancelled inspection does not look like a passed one.
        bool passed = !cancellation->isCancelled() && canClean(*member);
        if (passed) {
            // Copied on the GUI thread so that the worker job reads no state of the store.
            const std::string file = localURL(*member);
            const SFTPEditRevision baseline = member->baseline;
            const std::function<void()> pause = verificationPause_;
            // A named awaiter: g++ 12 destroys temporaries of a co_await expression twice.
            OnWorker<bool> verification([file, baseline, cancellation, pause] {
                return SFTPEditCacheCleanup::verifySettled(file, baseline, *cancellation, pause).ok();
            });
            passed = co_await verification;
            if (!self) break;
            if (passed) {
                // The file was compared with the baseline taken before the wait. If the work has
                // left the ending, become unsettled or got another baseline since then, that
                // result no longer counts.
                const auto current = endWork(id, ending, *connection);
                passed = current && canClean(*current) && current->baseline == member->baseline;
            }
        }
        if (!passed) {
            issues.push_back(EndIssue{id, name, std::string(canClean(*member) ? unverifiedIssue : unsettledIssue)});
        }
    }
    co_return issues;
}

// A failed update does not end the loop: the other works are still written, and the result is
// false if one or more failed. Stopped works and those whose cleanup has started keep their state
// and only get the message. The ending mark stays set here.
bool SFTPExternalEditStore::preserveEnding(const Ending& ending, const SFTPEditConnection& connection)
{
    bool result = true;
    for (const UUID& id : ending.ids) {
        if (!endWork(id, ending, connection)) continue;
        if (!update(id, [](SFTPEditWork& changed) {
                if (!changed.cleanupStarted.value_or(false) && changed.state != State::stopped) {
                    changed.state = State::paused;
                }
                changed.message = std::string(endedMessage);
            })) {
            result = false;
        }
    }
    return result;
}

void SFTPExternalEditStore::cancelEnding(const Ending& ending, const SFTPEditConnection& connection)
{
    for (const UUID& id : ending.ids) {
        Runtime* entry = runtime(id);
        if (entry == nullptr || entry->ending != ending.id) continue;
        // Cleared before startMonitor below, which refuses a work that still carries a mark. It is
        // also cleared for works whose monitor is not restarted.
        entry->ending.reset();
        if (!entry->restartMonitor || entry->connection.lock().get() != &connection) continue;
        if (connection.editingGeneration() != entry->generation) continue;
        const auto stored = work(id);
        if (!stored || stored->cleanupStarted.value_or(false)) continue;
        // Only the states of the running cycle get their monitor back; a paused, stopped or
        // conflicting work needs its own resume or confirmation.
        if (stored->state != State::watching && stored->state != State::waiting && stored->state != State::uploading) {
            continue;
        }
        entry->restartMonitor = false;
        startMonitor(id);
    }
}

} // namespace Kelvary
