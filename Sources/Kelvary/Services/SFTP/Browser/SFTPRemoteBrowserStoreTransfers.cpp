// The remote store's serial transfer queue: one transfer at a time on the connection's transfer worker, and
// beside it one edit check at a time on a worker of its own (a check only reads the remote file and publishes
// nothing, so it need not wait behind a long upload, though it never overtakes a save-back of its own edit
// work); rows published in enqueue order, progress throttled on the worker, results settled on the GUI
// thread; and the download and upload requests of the panes with the overwrite question in front of them.
// Failed uploads and downloads are kept for a retry on their own connection, and the uploads an earlier run
// left unfinished are shown as rows of their own until they are dismissed.

#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "Kelvary/Models/Common/LastPathComponent.h"
#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserBackground.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserEditWorks.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFileMonitor.h"
#include "Kelvary/Services/SFTP/Browser/SFTPLocalFiles.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"

namespace Kelvary {

namespace {

// Joins several lambdas into one visitor for std::visit. A variant alternative that none of them
// accepts is a compile error, so a new kind of work or overwrite batch cannot be forgotten in the
// visits below.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// A server-given name is joined to a local folder only once it is known not to leave that folder.
std::optional<std::string> localPathFor(const std::filesystem::path& folder, const std::string& name)
{
    // Both the local and the remote name check must pass; otherwise there is no path at all, and
    // the caller must not build one itself.
    if (!LocalFileBrowserStore::validatedName(name) || !SFTPClient::validatePathComponent(name)) return std::nullopt;
    std::string base = folder.string();
    // The separator is added only if missing, so "/tmp" with "a" gives "/tmp/a" and "/" gives "/a"
    // without a doubled slash.
    if (base.empty() || base.back() != '/') base += '/';
    return base + name;
}

SFTPError asSFTPError(const SFTPEditFailure& failure)
{
    return std::visit([](const auto& reason) { return SFTPError(reason); }, failure);
}

// The throttle of one run's progress; touched only by the worker's thread.
class ProgressPoster {
public:
    ProgressPoster(QPointer<SFTPRemoteBrowserStore> store, UUID id, const SFTPUptimeClock& uptime,
                   std::function<void(SFTPRemoteBrowserStore&, const UUID&, std::uint64_t, std::optional<std::uint64_t>)>
                       bytes,
                   std::function<void(SFTPRemoteBrowserStore&, const UUID&, SFTPPreparationPhase)> phase)
        : store_(std::move(store)), id_(id), uptime_(uptime), postBytes_(std::move(bytes)), postPhase_(std::move(phase))
    {
    }

    // Stores each count but posts only some: the first with zero bytes, the one that reaches the
    // total, and otherwise one per progressPostInterval. A dropped count is not lost, as runWorker
    // reads the last one through completed() at the end.
    void bytes(std::uint64_t completed, std::optional<std::uint64_t> total)
    {
        completed_ = completed;
        total_ = total;
        const double now = uptime_();
        const bool significant = completed == 0 || (total && *total == completed);
        if (!significant && now - lastPosted_ < SFTPRemoteBrowserStore::progressPostInterval) return;
        lastPosted_ = now;
        post([apply = postBytes_, id = id_, completed, total](SFTPRemoteBrowserStore& store) {
            apply(store, id, completed, total);
        });
    }

    // A change of phase is posted at once, and the throttle is reset so that the first count of
    // the new phase follows it. Without the reset the row could show the new phase with the old
    // phase's bytes for one interval.
    void phase(SFTPPreparationPhase phase, std::uint64_t completed, std::optional<std::uint64_t> total)
    {
        if (!phase_ || *phase_ != phase) {
            phase_ = phase;
            post([apply = postPhase_, id = id_, phase](SFTPRemoteBrowserStore& store) { apply(store, id, phase); });
            lastPosted_ = -std::numeric_limits<double>::infinity();
        }
        bytes(completed, total);
    }

    std::uint64_t completed() const { return completed_; }
    std::optional<std::uint64_t> total() const { return total_; }

private:
    template <typename Apply>
    void post(Apply apply)
    {
        QCoreApplication* application = QCoreApplication::instance();
        // Without an application object there is no event loop to post to, as during shutdown, and
        // the progress is simply dropped.
        if (application == nullptr) return;
        // The call is queued on the application's thread, and the store pointer is tested there
        // when it runs. Testing it on the worker would not help, since the store could be
        // destroyed before the event is delivered.
        QMetaObject::invokeMethod(
            application,
            [store = store_, apply = std::move(apply)] {
                if (store) apply(*store);
            },
            Qt::QueuedConnection);
    }

