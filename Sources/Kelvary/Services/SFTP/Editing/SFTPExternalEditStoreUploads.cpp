// The upload cycle of the edit works: a resumed work is compared with the remote file first; while it
// agrees, each settled save of the local copy is queued as one upload on the connection, guarded by the
// revision both sides last agreed on, and each outcome is written to the work's record before anything
// follows from it. Results are taken only from the connection generation the work was bound under.

#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"

#include "Kelvary/Models/Common/LastPathComponent.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace Kelvary {

namespace {

using State = SFTPEditWork::State;

// The states from which schedule may queue an upload.
bool isActiveState(State state)
{
    return state == State::watching || state == State::waiting || state == State::uploading;
}

} // namespace

// Replaces the work's monitor and drops the snapshot left by the previous one. The baseline digest
// is handed to the new monitor, so callers must have written the baseline to the record first.
void SFTPExternalEditStore::startMonitor(const UUID& id)
{
    Runtime* entry = runtime(id);
    const auto stored = work(id);
    if (entry == nullptr || !stored || entry->ending) return;
    entry->monitor.reset();
    if (entry->latest) {
        entry->latest->remove();
        entry->latest.reset();
    }
    // The callback below captures this id, and intake accepts only results that carry the current
    // one.
    entry->monitorID = UUID::random();

    const std::string folder = workFolder(id);
    const std::string file = folder + "/" + std::string(contentFolderName) + "/" + lastPathComponent(stored->remotePath);
    const std::string snapshots = folder + "/" + std::string(snapshotsFolderName);
    QPointer<SFTPExternalEditStore> store(this);
    const UUID monitorID = entry->monitorID;
    // Carries the result to the GUI thread through a queued call, and the store pointer is tested
    // only there. A snapshot that cannot reach intake has no other owner, so each such path
    // removes it.
    auto changed = [store, id, monitorID](Result<SFTPEditSnapshot, SFTPEditError> result) {
        auto* application = QCoreApplication::instance();
        auto drop = [](const Result<SFTPEditSnapshot, SFTPEditError>& late) {
            if (late) late.value().remove();
        };
        if (application == nullptr) return drop(result);
        // Shared because both the queued call and the fallback after a failed post need the
        // result.
        auto carried = std::make_shared<Result<SFTPEditSnapshot, SFTPEditError>>(std::move(result));
        const bool posted = QMetaObject::invokeMethod(
            application,
            [store, id, monitorID, carried, drop] {
                if (!store) return drop(*carried);
                store->intake(id, monitorID, std::move(*carried));
            },
            Qt::QueuedConnection);
        if (!posted) drop(*carried);
    };
    auto started = SFTPEditFileMonitor::start(file, snapshots, stored->baseline.digest, std::move(changed), monitorTimer_);
    if (!started) {
        fail(id, SFTPError(started.error()));
        return;
    }
    entry->monitor = std::move(started.value());
}

// Takes over the snapshot and keeps only the newest waiting one. If saves B and C arrive while A
// is uploading, C replaces and removes B, and C alone is queued once A has completed. An error
// carries an SFTPEditError, which fail records as a conflict.
void SFTPExternalEditStore::intake(const UUID& id, const UUID& monitorID, Result<SFTPEditSnapshot, SFTPEditError> result)
{
    Runtime* entry = runtime(id);
    if (entry == nullptr || entry->monitorID != monitorID) {
        if (result) result.value().remove();
        return;
    }
    if (!result) {
        fail(id, SFTPError(result.error()));
        return;
    }
    if (entry->latest) entry->latest->remove();
    entry->latest = result.value();
    const std::string digest = result.value().digest;
    // If the record cannot be written, the snapshot stays in latest but nothing is queued for it
    // now.
    if (update(id, [&](SFTPEditWork& stored) { stored.latestDigest = digest; })) schedule(id);
}

