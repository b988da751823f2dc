// Opening remote files as local copies and the remote side of external editing: a copy is prepared through
// the serial queue under a reservation of its path, and becomes an edit work or a preview file only while the
// connection it was asked for is still the current one; the edit store's save-back uploads and checks run as
// queue works and report back with the generation they were queued under.

#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"

#include <limits>
#include <system_error>
#include <utility>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserEditWorks.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Browser/SFTPFileOperationError.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

namespace Kelvary {

namespace {

// Each alternative of the failure variant is turned into an SFTPError by the constructor that
// takes it, so an alternative with no matching constructor stops the build here instead of being
// lost at run time.
SFTPError editFailure(const SFTPEditFailure& failure)
{
    return std::visit([](const auto& reason) { return SFTPError(reason); }, failure);
}

// Takes what follows the last slash: "/srv/a.txt" gives "a.txt", a path without a slash comes back
// whole, and "/srv/" gives an empty string. The result is used in the titles of queue rows.
std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The edit store holds its connections weakly and may still hold this one while the store is being torn
// down; once the store is gone it answers like a connection that has ended.
class BrowserEditConnection final : public SFTPEditConnection {
public:
    explicit BrowserEditConnection(SFTPRemoteBrowserStore& store) : store_(&store) {}

    // With the store gone the answer is a random identifier fixed when this object was made, so it
    // stays the same from call to call and does not match a generation the store has handed out.
    UUID editingGeneration() const override { return store_ ? store_->editingGeneration() : ended_; }
    std::optional<SFTPConnectionTarget> editingTarget() const override
    {
        return store_ ? store_->editingTarget() : std::nullopt;
    }
    void enqueueEdit(const UUID& work, const SFTPEditSnapshot& snapshot, const std::string& path,
                     const SFTPEditRevision& baseline) override
    {
        if (store_) store_->enqueueEdit(work, snapshot, path, baseline);
    }
    void enqueueEditCheck(const UUID& work, const std::string& path) override
    {
        if (store_) store_->enqueueEditCheck(work, path);
    }
    void cancelEditTransfers(const UUID& work) override
    {
        if (store_) store_->cancelEditTransfers(work);
    }

private:
    // A QPointer turns null when the store is destroyed, which is what every forwarding method
    // above tests. A plain pointer would dangle as soon as a holder of this connection outlived
    // the store.
    QPointer<SFTPRemoteBrowserStore> store_;
    UUID ended_ = UUID::random();
};

} // namespace

std::shared_ptr<SFTPEditConnection> SFTPRemoteBrowserStore::makeEditConnection(SFTPRemoteBrowserStore& store)
{
    return std::make_shared<BrowserEditConnection>(store);
}

std::shared_ptr<SFTPEditConnection> SFTPRemoteBrowserStore::editConnection() const
{
    return editConnection_;
}

// The single test of whether editing is possible now. It gives nothing without an edit store, a
// client and a connected host, and also after validateEditingInventory has cleared
// editingInventoryValid_, even though the connection itself may still be open.
std::optional<SFTPConnectionTarget> SFTPRemoteBrowserStore::editingTarget() const
{
    if (!editStore_ || !editingInventoryValid_ || !client_ || !connectedHost_) return std::nullopt;
    // A connection still being set up counts as well, so a copy can be asked for early; its work
    // then waits in the queue, because startNextTransfer starts nothing before the connected
    // state.
    if (state_ != State::connecting && state_ != State::connected) return std::nullopt;
    return SFTPConnectionTarget::make(*connectedHost_, connectedUsername_);
}

void SFTPRemoteBrowserStore::revealPreparation()
{
    // The token carries no meaning beyond being different from the last one, so asking twice for
    // the same preparation still counts as a change for whoever watches it.
    preparationRevealToken_ = UUID::random();
    emit preparationRevealTokenChanged();
}

// Looks for a reservation with both the same connection target and the same remote path. True
// tells prepareFile that the file is already on its way, so it returns without running its own
// completions; those of the earlier request report the outcome.
bool SFTPRemoteBrowserStore::revealPreparingCopy(const SFTPDirectoryEntry& entry)
{
    const auto target = editingTarget();
    if (!target) return false;
    const std::string path = SFTPClient::appending(entry.name, currentPath_);
    for (const auto& reservation : editStore_->preparing()) {
        if (reservation.target == *target && reservation.remotePath == path) {
            revealPreparation();
            return true;
        }
    }
    return false;
}

std::optional<SFTPEditWork> SFTPRemoteBrowserStore::existingEdit(const SFTPDirectoryEntry& entry) const
{
    const auto target = editingTarget();
    if (!target) return std::nullopt;
    return editStore_->existing(*target, SFTPClient::appending(entry.name, currentPath_));
}

// The completion that is passed decides the kind of copy: with editCompletion the file goes into a
// work folder and needs trust, without it a temporary copy is made for a preview. Refusals are
// reported before the method returns, while success or a later failure comes through
// finishPreparation once the queue has settled the work.
void SFTPRemoteBrowserStore::prepareFile(const SFTPDirectoryEntry& entry,
                                         std::function<void(Result<SFTPEditWork, SFTPError>)> editCompletion,
                                         std::function<void(Result<std::filesystem::path, SFTPError>)> previewCompletion)
{
    // It reads the two completions by reference, so it can only be used until they are moved into
    // the preparation further down; after that both are empty and a failure reported this way
    // would reach nobody.
    const auto failWith = [&](const SFTPError& error) {
        if (editCompletion) editCompletion(fail(error));
        if (previewCompletion) previewCompletion(fail(error));
    };
    // The name comes from the server and becomes a local file name: one that is not a single plain
    // component would put the copy outside its work's folder.
    if (auto name = LocalFileBrowserStore::validatedName(entry.name); !name || !SFTPClient::validatePathComponent(entry.name)) {
        // Two checks can refuse the name. If the local one did, its own error is passed on; if it
        // was content and the remote check refused, the name is reported as unsafe.
        failWith(SFTPError(name ? SFTPFileOperationError::unsafeName(entry.name) : name.error()));
        return;
    }
    const auto target = editingTarget();
    if (!target) {
        failWith(SFTPError(SFTPEditError::differentConnection));
        return;
    }
    // This stands before the busy test, so that asking again for a copy under way shows that copy
    // even while a file operation or an overwrite question would refuse a new one.
    if (revealPreparingCopy(entry)) return;
    if (endingStatus_ || isFileOperationInProgress() || overwriteRequest_) {
        failWith(SFTPError(SFTPEditError::operationInProgress));
        return;
    }
    // The mask keeps the file type bits of the mode, and only a regular file passes: 0100644 gives
    // 0100000, while a directory with 040755 gives 040000 and a symbolic link with 0120777 gives
    // 0120000. Without permissions the type is unknown, so the file is refused too.
    if (!entry.attributes.permissions || (*entry.attributes.permissions & 0170000) != 0100000) {
        failWith(SFTPError(SFTPEditError::unstableFile));
        return;
    }
    // A file that already has an edit work is handed back at once without a transfer. A preview
    // skips this and fetches its own copy.
    if (editCompletion) {
        if (auto work = existingEdit(entry)) {
            editCompletion(std::move(*work));
            return;
        }
    }
    const std::string path = SFTPClient::appending(entry.name, currentPath_);
    if (!SFTPExternalEditStore::validPath(path)) {
        failWith(SFTPError(SFTPEditError::unstableFile));
        return;
    }

    FilePreparation preparation;
    preparation.id = UUID::random();
    preparation.target = *target;
    preparation.entry = entry;
    // Directory and path are fixed now, because the user may move to another folder while the work
    // waits and currentPath_ would then name the wrong place.
    preparation.remoteDirectory = currentPath_;
    preparation.hostName = connectedHost_ ? hostDisplayName(*connectedHost_) : target->hostname;
    preparation.path = path;
    // Trust is obtained before the path is reserved, so a refusal here leaves no reservation
    // behind that would have to be released.
    if (editCompletion) {
        auto trust = editingTrust_(*target);
        if (!trust) {
            failWith(editFailure(trust.error()));
            return;
        }
        preparation.trust = std::move(trust.value());
    }
    // A refused reservation is treated like a copy already being prepared: the user is shown the
    // preparations and no completion runs.
    if (!editStore_->reserve(preparation.id, *target, path)) {
        revealPreparation();
        return;
    }
    std::optional<std::uint64_t> total = entry.attributes.size;
    if (editCompletion) {
        // Only an edit gets a local path, and runWorker relies on that: with a path it downloads
        // an editing copy, without one a temporary copy. The folder is derived from the
        // preparation's identifier, which createWork receives later as well.
        preparation.localURL = std::filesystem::path(editStore_->workFolder(preparation.id))
                             / std::string(SFTPExternalEditStore::contentFolderName) / entry.name;
        // Read twice: once to copy, once to verify.
        if (total) total = *total > std::numeric_limits<std::uint64_t>::max() / 2 ? std::nullopt
                                                                                 : std::optional(*total * 2);
    }
    preparation.editCompletion = std::move(editCompletion);
    preparation.previewCompletion = std::move(previewCompletion);
    const std::string destination = preparation.localURL ? preparation.localURL->string() : std::string("本機副本");
    // The identifier is copied out first, because the preparation is moved into the work by the
    // call below and is still needed for the map entry.
    const UUID preparationID = preparation.id;
    const UUID transfer = enqueueTransfer(SFTPTransferDirection::download, "開啟檔案 · " + entry.name, path,
                                          destination, total, TransferWork::Prepare{std::move(preparation)}, {});
    // Ties the queue row to its owner, here the preparation and for save-backs and checks the edit
    // work. cancelEditTransfers and validateEditingInventory find their rows through this map.
    editTransferIDs_[transfer] = preparationID;
    revealPreparation();
    startNextTransfer();
}

// Each way out of finishPreparation that belongs to a preparation ends here, after the completions
// have run. Leaving it out on some path would keep the remote path reserved and the file could not
// be opened again.
void SFTPRemoteBrowserStore::releasePreparation(const TransferWork& work, const FilePreparation& preparation)
{
    if (editStore_) editStore_->releaseReservations(preparation.id);
    editTransferIDs_.erase(work.id);
}

// Decides how a preparation really ended and returns the failure its row should show, or nothing
// for success. Other kinds of work get their failure back unchanged, which lets settleTransfer and
// cancelTransfer call it for everything.
std::optional<SFTPError> SFTPRemoteBrowserStore::finishPreparation(const TransferWork& work,
                                                                   std::optional<SFTPError> failure,
                                                                   const std::optional<SFTPEditRevision>& revision,
                                                                   const std::optional<std::filesystem::path>& temporaryURL)
{
    const auto* prepare = std::get_if<TransferWork::Prepare>(&work.operation);
    if (prepare == nullptr) return failure;
    // The completions may start another preparation; what this one needs is kept apart.
    const FilePreparation preparation = prepare->preparation;
    const bool current = work.generation == generation_;

    std::optional<SFTPError> effective = std::move(failure);
    // A copy that arrived intact is still given up when the connection has moved on, the host's
    // target has changed or an ending is running. The cancellation also replaces whatever failure
    // the worker had reported.
    if (!current || editingTarget() != preparation.target || endingStatus_) {
        effective = SFTPError(SFTPConnectionError::cancelled());
    }
    if (!effective) {
        // A revision comes with an editing copy, and trust and a local path were set for edits
        // only, so together they mark the edit branch; a preview falls to the branch with the
        // temporary file.
        if (revision && preparation.trust && preparation.localURL && editStore_) {
            if (!SFTPExternalEditStore::validPath(preparation.path)) {
                effective = SFTPError(SFTPFileOperationError::unsafeName(preparation.path));
            } else {
                // The work is created under the identifier that also named its folder. On success
                // the method returns before the clean-up below, which would otherwise delete the
                // copy just handed over.
                auto created = editStore_->createWork(preparation.id, preparation.target, preparation.hostName,
                                                      preparation.path, *preparation.trust, *revision, editConnection_);
                if (created) {
                    if (preparation.editCompletion) preparation.editCompletion(std::move(created.value()));
                    releasePreparation(work, preparation);
                    return std::nullopt;
                }
                // No return here: the failure runs on into the clean-up, so the folder of a work
                // that could not be created is removed.
                effective = editFailure(created.error());
            }
        } else if (temporaryURL) {
            if (preparation.previewCompletion) preparation.previewCompletion(*temporaryURL);
            releasePreparation(work, preparation);
            return std::nullopt;
        } else {
            effective = SFTPError(SFTPEditError::unstableFile);
        }
    }

    // Errors while deleting are dropped on purpose, since the caller is to learn why the
    // preparation failed and not how the clean-up went.
    std::error_code ignored;
    if (preparation.localURL && editStore_) {
        std::filesystem::remove_all(editStore_->workFolder(preparation.id), ignored);
    }
    // The whole parent folder goes, not just the file, so this depends on downloadTemporaryCopy
    // giving each copy a folder to itself.
    if (temporaryURL) std::filesystem::remove_all(temporaryURL->parent_path(), ignored);
    // Files are removed in any case, but the completions hear of the failure only while the work's
    // connection is the current one.
    if (current) {
        if (preparation.editCompletion) preparation.editCompletion(fail(*effective));
        if (preparation.previewCompletion) preparation.previewCompletion(fail(*effective));
    }
    releasePreparation(work, preparation);
    return effective;
}

// Hands the outcome of a save-back or a check to the edit store with the generation the work was
// queued under. It is called for every settled or cancelled work; for the other kinds it merely
// drops the map entry.
void SFTPRemoteBrowserStore::completeEditing(const TransferWork& work, const std::optional<SFTPError>& failure,
                                             const std::optional<SFTPEditRevision>& revision)
{
    editTransferIDs_.erase(work.id);
    if (!editStore_) return;
    if (const auto* edit = std::get_if<TransferWork::Edit>(&work.operation)) {
        editStore_->completed(edit->work,
                              failure ? SFTPExternalEditStore::UploadResult(fail(*failure))
                                      : SFTPExternalEditStore::UploadResult(),
                              work.generation);
    } else if (const auto* check = std::get_if<TransferWork::EditCheck>(&work.operation)) {
        // A revision wins over a failure, and a check that brings neither counts as a conflict, so
        // the edit store never takes a missing answer for an unchanged file.
        SFTPExternalEditStore::CheckResult result = revision ? SFTPExternalEditStore::CheckResult(*revision)
                                                  : failure  ? SFTPExternalEditStore::CheckResult(fail(*failure))
                                                             : SFTPExternalEditStore::CheckResult(
                                                                   fail(SFTPError(SFTPEditError::conflict)));
        editStore_->checked(check->work, result, work.generation);
    }
}

// The snapshot and the baseline travel inside the work, so the upload uses the state that was
// saved when it was queued. No completion is attached, because completeEditing reports the result.
void SFTPRemoteBrowserStore::enqueueEdit(const UUID& work, const SFTPEditSnapshot& snapshot, const std::string& path,
                                         const SFTPEditRevision& baseline)
{
    const UUID transfer = enqueueTransfer(SFTPTransferDirection::upload, "回存 · " + lastComponent(snapshot.url),
                                          snapshot.url, path, snapshot.size,
                                          TransferWork::Edit{work, snapshot, path, baseline}, {});
    editTransferIDs_[transfer] = work;
    startNextTransfer();
}

void SFTPRemoteBrowserStore::enqueueEditCheck(const UUID& work, const std::string& path)
{
    // The check is listed as a download with an empty destination and an unknown total: it reads
    // the remote file and stores nothing locally.
    const UUID transfer = enqueueTransfer(SFTPTransferDirection::download, "核對編輯檔案 · " + lastComponent(path),
                                          path, std::string(), std::nullopt, TransferWork::EditCheck{work, path}, {});
    editTransferIDs_[transfer] = work;
    startNextTransfer();
}

void SFTPRemoteBrowserStore::cancelEditTransfers(const UUID& work)
{
    // The rows are collected before cancelling, because cancelling a waiting one erases its entry
    // from editTransferIDs_ and would invalidate the loop over that map.
    std::vector<UUID> transfers;
    for (const auto& [transfer, owner] : editTransferIDs_) {
        if (owner == work) transfers.push_back(transfer);
    }
    for (const UUID& transfer : transfers) cancelTransfer(transfer);
}

// There is no completion to report to, so a missing target or refused trust is shown as the
// store's error message. Trust is asked for afresh for the present connection.
void SFTPRemoteBrowserStore::resumeEdit(const UUID& work)
{
    if (endingStatus_) return;
    const auto target = editingTarget();
    if (!target) {
        setErrorMessage(errorDescription(SFTPEditError::differentConnection));
        return;
    }
    auto trust = editingTrust_(*target);
    if (!trust) {
        setErrorMessage(description(trust.error()));
        return;
    }
    editStore_->resume(work, editConnection_, trust.value());
}

void SFTPRemoteBrowserStore::validateEditingInventory(const std::vector<HostProfile>& hosts)
{
    // Kept even without a connection, since requestSwitch compares against the latest list before
    // it connects.
    latestEditingInventory_ = hosts;
    if (!connectedHost_) return;
    const SFTPConnectionTarget current = SFTPConnectionTarget::make(*connectedHost_, connectedUsername_);
    for (const auto& host : hosts) {
        if (host.id != connectedHost_->id) continue;
        // Both targets are built with the connection's user name, so a difference can only come
        // from the host profile. The first profile with the connected identifier decides: if it
        // differs, or none is found, editing on this connection stops.
        if (SFTPConnectionTarget::make(host, connectedUsername_) == current) return;
        break;
    }
    // Cleared before the cancellations below, so that editingTarget already gives nothing and a
    // preparation that finishes meanwhile ends as cancelled.
    editingInventoryValid_ = false;
    updateDirectoryBookmarksAvailability();
    dropEnding();
    editWorks_->pause(*this);
    std::vector<UUID> transfers;
    // Only rows tied to editing are cancelled; plain uploads and downloads stay in the queue.
    for (const auto& [transfer, owner] : editTransferIDs_) transfers.push_back(transfer);
    for (const UUID& transfer : transfers) cancelTransfer(transfer);
    // The abandoned ending held the queue back.
    startNextTransfer();
}

} // namespace Kelvary