    QPointer<SFTPRemoteBrowserStore> store_;
    UUID id_;
    // Held by reference, so the clock must outlive the poster; runWorker keeps it as its own
    // parameter for the whole run.
    const SFTPUptimeClock& uptime_;
    std::function<void(SFTPRemoteBrowserStore&, const UUID&, std::uint64_t, std::optional<std::uint64_t>)> postBytes_;
    std::function<void(SFTPRemoteBrowserStore&, const UUID&, SFTPPreparationPhase)> postPhase_;
    // Minus infinity makes the time since the last post infinite, so the first report passes the
    // throttle whatever the clock shows.
    double lastPosted_ = -std::numeric_limits<double>::infinity();
    std::uint64_t completed_ = 0;
    std::optional<std::uint64_t> total_;
    std::optional<SFTPPreparationPhase> phase_;
};

// Whether a failure has cost the connection its footing, so that nothing more may be sent on it.
bool losesConnection(const SFTPError& error)
{
    // Of the transfer errors only a refused overwrite leaves the connection usable, and of the
    // protocol errors only a status sent by the server, since that is a regular answer. Of the
    // rest, a closed connection and a timeout count as lost.
    if (const auto* transfer = error.as<SFTPTransferError>()) {
        return transfer->kind() != SFTPTransferError::Kind::unsafeOverwrite;
    }
    if (const auto* protocol = error.as<SFTPProtocolError>()) {
        return protocol->kind() != SFTPProtocolError::Kind::serverStatus;
    }
    return error.is(SFTPConnectionError::Kind::connectionClosed) || error.is(SFTPConnectionError::Kind::timedOut);
}

} // namespace

// MARK: The queue

SFTPTransferItem* SFTPRemoteBrowserStore::transferRow(const UUID& id)
{
    // The pointer leads into transferItems_ and must not be kept across a change to that list. A
    // row may have been trimmed or cleared, so callers test for null.
    for (auto& item : transferItems_) {
        if (item.id() == id) return &item;
    }
    return nullptr;
}

std::string SFTPRemoteBrowserStore::transferTargetDescription() const
{
    if (!connectedHost_) return "SFTP";
    return hostDisplayName(*connectedHost_) + " · " + connectedUsername_ + "@" + connectedHost_->hostname + ":"
         + std::to_string(connectedHost_->port);
}

// Creates the visible row and the work behind it under one identifier. It starts nothing, so
// callers follow it with startNextTransfer once their rows are queued. The generation and target
// recorded here later decide whether the work may still run and where it may be retried.
UUID SFTPRemoteBrowserStore::enqueueTransfer(SFTPTransferDirection direction, std::string name, std::string source,
                                             std::string destination, std::optional<std::uint64_t> total,
                                             TransferWork::Operation operation, std::function<void()> completion)
{
    const UUID id = UUID::random();
    SFTPTransferItem item(id, direction, std::move(name));
    item.totalBytes = total;
    item.state = SFTPTransferState::waiting();
    item.targetDescription = transferTargetDescription();
    item.sourcePath = std::move(source);
    item.destinationPath = std::move(destination);
    transferItems_.push_back(std::move(item));
    std::optional<SFTPConnectionTarget> target;
    // Without a connected host the target stays empty, and keepForRetry then does not keep the
    // work.
    if (connectedHost_) target = SFTPConnectionTarget::make(*connectedHost_, connectedUsername_);
    pendingTransfers_.push_back(TransferWork{id, generation_, std::move(operation), std::move(completion), std::move(target)});
    emit transfersChanged();
    return id;
}

// Only uploads and downloads are kept. Preparations, save-backs and checks report to their own
// requesters, who can ask again.
void SFTPRemoteBrowserStore::keepForRetry(const TransferWork& work)
{
    const bool copies = std::holds_alternative<TransferWork::Upload>(work.operation)
                     || std::holds_alternative<TransferWork::Download>(work.operation);
    if (!copies || !work.target) return;
    retryable_.insert_or_assign(work.id, RetryableTransfer{work.operation, work.completion, *work.target});
}

// A retry needs a connected store with no ending in progress and a row that is listed and no
// longer active. The connection may be a newer one, as long as its target equals the one the
// transfer first ran on.
bool SFTPRemoteBrowserStore::canRetryTransfer(const UUID& id) const
{
    const auto kept = retryable_.find(id);
    if (kept == retryable_.end() || endingStatus_ || !client_ || state_ != State::connected || !connectedHost_) {
        return false;
    }
    const auto row = std::find_if(transferItems_.begin(), transferItems_.end(),
                                  [&](const SFTPTransferItem& item) { return item.id() == id; });
    if (row == transferItems_.end() || row->state.isActive()) return false;
    return SFTPConnectionTarget::make(*connectedHost_, connectedUsername_) == kept->second.target;
}

void SFTPRemoteBrowserStore::retryTransfer(const UUID& id)
{
    if (!canRetryTransfer(id)) return;
    // Extracting removes the entry from the map, so a second call for the same row stops at the
    // test above, while the operation and completion can still be moved out of the node.
    const auto kept = retryable_.extract(id);
    const auto row = std::find_if(transferItems_.begin(), transferItems_.end(),
                                  [&](const SFTPTransferItem& item) { return item.id() == id; });
    // The row is copied because it is erased before its name and paths are used for the new one.
    const SFTPTransferItem failed = *row;
    // The new row takes the old one's place at the end of the queue; a finished row never runs again.
    transferItems_.erase(row);
    RetryableTransfer& retry = kept.mapped();
    // The operation goes back unchanged, with its original overwrite choice, but under a new
    // identifier and the present generation. A download keeps its known total; an upload starts
    // with none, as performUpload queues it.
    enqueueTransfer(failed.direction(), failed.name(), failed.sourcePath, failed.destinationPath,
                    std::holds_alternative<TransferWork::Download>(retry.operation) ? failed.totalBytes : std::nullopt,
                    std::move(retry.operation), std::move(retry.completion));
    startNextTransfer();
}

// Has to follow each removal of rows, so that neither map keeps an entry for a row the user can no
// longer see.
void SFTPRemoteBrowserStore::forgetRemovedRows()
{
    std::set<UUID> listed;
    for (const auto& item : transferItems_) listed.insert(item.id());
    std::erase_if(retryable_, [&](const auto& kept) { return !listed.contains(kept.first); });
    std::erase_if(interruptedUploads_, [&](const auto& interrupted) { return !listed.contains(interrupted.first); });
}

void SFTPRemoteBrowserStore::showInterruptedUploads()
{
    if (!uploadStaging_) return;
    for (const auto& record : uploadStaging_->interruptedUploads()) {
        const auto folder = SFTPUploadStagingRecord::folderIdentifier(record.path);
        // The folder's identifier doubles as the row's identifier, so a second call adds no second
        // row for the same upload. Records whose path yields no identifier are skipped.
        if (!folder || interruptedUploads_.contains(*folder)) continue;
        const std::string destination = parentPath(record.path);
        // A record without a name falls back to the last component of its staging path, and its
        // destination below then names just the folder that contains the staging folder.
        SFTPTransferItem item(*folder, SFTPTransferDirection::upload,
                              record.name.value_or(lastPathComponent(record.path)));
        item.state = SFTPTransferState::needsAttention(interruptedUploadMessage);
        const SFTPUploadStagingRecord::Connection& connection = record.connection;
        const std::string login =
            connection.username + "@" + connection.hostname + ":" + std::to_string(connection.port);
        item.targetDescription = record.hostName ? *record.hostName + " · " + login : login;
        item.sourcePath = record.localPath.value_or(std::string());
        item.destinationPath = record.name ? SFTPClient::appending(*record.name, destination) : destination;
        transferItems_.push_back(std::move(item));
        interruptedUploads_.emplace(*folder, record.path);
    }
}

void SFTPRemoteBrowserStore::dismissInterruptedTransfer(const UUID& id)
{
    const auto interrupted = interruptedUploads_.find(id);
    if (interrupted == interruptedUploads_.end()) return;
    // The staging store is told first, because the path comes from the map entry that the next
    // line erases.
    if (uploadStaging_) uploadStaging_->dismiss(interrupted->second);
    interruptedUploads_.erase(interrupted);
    std::erase_if(transferItems_, [&](const SFTPTransferItem& item) { return item.id() == id; });
    emit transfersChanged();
}

// May be called at any time: it does nothing while an ending, a file operation or an overwrite
// question holds the queue, or without a connection. Whatever lifts one of these holds must call
// it again, since nothing polls the queue.
void SFTPRemoteBrowserStore::startNextTransfer()
{
    if (endingStatus_ || !client_ || state_ != State::connected || isFileOperationInProgress() || overwriteRequest_) {
        return;
    }
    // Works of an earlier generation are dropped before a lane chooses, so none of them is sent
    // through the client of a newer connection.
    std::erase_if(pendingTransfers_, [&](const TransferWork& work) { return work.generation != generation_; });
    // The transfer lane goes first. If a check and then a save-back of the same edit are queued
    // and both lanes are idle, the save-back starts here and the check lane, seeing it active,
    // leaves the check waiting until it has settled.
    startOn(transferLane_);
    startOn(checkLane_);
}

bool SFTPRemoteBrowserStore::runsOnCheckLane(const TransferWork& work)
{
    return std::holds_alternative<TransferWork::EditCheck>(work.operation);
}

// A preparation gives nothing here even when it is meant for editing, because its edit work does
// not exist until finishPreparation has created it.
std::optional<UUID> SFTPRemoteBrowserStore::editWorkOf(const TransferWork& work)
{
    if (const auto* edit = std::get_if<TransferWork::Edit>(&work.operation)) return edit->work;
    if (const auto* check = std::get_if<TransferWork::EditCheck>(&work.operation)) return check->work;
    return std::nullopt;
}

// The next work a lane may start: the first of its kind, except that a check never overtakes a save-back of
// its own edit work, running or queued before it.
std::vector<SFTPRemoteBrowserStore::TransferWork>::iterator SFTPRemoteBrowserStore::nextWorkFor(const TransferLane& lane)
{
    // The lane is recognised by its address, so it must be passed as the member itself; a copy of
    // the check lane would be taken for the transfer lane.
    const bool checks = &lane == &checkLane_;
    std::set<UUID> savingBack;
    // The save-back now running has already left the queue, so its edit is added by hand; the loop
    // below adds those still waiting.
    if (transferLane_.activeID && transferLane_.editWork) savingBack.insert(*transferLane_.editWork);
    for (auto work = pendingTransfers_.begin(); work != pendingTransfers_.end(); ++work) {
        const auto edit = editWorkOf(*work);
        // Work of the other lane is stepped over, but its edit is noted first. With a queue of
        // save-back A, check A, check B, the check lane notes A, passes over check A and takes
        // check B.
        if (runsOnCheckLane(*work) != checks) {
            if (edit) savingBack.insert(*edit);
            continue;
        }
        if (!checks || !edit || !savingBack.contains(*edit)) return work;
    }
    return pendingTransfers_.end();
}

void SFTPRemoteBrowserStore::startOn(TransferLane& lane)
{
    // A lane carries one work at a time. activeID stays set until settleTransfer has finished with
    // that work, not merely until the worker returns.
    if (lane.activeID || !lane.worker) return;
    const auto next = nextWorkFor(lane);
    if (next == pendingTransfers_.end()) return;

    TransferWork work = std::move(*next);
    pendingTransfers_.erase(next);
    // The token is shared by the lane, the worker and the settling step: cancelTransfer sets it
    // through the lane, the client watches it, and settleTransfer asks it whether a finished copy
    // is still wanted.
    auto token = std::make_shared<SFTPTransferCancellation>();
    lane.activeID = work.id;
    lane.editWork = editWorkOf(work);
    lane.cancellation = token;
    // Tells the edit side that the upload has left the queue and is actually running.
    if (const auto* edit = std::get_if<TransferWork::Edit>(&work.operation)) editWorks_->started(edit->work);
    if (SFTPTransferItem* row = transferRow(work.id)) {
        row->state = SFTPTransferState::transferring();
        // The start time is set once, with a first sample of zero bytes, so that speed is measured
        // from the start of the run and not from the time of queueing.
        if (!row->timing.startUptime) {
            const double now = uptime_();
            row->timing.startUptime = now;
            row->timing.startedAt = date_();
            row->timing.samples = {SFTPTransferTiming::Sample{now, 0}};
        }
        emit transfersChanged();
    }

    QPointer<SFTPRemoteBrowserStore> guard(this);
    // The worker's closure holds its own copies of the work, the client pointer, the token and the
    // clock and does not use this, so it needs nothing from the store while it runs. The second
    // closure receives the result and settles it.
    SFTPBrowserBackground::run(
        *lane.worker, this,
        [guard, work, client = client_, token, uptime = uptime_] {
            return runWorker(guard, work, *client, *token, uptime);
        },
        [this, work, token](Result<TransferOutcome, SFTPError> result) { settleTransfer(work, token, std::move(result)); });
}

Result<SFTPRemoteBrowserStore::TransferOutcome, SFTPError>
SFTPRemoteBrowserStore::runWorker(const QPointer<SFTPRemoteBrowserStore>& store, const TransferWork& work,
                                  SFTPClient& client, SFTPTransferCancellation& token, const SFTPUptimeClock& uptime)
{
    // Progress callbacks run on the worker, so they reach the store only through calls queued by
    // the poster. The two functions given here are applied later, when those calls run.
    ProgressPoster poster(
        store, work.id, uptime,
        [](SFTPRemoteBrowserStore& owner, const UUID& id, std::uint64_t completed, std::optional<std::uint64_t> total) {
            owner.updateTransfer(id, completed, total, std::nullopt);
        },
        [](SFTPRemoteBrowserStore& owner, const UUID& id, SFTPPreparationPhase phase) {
            owner.updatePreparationPhase(id, phase);
        });
    const SFTPClient::TransferProgress bytes = [&](std::uint64_t completed, std::optional<std::uint64_t> total) {
        poster.bytes(completed, total);
    };
    TransferOutcome outcome;

    // Each case names the same return type explicitly, because std::visit requires one common type
    // for all of them.
    Result<void, SFTPError> done = std::visit(
        Overloaded{
            [&](const TransferWork::Upload& upload) -> Result<void, SFTPError> {
                return client.uploadItem(upload.localURL, upload.remoteDirectory, upload.overwrite, &token, std::nullopt,
                                         bytes);
            },
            [&](const TransferWork::Download& download) -> Result<void, SFTPError> {
                return client.downloadItem(download.entry, download.remoteDirectory, download.localDirectory,
                                           download.overwrite, &token, bytes);
            },
            [&](const TransferWork::Edit& edit) -> Result<void, SFTPError> {
                // Only the parent of the remote path is passed, so the remote name rests on the
                // file name of the snapshot. Overwriting is always on, as a save-back replaces an
                // existing file, and the baseline goes along to the client.
                return client.uploadItem(edit.snapshot.url, parentPath(edit.path), true, &token, edit.baseline, bytes);
            },
            [&](const TransferWork::EditCheck& check) -> Result<void, SFTPError> {
                auto revision = client.editingRevisionUnlocked(
                    check.path, std::nullopt, &token, [&](std::uint64_t completed, std::uint64_t total) {
                        poster.phase(SFTPPreparationPhase::verification, completed, total);
                    });
                if (!revision) return fail(revision.error());
                // The revision read from the server is the whole result of a check; settleTransfer
                // passes it to completeEditing, which hands it to the edit store.
                outcome.revision = std::move(revision.value());
                return {};
            },
            [&](const TransferWork::Prepare& prepare) -> Result<void, SFTPError> {
                const FilePreparation& preparation = prepare.preparation;
                // A missing local path marks a preview. Its file is placed by the client and comes
                // back as temporaryURL, which finishPreparation either hands over or deletes.
                if (!preparation.localURL) {
                    auto copy = client.downloadTemporaryCopy(
                        preparation.entry, preparation.remoteDirectory, &token,
                        [&](std::uint64_t completed, std::optional<std::uint64_t> total) {
                            poster.phase(SFTPPreparationPhase::download, completed, total);
                        });
                    if (!copy) return fail(copy.error());
                    outcome.temporaryURL = std::move(copy.value());
                    return {};
                }
                // Tested before the folder is created, so a preparation cancelled early leaves
                // nothing new on disk.
                if (token.isCancelled()) return fail(SFTPConnectionError::cancelled());
                // The content folder has to exist before the download writes into it, and a
                // failure to set it up ends the work before the server is asked.
                if (auto folder = SFTPEditFileMonitor::privateDirectory(preparation.localURL->parent_path().string());
                    !folder) {
                    return fail(asSFTPError(folder.error()));
                }
                auto revision = client.downloadEditingCopy(
                    preparation.path, *preparation.localURL, &token,
                    [&](SFTPPreparationPhase phase, std::uint64_t completed, std::optional<std::uint64_t> total) {
                        poster.phase(phase, completed, total);
                    });
                if (!revision) return fail(revision.error());
                outcome.revision = std::move(revision.value());
                return {};
            },
        },
        work.operation);
    if (!done) return fail(done.error());
    // These are the last counts seen, including any the throttle held back, so the row ends with
    // the right numbers.
    outcome.completed = poster.completed();
    outcome.total = poster.total();
    return outcome;
}

// Settles one work in a fixed order: the preparation first, since it can still turn success into
// failure, then the row, the retry entry and the connection, then the edit store. The lane is
// freed only after that, and the next work starts last.
void SFTPRemoteBrowserStore::settleTransfer(const TransferWork& work,
                                            const std::shared_ptr<SFTPTransferCancellation>& token,
                                            Result<TransferOutcome, SFTPError> result)
{
    std::optional<SFTPError> failure;
    std::optional<SFTPEditRevision> revision;
    std::optional<std::filesystem::path> temporaryURL;
    if (result) {
        TransferOutcome& outcome = result.value();
        // Written while the row is still open. Progress calls that arrive after the row is final
        // are ignored by updateTransfer and cannot turn it back.
        updateTransfer(work.id, outcome.completed, outcome.total, std::nullopt);
        // A copy finished after the user gave up on it is not handed to anyone.
        if (std::holds_alternative<TransferWork::Prepare>(work.operation) && token->isCancelled()) {
            failure = SFTPError(SFTPConnectionError::cancelled());
        }
        revision = std::move(outcome.revision);
        // The file is taken over even when the copy was cancelled, because finishPreparation needs
        // its path to delete it.
        temporaryURL = std::move(outcome.temporaryURL);
    } else {
        failure = std::move(result.error());
    }
    failure = finishPreparation(work, std::move(failure), revision, temporaryURL);

    // Read before the steps below, which may end the connection; the later tests compare the
    // generation afresh for the same reason.
    const bool current = work.generation == generation_;
    bool disconnectAfter = false;
    // Failed without having changed the destination: it may be asked for again.
    bool retryable = false;
    if (!failure) {
        finishTransfer(work.id, SFTPTransferState::completed());
    } else if (failure->is(SFTPConnectionError::Kind::cancelled)) {
        // A cancelled work is not kept for a retry, and the connection stays.
        finishTransfer(work.id, SFTPTransferState::cancelled());
    } else if (const auto* transfer = failure->as<SFTPTransferError>()) {
        // The refusal to overwrite came before anything was replaced, so the connection goes on.
        // Every other transfer error asks for the user's attention and gives up the connection.
        if (transfer->kind() == SFTPTransferError::Kind::unsafeOverwrite) {
            finishTransfer(work.id, SFTPTransferState::failed(failure->localizedDescription()));
            retryable = true;
        } else {
            finishTransfer(work.id, SFTPTransferState::needsAttention(failure->localizedDescription()));
            disconnectAfter = true;
            // Only its staging folder may be left, which the next connection removes.
            retryable = transfer->kind() == SFTPTransferError::Kind::cleanupRequired;
        }
    } else {
        finishTransfer(work.id, SFTPTransferState::failed(friendlyMessage(*failure)));
        // A refusal sent by the server, such as a denied permission, fails just this row, while a
        // lost or confused connection is closed after it.
        disconnectAfter = losesConnection(*failure);
        retryable = true;
    }
    if (retryable) keepForRetry(work);
    // Only the connection the work ran on may be given up; a newer one is not this failure's to end.
    if (disconnectAfter && current) loseConnection();

    completeEditing(work, failure, revision);
    for (TransferLane* lane : {&transferLane_, &checkLane_}) {
        // Lanes are matched by the work's identifier, so a lane that has meanwhile taken up other
        // work is not freed by a late result.
        if (lane->activeID != work.id) continue;
        lane->activeID.reset();
        lane->editWork.reset();
        lane->cancellation.reset();
    }
    // The completion runs after failure and cancellation as well, as long as the generation is
    // unchanged; it means the work is over, not that it succeeded.
    if (work.generation == generation_ && work.completion) work.completion();
    trimTransferHistory();
    startNextTransfer();
    // The listing is read again once nothing is active, so a batch of ten files leads to one
    // reload after the last and not to ten.
    if (work.generation == generation_ && !hasActiveTransfers()) reload();
}

// An empty argument leaves its field as it is. Final rows are not touched, and the signal is sent
// only when the row really differs from before.
void SFTPRemoteBrowserStore::updateTransfer(const UUID& id, std::optional<std::uint64_t> completed,
                                            std::optional<std::uint64_t> total, std::optional<SFTPTransferState> state)
{
    SFTPTransferItem* row = transferRow(id);
    if (row == nullptr || row->state.isFinal()) return;
    const SFTPTransferItem before = *row;
    if (completed) {
        row->completedBytes = *completed;
        row->timing.record(*completed, uptime_());
    }
    if (total) row->totalBytes = total;
    if (state) row->state = std::move(*state);
    if (*row != before) emit transfersChanged();
}

// Sets the closing state without asking whether the row is already final, but the end time is
// written only once, so a second call does not lengthen the run.
void SFTPRemoteBrowserStore::finishTransfer(const UUID& id, SFTPTransferState state)
{
    SFTPTransferItem* row = transferRow(id);
    if (row == nullptr) return;
    row->state = std::move(state);
    if (!row->timing.endUptime) {
        row->timing.endUptime = uptime_();
        row->timing.endedAt = date_();
    }
    // Reported bytes can stop short of the total, so a completed row is filled up: 90 of 100
    // becomes 100 of 100.
    if (row->state.kind() == SFTPTransferState::Kind::completed && row->totalBytes) {
        row->completedBytes = *row->totalBytes;
    }
    emit transfersChanged();
}

void SFTPRemoteBrowserStore::trimTransferHistory()
{
    std::vector<UUID> finished;
    for (const auto& item : transferItems_) {
        if (item.state.isFinal()) finished.push_back(item.id());
    }
    if (finished.size() <= maximumFinishedTransfers) return;
    // Rows are appended in queue order, so the front of this list holds the oldest. If the limit
    // were 100, 103 finished rows would shrink it to the first 3, which are then removed. The test
    // above keeps the subtraction from wrapping below zero.
    finished.resize(finished.size() - maximumFinishedTransfers);
    const std::set<UUID> oldest(finished.begin(), finished.end());
    std::erase_if(transferItems_, [&](const SFTPTransferItem& item) { return oldest.contains(item.id()); });
    forgetRemovedRows();
    emit transfersChanged();
}

// A running work is only asked to stop; its row turns to cancelling and settleTransfer closes it
// when the worker returns. A waiting work has no worker to report for it, so its preparation, edit
// and row are settled right here.
void SFTPRemoteBrowserStore::cancelTransfer(const UUID& id)
{
    SFTPTransferItem* row = transferRow(id);
    if (row == nullptr) return;
    for (TransferLane* lane : {&transferLane_, &checkLane_}) {
        if (lane->activeID != id) continue;
        if (lane->cancellation && lane->cancellation->cancel()) {
            row->state = SFTPTransferState::cancelling();
            emit transfersChanged();
        }
        return;
    }
    if (row->state.kind() != SFTPTransferState::Kind::waiting) return;
    const auto queued = std::find_if(pendingTransfers_.begin(), pendingTransfers_.end(),
                                     [&](const TransferWork& work) { return work.id == id; });
    if (queued != pendingTransfers_.end()) {
        // Copied because the two calls below can run completions that change the queue and leave
        // the iterator invalid. For the same reason the entry is afterwards erased by identifier.
        const TransferWork work = *queued;
        const SFTPError cancelled(SFTPConnectionError::cancelled());
        finishPreparation(work, cancelled, std::nullopt, std::nullopt);
        completeEditing(work, cancelled, std::nullopt);
    }
    std::erase_if(pendingTransfers_, [&](const TransferWork& work) { return work.id == id; });
    finishTransfer(id, SFTPTransferState::cancelled());
    trimTransferHistory();
}

void SFTPRemoteBrowserStore::cancelAllTransfers()
{
    // The open question goes first, so that a batch still waiting for an answer is not queued
    // after everything else was cancelled.
    setOverwrite(std::nullopt, std::nullopt);
    // The identifiers are gathered beforehand, since cancelTransfer trims the history and can
    // remove rows during the loop.
    std::vector<UUID> unfinished;
    for (const auto& item : transferItems_) {
        if (item.state.isActive()) unfinished.push_back(item.id());
    }
    for (const auto& id : unfinished) cancelTransfer(id);
}

void SFTPRemoteBrowserStore::clearCompletedTransfers()
{
    // The interrupted uploads are dismissed first, while interruptedUploads_ still holds their
    // folders; forgetRemovedRows drops the entries whose rows are gone.
    if (uploadStaging_) {
        for (const auto& [id, folder] : interruptedUploads_) uploadStaging_->dismiss(folder);
    }
    const auto removed = std::erase_if(transferItems_, [](const SFTPTransferItem& item) { return item.state.isFinal(); });
    forgetRemovedRows();
    if (removed > 0) emit transfersChanged();
}

void SFTPRemoteBrowserStore::updatePreparationPhase(const UUID& id, SFTPPreparationPhase phase)
{
    SFTPTransferItem* row = transferRow(id);
    if (row == nullptr || row->state.isFinal() || row->preparationPhase == phase) return;
    row->preparationPhase = phase;
    emit transfersChanged();
}

// MARK: Downloads, uploads and the overwrite question

void SFTPRemoteBrowserStore::setOverwrite(std::optional<PendingOverwriteOperation> operation,
                                          std::optional<SFTPOverwriteRequest> request)
{
    // The held batch is replaced even if the question stays equal, as the comparison below looks
    // at the question alone. An equal question sends no signal.
    pendingOverwriteOperation_ = std::move(operation);
    if (overwriteRequest_ == request) {
        updateDirectoryBookmarksAvailability();
        return;
    }
    overwriteRequest_ = std::move(request);
    emit overwriteRequestChanged();
}

// Accepts a drag from the remote pane. True means that the entries were found and passed on to the
// overload below, not that a file has arrived.
bool SFTPRemoteBrowserStore::download(const std::vector<SFTPRemoteDragPayload>& payloads,
                                      const std::filesystem::path& to, std::function<void()> completion)
{
    if (endingStatus_ || state_ != State::connected || payloads.empty()) return false;
    std::set<std::string> names;
    for (const auto& payload : payloads) {
        // A payload from an earlier connection or another folder is refused, because its names
        // would be looked up in a listing they were not taken from.
        if (payload.sessionID != generation_ || payload.sourceDirectory != currentPath_) return false;
        names.insert(payload.names.begin(), payload.names.end());
    }
    std::vector<SFTPDirectoryEntry> matched;
    for (const auto& entry : listing_.entries()) {
        if (names.contains(entry.name)) matched.push_back(entry);
    }
    // Every dragged name must still be listed. With "a" and "b" dragged and only "a" present, one
    // match against two names refuses the whole drag instead of downloading half of it.
    if (matched.empty() || matched.size() != names.size()) return false;
    download(matched, to, std::move(completion));
    return true;
}

void SFTPRemoteBrowserStore::download(const std::vector<SFTPDirectoryEntry>& entries, const std::filesystem::path& to,
                                      std::function<void()> completion)
{
    if (endingStatus_ || state_ != State::connected || entries.empty() || isFileOperationInProgress()
        || overwriteRequest_) {
        return;
    }
    // Fixed now, since the user may change folders before answering the overwrite question.
    const std::string remoteDirectory = currentPath_;
    std::vector<std::string> clashes;
    for (const auto& entry : entries) {
        const auto local = localPathFor(to, entry.name);
        if (local && SFTPLocalFiles::exists(*local)) clashes.push_back(entry.name);
    }
    if (clashes.empty()) {
        performDownload(entries, remoteDirectory, to, {}, completion);
        return;
    }
    std::sort(clashes.begin(), clashes.end(),
              [](const std::string& lhs, const std::string& rhs) { return localizedStandardCompare(lhs, rhs) < 0; });
    // The held batch records its generation, which confirmOverwrite compares before it queues
    // anything. The set copies the clashing names before the request below takes the vector
    // itself.
    PendingOverwriteOperation held{
        PendingOverwriteOperation::Download{entries, remoteDirectory, to, generation_, std::move(completion)},
        std::set<std::string>(clashes.begin(), clashes.end())};
    setOverwrite(std::move(held), SFTPOverwriteRequest(SFTPOverwriteRequest::Direction::download, std::move(clashes)));
}

bool SFTPRemoteBrowserStore::upload(const std::vector<SFTPLocalDragPayload>& payloads, const LocalFileBrowserStore& from)
{
    if (endingStatus_ || state_ != State::connected) return false;
    // The local pane turns the payloads into its own entries; if none comes back there is nothing
    // to upload and the drop is refused.
    const auto entries = from.entries(payloads);
    if (entries.empty()) return false;
    std::vector<std::filesystem::path> urls;
    for (const auto& entry : entries) urls.push_back(entry.url);
    upload(urls, currentPath_);
    return true;
}

void SFTPRemoteBrowserStore::upload(const std::vector<std::filesystem::path>& localURLs,
                                    const std::optional<std::string>& to)
{
    if (endingStatus_ || !client_ || state_ != State::connected || localURLs.empty() || isFileOperationInProgress()
        || overwriteRequest_) {
        return;
    }
    const std::string remoteDirectory = to.value_or(currentPath_);
    // Clashes are looked up in the current listing, which says nothing about another folder, so a
    // different destination is refused with a message.
    if (remoteDirectory != currentPath_) {
        setErrorMessage(std::string(uploadDirectoryMismatchMessage));
        return;
    }
    std::set<std::string> names;
    for (const auto& url : localURLs) names.insert(url.filename().string());
    std::vector<std::string> clashes;
    // The comparison uses the listing on display and asks the server nothing. A file that appeared
    // there since is not noticed here, and its upload is queued without permission to overwrite.
    for (const auto& entry : listing_.entries()) {
        if (names.contains(entry.name)) clashes.push_back(entry.name);
    }
    if (clashes.empty()) {
        performUpload(localURLs, remoteDirectory, {});
        return;
    }
    std::sort(clashes.begin(), clashes.end());
    PendingOverwriteOperation held{PendingOverwriteOperation::Upload{localURLs, remoteDirectory, generation_},
                                   std::set<std::string>(clashes.begin(), clashes.end())};
    setOverwrite(std::move(held), SFTPOverwriteRequest(SFTPOverwriteRequest::Direction::upload, std::move(clashes)));
}

void SFTPRemoteBrowserStore::confirmOverwrite()
{
    if (!pendingOverwriteOperation_) {
        setOverwrite(std::nullopt, std::nullopt);
        return;
    }
    // Moved out before the question is cleared, because clearing empties
    // pendingOverwriteOperation_. The question has to be gone before the batch is queued, as
    // startNextTransfer starts nothing while it stands.
    PendingOverwriteOperation held = std::move(*pendingOverwriteOperation_);
    setOverwrite(std::nullopt, std::nullopt);
    std::visit(Overloaded{
                   [&](const PendingOverwriteOperation::Download& batch) {
                       // An answer given after the connection has changed is dropped, since the
                       // entries and the remote folder belong to the old one.
                       if (batch.sessionID != generation_) return;
                       performDownload(batch.entries, batch.remoteDirectory, batch.localDirectory, held.names,
                                       batch.completion);
                   },
                   [&](const PendingOverwriteOperation::Upload& batch) {
                       if (batch.sessionID != generation_) return;
                       performUpload(batch.urls, batch.remoteDirectory, held.names);
                   },
               },
               held.batch);
    // Queued behind a listing that was running meanwhile, the batch starts when the listing ends.
    startNextTransfer();
}

void SFTPRemoteBrowserStore::cancelOverwrite()
{
    setOverwrite(std::nullopt, std::nullopt);
    // The question had held back the whole queue, including rows that have nothing to do with the
    // refused batch.
    startNextTransfer();
}

// A confirmed batch is queued whenever its connection still has its client, also while a listing runs; the
// start rule holds it back until then, and a disconnect cancels its rows where the user sees them.
void SFTPRemoteBrowserStore::performUpload(const std::vector<std::filesystem::path>& localURLs,
                                           const std::string& remoteDirectory,
                                           const std::set<std::string>& overwriteNames)
{
    if (endingStatus_ || !client_) return;
    for (const auto& url : localURLs) {
        const std::string name = url.filename().string();
        // Permission to overwrite is given name by name: after a question about "a.txt", a batch
        // of "a.txt" and "b.txt" may replace only the first. The total stays unknown until the
        // upload reports one.
        enqueueTransfer(SFTPTransferDirection::upload, name, url.string(), SFTPClient::appending(name, remoteDirectory),
                        std::nullopt, TransferWork::Upload{url, remoteDirectory, overwriteNames.contains(name)}, {});
    }
    startNextTransfer();
}

void SFTPRemoteBrowserStore::performDownload(const std::vector<SFTPDirectoryEntry>& entries,
                                             const std::string& remoteDirectory,
                                             const std::filesystem::path& localDirectory,
                                             const std::set<std::string>& overwriteNames,
                                             const std::function<void()>& completion)
{
    if (endingStatus_ || !client_) return;
    for (const auto& entry : entries) {
        // The size listed for a directory does not describe the files inside it, so its total is
        // left unknown.
        const std::optional<std::uint64_t> total = entry.isDirectory() ? std::nullopt : entry.attributes.size;
        // This path is what the row shows; the client receives the local folder and the entry
        // separately.
        std::string destination = localDirectory.string();
        if (destination.empty() || destination.back() != '/') destination += '/';
        destination += entry.name;
        // Each entry carries its own copy of the completion, so a batch of three calls it three
        // times, once as each row is settled on the same connection.
        enqueueTransfer(SFTPTransferDirection::download, entry.name, SFTPClient::appending(entry.name, remoteDirectory),
                        std::move(destination), total,
                        TransferWork::Download{entry, remoteDirectory, localDirectory, overwriteNames.contains(entry.name)},
                        completion);
    }
    startNextTransfer();
}

} // namespace Kelvary