// Queues the waiting snapshot if nothing stands in the way. At most one upload per work is active;
// on an early return the snapshot stays in latest, and completed calls this again after a
// successful upload.
void SFTPExternalEditStore::schedule(const UUID& id)
{
    Runtime* entry = runtime(id);
    const auto stored = work(id);
    if (!stored || entry == nullptr || !entry->latest || entry->active || entry->checking || entry->ending) return;
    if (!isActiveState(stored->state)) return;
    const auto connection = entry->connection.lock();
    if (!connection || connection->editingGeneration() != entry->generation) return;
    if (connection->editingTarget() != stored->target) return;

    const SFTPEditSnapshot snapshot = *entry->latest;
    // The content is back at what the server holds, for example after a change was undone and
    // saved, so there is nothing to upload.
    if (snapshot.digest == stored->baseline.digest) {
        snapshot.remove();
        entry->latest.reset();
        update(id, [](SFTPEditWork& changed) {
            changed.state = State::watching;
            changed.possiblePublished.reset();
        });
        return;
    }
    // The revision the server will hold if the upload succeeds: digest and size of the snapshot,
    // with owner, group and permissions kept from the baseline.
    const SFTPEditRevision published{snapshot.digest, snapshot.size, stored->baseline.userID, stored->baseline.groupID,
                                     stored->baseline.permissions};
    // Recorded before the upload is queued. Should its outcome be lost, checked can still
    // recognise the remote file as this work's own upload. If the write fails, nothing is queued.
    if (!update(id, [&](SFTPEditWork& changed) {
            changed.state = State::waiting;
            changed.possiblePublished = published;
        })) {
        return;
    }
    // The update may have run observers; look the entry up again.
    entry = runtime(id);
    if (entry == nullptr) return;
    // Ownership of the snapshot passes from latest to active, and completed removes it. With
    // active set, a further call to schedule returns early.
    entry->active = snapshot;
    entry->latest.reset();
    connection->enqueueEdit(id, snapshot, stored->remotePath, stored->baseline);
}

void SFTPExternalEditStore::started(const UUID& id)
{
    update(id, [](SFTPEditWork& changed) { changed.state = State::uploading; });
}

// Records the outcome of the active upload. pause drops the connection but keeps the generation,
// so an upload that finishes after a pause is still recorded, and the work stays paused.
void SFTPExternalEditStore::completed(const UUID& id, const UploadResult& result, const UUID& generation)
{
    Runtime* entry = runtime(id);
    if (entry == nullptr || entry->generation != generation || !work(id)) return;
    const std::optional<SFTPEditSnapshot> finished = std::move(entry->active);
    // Moving from an optional leaves it engaged, so without this reset schedule and resume would
    // go on treating the upload as running.
    entry->active.reset();
    if (result) {
        const auto stored = work(id);
        if (stored->possiblePublished) {
            const SFTPEditRevision published = *stored->possiblePublished;
            // The baseline must advance before schedule runs. With baseline d1, d2 uploaded and d3
            // waiting, the baseline becomes d2 and d3 is then queued guarded by d2; guarded by d1
            // it would clash with the work's own upload.
            if (update(id, [&](SFTPEditWork& changed) {
                    changed.baseline = published;
                    changed.possiblePublished.reset();
                    if (changed.state != State::paused && changed.state != State::stopped) changed.state = State::watching;
                    changed.message.reset();
                })) {
                schedule(id);
            }
        }
    } else {
        // possiblePublished is kept on failure, so a later check accepts either the old baseline
        // or the uploaded revision.
        fail(id, result.error());
    }
    if (finished) finished->remove();
}

// Maps an error to a state: an SFTPEditError becomes a conflict, a transfer with an unknown
// outcome becomes unknown, and the rest become failed. None of these is active, so schedule queues
// nothing more. A stopped work is left untouched. No remote revision is stored here, so a conflict
// set this way cannot be confirmed by itself.
void SFTPExternalEditStore::fail(const UUID& id, const SFTPError& error)
{
    update(id, [&](SFTPEditWork& changed) {
        if (changed.state == State::stopped) return;
        const auto* transfer = error.as<SFTPTransferError>();
        if (error.as<SFTPEditError>() != nullptr) {
            changed.state = State::conflict;
        } else if (transfer != nullptr && transfer->kind() == SFTPTransferError::Kind::outcomeUnknown) {
            changed.state = State::unknown;
        } else {
            changed.state = State::failed;
        }
        changed.message = error.localizedDescription();
    });
}

