// Ending a connection without losing edits: the edit copies bound to it are checked, running SFTP work is
// never cut off silently, what is safe is cleaned, the rest waits for the user; only then does the store
// disconnect and run what was to follow. A check or clean-up that returns for an abandoned ending or an older
// connection epoch publishes nothing.

#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"

#include <utility>

#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

namespace Kelvary {

// An equal status sends no signal, so progress that repeats the same file name does not wake the
// listeners.
void SFTPRemoteBrowserStore::setEndingStatus(std::optional<EndingStatus> status)
{
    if (endingStatus_ == status) return;
    endingStatus_ = std::move(status);
    emit endingStatusChanged();
}

// Abandons the ending without running what was to follow it. Unlike cancelEnding it neither tells
// the edit store nor restarts the queue, so a caller that needs this has to do it, as
// validateEditingInventory does for the queue.
void SFTPRemoteBrowserStore::dropEnding()
{
    if (endingCancellation_) endingCancellation_->cancel();
    endingContext_.reset();
    endingCancellation_.reset();
    afterEnding_ = nullptr;
    setEndingStatus(std::nullopt);
}

// Both parts are needed: the identifier tells a new ending from an abandoned one, and the
// generation rules out a connection that was replaced meanwhile.
bool SFTPRemoteBrowserStore::isCurrentEnding(const SFTPExternalEditStore::Ending& ending) const
{
    return endingContext_ && endingContext_->id == ending.id && generation_ == ending.generation;
}

// One ending runs at a time. A request made while a status is set is ignored together with its
// completion.
void SFTPRemoteBrowserStore::requestEnd(std::function<void()> completion)
{
    if (endingStatus_) return;
    SFTPExternalEditStore::Ending ending;
    if (editStore_) {
        ending = editStore_->beginEnding(editConnection_);
    } else {
        ending.id = UUID::random();
        ending.generation = generation_;
        ending.target = editingTarget();
    }
    // Context, token and completion are in place before the status is published, so a listener of
    // that signal finds a complete ending.
    endingContext_ = ending;
    endingCancellation_ = std::make_shared<SFTPTransferCancellation>();
    afterEnding_ = std::move(completion);
    setEndingStatus(EndingStatus{std::string(), {}, true});
    runEnding(QPointer<SFTPRemoteBrowserStore>(this), std::move(ending), endingCancellation_);
}

// The parameters are taken by value because the coroutine outlives the call that started it. After
// each wait the store pointer and the ending are tested again before anything is touched.
QCoro::Task<> SFTPRemoteBrowserStore::runEnding(QPointer<SFTPRemoteBrowserStore> store,
                                                SFTPExternalEditStore::Ending ending,
                                                std::shared_ptr<SFTPTransferCancellation> cancellation)
{
    std::vector<SFTPExternalEditStore::EndIssue> issues;
    if (QPointer<SFTPExternalEditStore> edits = store->editStore_) {
        std::function<void(const std::string&)> progress = [store](const std::string& name) {
            if (store && store->endingStatus_) {
                EndingStatus status = *store->endingStatus_;
                status.fileName = name;
                store->setEndingStatus(std::move(status));
            }
        };
        std::shared_ptr<SFTPEditConnection> connection = store->editConnection_;
        // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
        auto inspection = edits->inspectEnding(ending, connection, cancellation, progress);
        issues = co_await inspection;
    }
    if (!store || !store->isCurrentEnding(ending)) co_return;
    if (store->hasActiveTransfers() || store->isFileOperationInProgress() || store->overwriteRequest_
        || store->state_ == State::connecting) {
        // Running work is reported as one more issue under a fresh identifier that belongs to no
        // edit work, so the user decides whether it may be cut off.
        issues.push_back({UUID::random(), busyIssueName, busyIssueReason});
    }
    if (issues.empty()) {
        auto finishing = finishEnding(store, std::move(ending), false, {}, std::move(cancellation));
        co_await finishing;
        co_return;
    }
    // With checking off, the ending rests here until the user calls preserveAndEnd or
    // cancelEnding; the context and the token are kept for that.
    store->setEndingStatus(EndingStatus{std::string(), std::move(issues), false});
}

// With preserve off, a problem in the clean-up stops the ending and is shown. With preserve on,
// the ending goes through and the problem is mentioned afterwards.
QCoro::Task<> SFTPRemoteBrowserStore::finishEnding(QPointer<SFTPRemoteBrowserStore> store,
                                                   SFTPExternalEditStore::Ending ending, bool preserve,
                                                   std::set<UUID> excluded,
                                                   std::shared_ptr<SFTPTransferCancellation> cancellation)
{
    std::vector<SFTPExternalEditStore::EndIssue> issues;
    if (store->cleanEnding_) {
        std::function<void(const std::string&)> progress = [store](const std::string& name) {
            if (store && store->endingStatus_) {
                EndingStatus status = *store->endingStatus_;
                status.fileName = name;
                store->setEndingStatus(std::move(status));
            }
        };
        // The cleaner and the connection are copied into the coroutine, so they last through the
        // wait even if the store is destroyed meanwhile.
        const EndingCleaner cleaner = store->cleanEnding_;
        std::shared_ptr<SFTPEditConnection> connection = store->editConnection_;
        auto cleaning = cleaner(ending, connection, std::move(excluded), cancellation, progress);
        issues = co_await cleaning;
    }
    if (!store || !store->isCurrentEnding(ending)) co_return;

    if (!issues.empty() && !preserve) {
        store->setEndingStatus(EndingStatus{std::string(), std::move(issues), false});
        co_return;
    }
    QPointer<SFTPExternalEditStore> edits = store->editStore_;
    // This refusal stops the ending even when the user chose to preserve. The context stays, so
    // the choice can be made again.
    if (edits && !edits->preserveEnding(ending, *store->editConnection_)) {
        store->setEndingStatus(EndingStatus{std::string(), {{UUID::random(), recordIssueName, recordIssueReason}}, false});
        co_return;
    }
    // The completion is taken out and all ending state cleared before disconnecting, because what
    // follows may ask for another ending, which requestEnd ignores while a status is set.
    std::function<void()> after = std::move(store->afterEnding_);
    store->afterEnding_ = nullptr;
    store->endingContext_.reset();
    store->endingCancellation_.reset();
    store->setEndingStatus(std::nullopt);
    store->disconnect();
    // What follows may close the pane and the store with it.
    if (after) after();
    // Goes through the separately held edit store pointer, as the browser store may no longer
    // exist at this point.
    if (!issues.empty() && edits) edits->setErrorMessage(cleanupUnfinishedMessage);
}

void SFTPRemoteBrowserStore::preserveAndEnd()
{
    // Works only while issues are on show; setting checking below makes a second call return here.
    if (!endingContext_ || !endingCancellation_ || !endingStatus_ || endingStatus_->checking) return;
    std::set<UUID> excluded;
    // The issues the user has seen are passed on as excluded, which the cleaner receives along
    // with the ending.
    for (const auto& issue : endingStatus_->issues) excluded.insert(issue.id);
    EndingStatus status = *endingStatus_;
    status.checking = true;
    setEndingStatus(std::move(status));
    finishEnding(QPointer<SFTPRemoteBrowserStore>(this), *endingContext_, true, std::move(excluded),
                 endingCancellation_);
}

void SFTPRemoteBrowserStore::cancelEnding()
{
    if (endingCancellation_) endingCancellation_->cancel();
    // The edit store is told while the context still exists; afterwards the queue that the status
    // had held back is started again.
    if (endingContext_ && editStore_) editStore_->cancelEnding(*endingContext_, *editConnection_);
    endingContext_.reset();
    endingCancellation_.reset();
    afterEnding_ = nullptr;
    setEndingStatus(std::nullopt);
    startNextTransfer();
}

void SFTPRemoteBrowserStore::requestSwitch(const HostProfile& host, const std::string& username)
{
    // The target is fixed when the switch is asked for. Ending can take long, and if no listed
    // host still gives that target afterwards, the switch stops with a message instead of
    // connecting with an outdated profile.
    const SFTPConnectionTarget target = SFTPConnectionTarget::make(host, username);
    QPointer<SFTPRemoteBrowserStore> guard(this);
    requestEnd([guard, host, username, target] {
        if (!guard) return;
        // No host list has arrived yet, so there is nothing to compare with and the given profile
        // is used.
        if (!guard->latestEditingInventory_) {
            guard->connect(host, username);
            return;
        }
        for (const auto& listed : *guard->latestEditingInventory_) {
            if (SFTPConnectionTarget::make(listed, username) == target) {
                guard->connect(host, username);
                return;
            }
        }
        guard->setErrorMessage(std::string(hostChangedMessage));
    });
}

} // namespace Kelvary
