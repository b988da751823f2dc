/*
 * Drives a host, group and password pass from its start to the outcome the coordinator receives,
 * and keeps the state the interface shows. synchronize builds a Pass and awaits run, which has
 * prepare fill a Prepared and hands it to complete. A failure travels back as a value to
 * recordFailure, which turns it into a status and, for real errors, a stored outcome; without a
 * stored outcome the final status decides. Since stores and account can change during a wait, the
 * Pass helpers compare their live state with what the pass started from.
 */
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"

#include <QPointer>

#include <utility>

#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncPass.h"
#include "Kelvary/Services/Sync/Automatic/SyncRoundClock.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"

namespace Kelvary {

namespace {

using Event = SyncDiagnosticsJournal::Event;
using PassFailure = AutomaticMetadataSyncFailure;

bool clearsSuppression(AutomaticSyncTrigger trigger)
{
    return trigger == AutomaticSyncTrigger::localChange || trigger == AutomaticSyncTrigger::manual
        || trigger == AutomaticSyncTrigger::confirmedRecentOverwrite;
}

bool isTransientServiceFailure(const FirestoreMetadataBackendError& error)
{
    // The status is looked at only for a server failure: 429 or 503 counts as passing, while 403
    // does not and falls through to the later mappings in outcome.
    if (error.kind() != FirestoreMetadataBackendError::Kind::serverFailure) return false;
    return error.status() == 429 || error.status() >= 500;
}

bool isUnreadableReply(const FirestoreMetadataBackendError& error)
{
    using Kind = FirestoreMetadataBackendError::Kind;
    return error.kind() == Kind::invalidResponse || error.kind() == Kind::responseTooLarge
        || error.kind() == Kind::tooManyPages;
}

// The backend's error, also when the password step carries it on.
const FirestoreMetadataBackendError* backendError(const PassFailure& failure)
{
    // The result points into the failure itself, so it must not be kept longer than that value.
    // Null means that the pass ended for a reason other than the backend.
    if (const auto* direct = std::get_if<FirestoreMetadataBackendError>(&failure.value)) return direct;
    if (const auto* passwords = std::get_if<PasswordSyncFailure>(&failure.value)) {
        return passwords->as<FirestoreMetadataBackendError>();
    }
    return nullptr;
}

// Looks two levels deep: the failure must hold a host store error, and that error must in turn
// hold a write refusal; otherwise null.
const InventoryWriteRefusal* writeRefusal(const PassFailure& failure)
{
    const auto* hostStore = std::get_if<HostStoreError>(&failure.value);
    return hostStore != nullptr ? hostStore->as<InventoryWriteRefusal>() : nullptr;
}

// True only when the variant holds this very error type and an equal value; another type gives
// false instead of throwing.
template <typename Error>
bool holds(const PassFailure& failure, const Error& error)
{
    const auto* held = std::get_if<Error>(&failure.value);
    return held != nullptr && *held == error;
}

} // namespace

// Reads the live stores, not copies, so it notices what changed during a wait. The owner and
// project must be filled in before the first call, or the signed-in account would look like a
// different one. Each mismatch ends as a cancellation, which recordFailure shows as cancelled
// rather than failed.
AutomaticMetadataSyncStore::MaybeFailure AutomaticMetadataSyncStore::Pass::checkpoint() const
{
    if (round.cancellation.isCancelled()) return PassFailure{TaskCancelled{}};
    if (!settings.metadataSyncEnabled()) return PassFailure{TaskCancelled{}};
    const CloudAccountState& state = accountStore.state();
    if (!state.isSignedIn() || state.account.uid != owner) return PassFailure{TaskCancelled{}};
    const auto& configuration = accountStore.configuration();
    if (!configuration || configuration->firebaseProjectID != project) return PassFailure{TaskCancelled{}};
    return std::nullopt;
}

bool AutomaticMetadataSyncStore::Pass::localUnchanged() const
{
    // Compares counts, not contents: captured at 7 and now at 8 is a change, even if the inventory
    // reads the same again.
    return hostStore.inventoryChangeCount() == capturedChangeCount;
}

std::optional<std::string> AutomaticMetadataSyncStore::Pass::otherFirstUpload() const
{
    const FirestoreCollectionMirror* copy = backend.mirror;
    // No copy, a mark not yet known and no mark at all give the same answer as a complete upload,
    // so none does not prove that the vault is complete.
    if (copy == nullptr || !copy->knowsMark() || !copy->mark()) return std::nullopt;
    const std::optional<std::string>& device = copy->mark()->unfinishedFirstUpload;
    // The mark holds the identifier in lower case, so this computer's is lowered before comparing.
    // The baseline must already be loaded, since its device identifier tells this computer from
    // another.
    if (!device || *device == baseline.deviceID.lowercaseString()) return std::nullopt;
    return device;
}

void AutomaticMetadataSyncStore::Pass::noteHostsTaken() const
{
    // The check holds a QPointer because it may run after the host store is gone; it then answers
    // false instead of reading a destroyed object.
    round.noteLocalState("hosts", [store = QPointer<HostStore>(&hostStore), count = hostStore.inventoryChangeCount()] {
        return store && store->inventoryChangeCount() == count;
    });
}

// Copies the values in the map's key order, so the same merged groups give the same sequence
// whatever order they were merged in; hosts does likewise.
std::vector<HostGroup> AutomaticMetadataSyncStore::Prepared::groups() const
{
    std::vector<HostGroup> values;
    values.reserve(mergedGroups.size());
    for (const auto& [id, group] : mergedGroups) values.push_back(group);
    return values;
}

std::vector<HostProfile> AutomaticMetadataSyncStore::Prepared::hosts() const
{
    std::vector<HostProfile> values;
    values.reserve(mergedHosts.size());
    for (const auto& [id, host] : mergedHosts) values.push_back(host);
    return values;
}

AutomaticMetadataSyncStore::AutomaticMetadataSyncStore(UserDefaults& defaults, Dependencies dependencies,
                                                       QObject* parent)
    : QObject(parent), defaults_(defaults), dependencies_(std::move(dependencies))
{
}

AutomaticMetadataSyncStore::~AutomaticMetadataSyncStore() = default;

QString AutomaticMetadataSyncStore::lastSuccessKey(const std::string& ownerUID)
{
    // The account is part of the key through its digest, so each account keeps its own date and
    // the identifier itself is not written into the settings.
    return QString::fromStdString(lastSuccessKeyPrefix + MetadataSyncBaselineStore::ownerDigest(ownerUID));
}

void AutomaticMetadataSyncStore::updateAvailability(SyncSettingsStore& settings, const CloudAccountStore& accountStore)
{
    const SyncFeatureAvailability availability =
        accountStore.configuration() ? SyncFeatureAvailability::ready : SyncFeatureAvailability::notConfigured;
    const CloudAccountState& state = accountStore.state();
    // Must come before the switch is read below: it sets the account whose switch
    // metadataSyncEnabled then reports.
    settings.setContext(availability, state.isSignedIn() ? std::optional(state.account.uid) : std::nullopt);
    if (!settings.metadataSyncEnabled()) {
        setStatus(Status::disabled());
        setPendingConfirmation(std::nullopt);
    }
    // Read again: the settings' signals may have run code that changed the account.
    const CloudAccountState& current = accountStore.state();
    setLastSuccess(current.isSignedIn() ? defaults_.dateValue(lastSuccessKey(current.account.uid)) : std::nullopt);
}

void AutomaticMetadataSyncStore::declineRecentUpdate()
{
    // The identifier has to be taken before the next line clears the question. With no question
    // pending, an earlier declined identifier stays as it is.
    if (pendingConfirmation_) suppressedConfirmationID_ = pendingConfirmation_->id;
    setPendingConfirmation(std::nullopt);
    setStatus(Status::paused(declinedText));
}

void AutomaticMetadataSyncStore::acceptRecentUpdate()
{
    setPendingConfirmation(std::nullopt);
    suppressedConfirmationID_.reset();
}

// The first match wins, so the specific cases must stay ahead of the general mapping at the end.
// Missing prerequisites such as the master key, the sign-in or the baseline give waiting, passing
// service trouble gives retryable, and an unreadable reply or a refused write gives failed. A 503
// carried inside a password failure is thus retryable, just like a direct one.
SyncAttemptOutcome AutomaticMetadataSyncStore::outcome(const PassFailure& failure)
{
    if (isTaskCancellation(failure)) return SyncAttemptOutcome::cancelled();
    if (holds(failure, MetadataSyncPreviewError::missingMasterKey)) return SyncAttemptOutcome::waiting(vaultUnavailableText);
    if (const auto* cloud = std::get_if<CloudError>(&failure.value); cloud && cloud->is<CloudAccountStoreError>()) {
        return SyncAttemptOutcome::waiting(signInText);
    }
    if (holds(failure, AutomaticMetadataSyncError::missingBaseline)) {
        return SyncAttemptOutcome::waiting(localizedDescription(AutomaticMetadataSyncError::missingBaseline));
    }
    if (const auto* backend = backendError(failure); backend && isTransientServiceFailure(*backend)) {
        return SyncAttemptOutcome::retryable(serviceRetryText);
    }
    if (const auto* backend = backendError(failure); backend && isUnreadableReply(*backend)) {
        return SyncAttemptOutcome::failed(SyncAttemptOutcome::badReplyText);
    }
    // The host store keeps an inventory it must not write over; its own words say why.
    if (const auto* refusal = writeRefusal(failure)) return SyncAttemptOutcome::failed(refusal->description);
    return SyncAttemptOutcome::failure(failure);
}

QCoro::Task<SyncAttemptOutcome> AutomaticMetadataSyncStore::synchronize(SyncRoundContext round, HostStore& hostStore,
                                                                        SyncSettingsStore& settings,
                                                                        CloudAccountStore& accountStore,
                                                                        VaultSetupStore& vaultSetup)
{
    // Left over from the previous pass, it would otherwise be returned below as this pass's
    // result.
    failureOutcome_.reset();
    if (!settings.metadataSyncEnabled()) {
        setStatus(Status::disabled());
        co_return SyncAttemptOutcome::disabled();
    }
    if (clearsSuppression(round.trigger)) suppressedConfirmationID_.reset();

    // Read before the round is moved into the pass; from then on only pass.round may be used.
    const bool force = round.trigger == AutomaticSyncTrigger::confirmedRecentOverwrite;
    Pass pass(std::move(round), hostStore, settings, accountStore, vaultSetup, force);
    dependencies_.pass.resolvedJournal().record(SyncDiagnosticsJournal::Component::metadata, Event::started,
                                                pass.round.trigger, pass.round.id);

    // The store can be destroyed while the pass waits. After the wait no member may be touched
    // until this pointer has been checked.
    QPointer<AutomaticMetadataSyncStore> self(this);
    auto running = run(pass);
    const MaybeFailure failure = co_await running;
    if (!self) co_return SyncAttemptOutcome::cancelled();
    // Only a pass that completed leaves something settled.
    if (failure || status_.kind != Status::Kind::idle) {
        // Waiting for confirmation or pausing also counts as not completed, although neither is a
        // failure. Keeping the settled state then could let the next pass skip work that was never
        // done.
        settled_.reset();
        passwordsSettled_.reset();
    }
    if (failure) recordFailure(pass, *failure);
    // Takes precedence over the status, because recordFailure shows failed even for errors whose
    // outcome is waiting or retryable.
    if (failureOutcome_) co_return *failureOutcome_;

    switch (status_.kind) {
    case Status::Kind::idle: co_return SyncAttemptOutcome::completed();
    case Status::Kind::disabled: co_return SyncAttemptOutcome::disabled();
    case Status::Kind::cancelled: co_return SyncAttemptOutcome::cancelled();
    case Status::Kind::waitingForConfirmation:
    case Status::Kind::paused: co_return SyncAttemptOutcome::waiting(status_.message());
    case Status::Kind::failed:
    case Status::Kind::scheduled:
    // Reached, for example, when the inventory changed during the pass: recordFailure sets
    // scheduled and stores no outcome, so the round is told to try again.
    case Status::Kind::syncing: break;
    }
    co_return SyncAttemptOutcome::retryable(changedDuringSyncText);
}

QCoro::Task<AutomaticMetadataSyncStore::MaybeFailure> AutomaticMetadataSyncStore::run(Pass& pass)
{
    if (!pass.settings.metadataSyncEnabled()) {
        setStatus(Status::disabled());
        co_return std::nullopt;
    }
    setStatus(Status::syncing());

    QPointer<AutomaticMetadataSyncStore> self(this);
    // Lives in this coroutine's frame, as the pass lives in synchronize's, so both stages can work
    // on it by reference across their waits.
    std::optional<Prepared> prepared;
    auto preparing = prepare(pass, prepared);
    MaybeFailure failure = co_await preparing;
    if (!self) co_return PassFailure{TaskCancelled{}};
    // No failure and nothing prepared means the pass ended at the recent-change decision, which
    // has already set the status; there is nothing to upload or apply.
    if (failure || !prepared) co_return failure;

    auto completing = complete(pass, *prepared);
    co_return co_await completing;
}

void AutomaticMetadataSyncStore::recordFailure(const Pass& pass, const PassFailure& failure)
{
    if (isTaskCancellation(failure)) {
        setStatus(Status::cancelled());
        journal(pass, Event::cancelled);
        return;
    }
    // A local edit during the pass is not an error: nothing is journalled as failed and
    // failureOutcome_ stays empty, which leads synchronize to its retryable ending.
    if (holds(failure, AutomaticMetadataSyncError::localChangedDuringSync)) {
        setStatus(Status::scheduled());
        return;
    }
    const SyncAttemptOutcome result = outcome(failure);
    // Kept beside the status because Status::failed alone cannot tell synchronize whether to wait,
    // retry or give up.
    failureOutcome_ = result;
    setStatus(Status::failed(result.statusText()));
    journal(pass, Event::failed, syncErrorReport(failure));
}

// Stores the new value before the signal, so a slot that reads the store sees the new state, and
// stays silent when nothing changed. The three setters that follow keep the same order.
void AutomaticMetadataSyncStore::setStatus(Status status)
{
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

void AutomaticMetadataSyncStore::setLastSuccess(std::optional<Date> date)
{
    if (lastSuccessfulSyncAt_ == date) return;
    lastSuccessfulSyncAt_ = date;
    emit lastSuccessfulSyncAtChanged();
}

void AutomaticMetadataSyncStore::setPendingConfirmation(std::optional<PendingRecentSyncConfirmation> confirmation)
{
    if (pendingConfirmation_ == confirmation) return;
    pendingConfirmation_ = std::move(confirmation);
    emit pendingConfirmationChanged();
}

void AutomaticMetadataSyncStore::setApplyingRemoteChanges(bool applying)
{
    if (isApplyingRemoteChanges_ == applying) return;
    isApplyingRemoteChanges_ = applying;
    emit isApplyingRemoteChangesChanged();
}

void AutomaticMetadataSyncStore::journal(const Pass& pass, Event event, std::optional<SyncErrorReport> error)
{
    // The trigger is left out here; the shared round identifier ties this entry to the started
    // entry, which carries it.
    dependencies_.pass.resolvedJournal().record(SyncDiagnosticsJournal::Component::metadata, event, std::nullopt,
                                                pass.round.id, std::nullopt, error);
}

Date AutomaticMetadataSyncStore::trustedServerDate(const Pass& pass, const std::optional<Date>& serverDate) const
{
    // Judged against this computer's clock as every pass reads it, not the clock the records are dated by.
    return roundReferenceDate(pass.round, serverDate, dependencies_.pass.resolvedNow(),
                              dependencies_.pass.resolvedJournal(), SyncDiagnosticsJournal::Component::metadata)
        .date;
}

Date AutomaticMetadataSyncStore::now() const
{
    // An empty function counts as false, so without a given clock the system time is used.
    return dependencies_.clock ? dependencies_.clock() : Date::now();
}

} // namespace Kelvary