// Binds the work to a connection with the same target and trust digest, then queues a check of the
// remote file. The work stays paused until checked takes the result; no monitor runs before that.
// A work that is busy, ending or being cleaned up is left as it is, without a message.
void SFTPExternalEditStore::resume(const UUID& id, const std::shared_ptr<SFTPEditConnection>& connection,
                                   const std::string& trust)
{
    const auto stored = work(id);
    const auto target = connection ? connection->editingTarget() : std::nullopt;
    if (!stored || !target || *target != stored->target || trust != stored->trustDigest) {
        setErrorMessage(errorDescription(SFTPEditError::differentConnection));
        return;
    }
    Runtime* entry = runtime(id);
    if (entry == nullptr) entry = &resetRuntime(id);
    if (entry->checking || entry->active || entry->ending || stored->cleanupStarted.value_or(false)) return;

    entry->connection = connection;
    // checked and completed compare their generation with this one, so it must be set before the
    // check is queued.
    entry->generation = connection->editingGeneration();
    entry->checking = true;
    entry->conflict.reset();
    entry->monitor.reset();
    entry->monitorID = UUID::random();
    if (!update(id, [](SFTPEditWork& changed) {
            changed.state = State::paused;
            changed.message = std::string(checkingMessage);
        })) {
        // Otherwise the flag would stay set without a check behind it, and each later resume would
        // return early.
        if (Runtime* again = runtime(id)) again->checking = false;
        return;
    }
    connection->enqueueEditCheck(id, stored->remotePath);
}

void SFTPExternalEditStore::checked(const UUID& id, const CheckResult& result, const UUID& generation)
{
    Runtime* entry = runtime(id);
    const auto stored = work(id);
    if (entry == nullptr || entry->generation != generation || !stored) return;
    const auto connection = entry->connection.lock();
    if (!connection || connection->editingGeneration() != generation) return;
    entry->checking = false;
    // A stop that came while the check ran keeps the work out of the cycle; only a resume brings it back.
    if (stored->state == State::stopped) return;

    if (!result) {
        fail(id, result.error());
        return;
    }
    const SFTPEditRevision& revision = result.value();
    // Either revision shows that nobody else changed the file. With baseline d1 and possible d2,
    // finding d1 means the upload did not take effect and finding d2 means it did; the one found
    // becomes the baseline. A third revision d3 is a conflict.
    if (revision == stored->baseline || (stored->possiblePublished && revision == *stored->possiblePublished)) {
        if (update(id, [&](SFTPEditWork& changed) {
                changed.baseline = revision;
                changed.possiblePublished.reset();
                changed.state = State::watching;
                changed.message.reset();
            })) {
            startMonitor(id);
        }
        return;
    }
    // Held only in the runtime entry, for acceptConflict to adopt; the record gets just the state
    // and message.
    entry->conflict = revision;
    update(id, [](SFTPEditWork& changed) {
        changed.state = State::conflict;
        changed.message = errorDescription(SFTPEditError::conflict);
    });
}

bool SFTPExternalEditStore::canConfirmConflict(const UUID& id)
{
    Runtime* entry = runtime(id);
    if (entry == nullptr || !entry->conflict || entry->ending) return false;
    // Confirming needs the connection the conflict was found on, still at that generation: otherwise the
    // button could only do nothing, and the row offers a resume instead.
    const auto connection = entry->connection.lock();
    return connection && connection->editingGeneration() == entry->generation;
}

// Adopts the remote revision as the baseline without touching the local copy. The next upload is
// then guarded by that revision and may replace it.
void SFTPExternalEditStore::acceptConflict(const UUID& id)
{
    Runtime* entry = runtime(id);
    if (entry == nullptr || entry->ending || !entry->conflict) return;
    const auto connection = entry->connection.lock();
    const std::optional<UUID> current = connection ? std::optional<UUID>(connection->editingGeneration()) : std::nullopt;
    if (current != entry->generation || !connection) {
        setErrorMessage(errorDescription(SFTPEditError::differentConnection));
        return;
    }
    const SFTPEditRevision revision = *entry->conflict;
    // Cleared before the record is written, so if that write fails the conflict can no longer be
    // confirmed and a resume has to check again.
    entry->conflict.reset();
    if (update(id, [&](SFTPEditWork& changed) {
            changed.baseline = revision;
            changed.possiblePublished.reset();
            changed.state = State::watching;
            changed.message.reset();
        })) {
        startMonitor(id);
    }
}

// Takes the work out of the cycle unless it is ending or its cleanup has started. The active
// snapshot is not removed here; completed does that when the transfer reports back.
void SFTPExternalEditStore::stop(const UUID& id)
{
    Runtime* entry = runtime(id);
    const auto stored = work(id);
    if (entry != nullptr && entry->ending) return;
    if (stored && stored->cleanupStarted.value_or(false)) return;
    if (entry == nullptr) {
        update(id, [](SFTPEditWork& changed) { changed.state = State::stopped; });
        return;
    }
    entry->monitor.reset();
    entry->monitorID = UUID::random();
    // Written before the transfers are cancelled, so that an error reported for a cancelled
    // transfer finds the work stopped and fail leaves it so.
    update(id, [](SFTPEditWork& changed) {
        changed.state = State::stopped;
        changed.message = std::string(stoppedMessage);
    });
    entry = runtime(id);
    if (entry == nullptr) return;
    if (const auto connection = entry->connection.lock()) connection->cancelEditTransfers(id);
    entry = runtime(id);
    if (entry != nullptr && entry->latest) {
        entry->latest->remove();
        entry->latest.reset();
    }
}

void SFTPExternalEditStore::pause(SFTPRemoteBrowserStore& connection)
{
    pause(*connection.editConnection());
}

// Unbinds each work from this connection. The checking flag and ending mark are cleared as well,
// because either would make a later resume return early.
void SFTPExternalEditStore::pause(const SFTPEditConnection& connection)
{
    // The ids are copied first because update may run observers, and a change to the map would
    // invalidate an iterator over it.
    std::vector<UUID> ids;
    for (const auto& [id, entry] : runtime_) ids.push_back(id);
    for (const UUID& id : ids) {
        Runtime* entry = runtime(id);
        if (entry == nullptr || entry->connection.lock().get() != &connection) continue;
        entry->monitor.reset();
        entry->monitorID = UUID::random();
        entry->connection.reset();
        entry->checking = false;
        entry->ending.reset();
        entry->restartMonitor = false;
        const auto stored = work(id);
        if (stored && stored->cleanupStarted.value_or(false)) continue;
        update(id, [](SFTPEditWork& changed) {
            if (changed.state == State::stopped) return;
            changed.state = State::paused;
            changed.message = std::string(disconnectedMessage);
        });
    }
}

// Paused and stopped works ask for confirmation only through their unsaved changes; the states
// listed below ask for it by themselves.
bool SFTPExternalEditStore::needsQuitConfirmation() const
{
    for (const SFTPEditWork& candidate : works_) {
        if (candidate.hasUnsavedChanges()) return true;
        switch (candidate.state) {
        case State::watching:
        case State::waiting:
        case State::uploading:
        case State::failed:
        case State::conflict:
        case State::unknown:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Pauses the works on all connections and cancels their transfers. Unlike pause, it keeps the
// bindings and messages. Failed and conflicting works become paused too; stopped works and those
// being cleaned up keep their state.
void SFTPExternalEditStore::pauseForQuit()
{
    std::vector<UUID> ids;
    for (const auto& [id, entry] : runtime_) ids.push_back(id);
    for (const UUID& id : ids) {
        Runtime* entry = runtime(id);
        if (entry == nullptr) continue;
        entry->monitor.reset();
        if (const auto connection = entry->connection.lock()) connection->cancelEditTransfers(id);
        const auto stored = work(id);
        if (!stored || stored->cleanupStarted.value_or(false)) continue;
        update(id, [](SFTPEditWork& changed) {
            if (changed.state != State::stopped) changed.state = State::paused;
        });
    }
}

} // namespace Kelvary
