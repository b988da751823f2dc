/*
 * Runs one connection-log pass as a coroutine in two layers. `synchronize` is the outer one: it
 * settles whether a pass may run, awaits `run`, and turns the error that comes back into a status,
 * a journal entry and an outcome. `run` does the work in a fixed order: key, token, listing,
 * merge, uploads, deletions, log file, date of success. A `Pass` carries the stores and the
 * starting account and project between the steps, and its checkpoint is asked again around the
 * waits. `accept` and `seal` are the two directions between a sealed cloud record and a log
 * record.
 */
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"

#include <QPointer>

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/Automatic/SyncRoundClock.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"

namespace Kelvary {

namespace {

using Event = SyncDiagnosticsJournal::Event;
using Error = AutomaticConnectionAuditSyncError;
using MaybeError = std::optional<Error>;

// Creates and deletions go a commit's worth at a time, each after a checkpoint.
constexpr std::size_t batchSize = FirestoreBatchCommit::maximumWrites;

// Rewraps whichever error type the failure holds in the pass's own variant. This compiles only
// while every alternative of the failure can also be held by
// `AutomaticConnectionAuditSyncError::Value`, so a new backend error type needs a place there
// first.
Error fromBackend(const FirestoreConnectionAuditFailure& failure)
{
    return std::visit([](const auto& held) { return Error{held}; }, failure);
}

// Decides which server replies `outcome` reports as retryable: a 429 or a 503 gives true, a 404
// false. The kind is tested first, so the status is read for a server failure alone.
bool isTransientServiceFailure(const FirestoreConnectionAuditBackendError& error)
{
    if (error.kind() != FirestoreConnectionAuditBackendError::Kind::serverFailure) return false;
    return error.status() == 429 || error.status() >= 500;
}

// Replies that arrived but can't be used. `outcome` gives these the bad-reply text as a plain
// failure, not as retryable.
bool isUnreadableReply(const FirestoreConnectionAuditBackendError& error)
{
    using Kind = FirestoreConnectionAuditBackendError::Kind;
    return error.kind() == Kind::invalidResponse || error.kind() == Kind::responseTooLarge
        || error.kind() == Kind::tooManyPages;
}

// Only the owner, the record's id and the key version vary; the rest is the same for every record
// on every computer. `accept` compares the type, revision, date, device and deleted flag with
// these same values, so a change to one of them here alone would make each newly uploaded record
// be refused when it is next listed.
VaultRecordContext sealingContext(const std::string& owner, const UUID& recordID, std::uint32_t keyVersion)
{
    return VaultRecordContext{
        .ownerUID = owner,
        .recordID = recordID,
        .recordType = SyncRecordType::connectionAudit,
        .keyVersion = keyVersion,
        .formatVersion = 1,
        .revision = 1,
        .modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt(),
        .modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID(),
        .deleted = false,
    };
}

// A listed record as this computer takes it in, or why it cannot.
Result<ConnectionAuditRecord, Error> accept(const EncryptedSyncRecord& record, const std::string& owner,
                                            const VaultMasterKey& key);

// `accept`, once per record for the process: a record is never rewritten, so the same sealed bytes open to the
// same record again.
Result<ConnectionAuditRecord, Error> acceptOnce(const EncryptedSyncRecord& record, const std::string& owner,
                                                const VaultMasterKey& key)
{
    // Without a digest the memo is passed over both ways and the record is simply opened again.
    auto digest = MetadataSyncCodec::encryptedRecordDigest(record);
    if (digest) {
        // The memo is asked with the owner and the key as well as the digest, so a record opened
        // for one account or key isn't looked up for another.
        if (std::optional<ConnectionAuditRecord> known = OpenedRecordMemo::auditRecord(owner, key, *digest)) return std::move(*known);
    }
    auto accepted = accept(record, owner, key);
    // Only successes are remembered. A refused record goes through `accept` again in each pass
    // that lists it, and is journalled again by `run`.
    if (accepted && digest) OpenedRecordMemo::rememberAuditRecord(owner, key, *digest, *accepted);
    return accepted;
}

// Works from the outside in: the envelope's fixed fields, the decryption, the JSON, the id and
// last the codec's rules. The first mismatch ends it, so a record with a wrong envelope costs no
// decryption.
Result<ConnectionAuditRecord, Error> accept(const EncryptedSyncRecord& record, const std::string& owner,
                                            const VaultMasterKey& key)
{
    const Error invalidPayload{ConnectionAuditSyncCodecError::invalidPayload};
    if (record.recordType != SyncRecordType::connectionAudit || record.revision != 1) return fail(invalidPayload);
    if (record.modifiedAt != ConnectionAuditSyncCodec::fixedModifiedAt()
        || record.modifiedByDeviceID != ConnectionAuditSyncCodec::fixedDeviceID() || record.deleted) {
        return fail(invalidPayload);
    }
    auto plaintext = VaultRecordCrypto::decrypt(record, owner, key);
    if (!plaintext) return fail(Error{plaintext.error()});
    const std::optional<nlohmann::json> parsed = Json::parse(plaintext->view());
    if (!parsed) return fail(invalidPayload);
    auto decoded = decodeConnectionAuditRecord(*parsed);
    // The id inside the payload must be the one the record is listed under. `run` goes on with the
    // decoded id alone, both to know what the cloud already has and to name what it deletes, so a
    // differing id would point at another record.
    if (!decoded || decoded->id != record.id) return fail(invalidPayload);
    if (auto valid = ConnectionAuditSyncCodec::validate(*decoded); !valid) return fail(Error{valid.error()});
    return std::move(*decoded);
}

// The counterpart of `accept`. It applies the same `validate` before anything is encrypted, so a
// record that breaks the rules is stopped here and not uploaded for other computers to refuse.
Result<EncryptedSyncRecord, Error> seal(const ConnectionAuditRecord& record, const std::string& owner,
                                        const VaultMasterKey& key)
{
    if (auto valid = ConnectionAuditSyncCodec::validate(record); !valid) return fail(Error{valid.error()});
    const std::optional<std::string> json = encodedConnectionAuditRecord(record);
    if (!json) return fail(Error{ConnectionAuditSyncCodecError::invalidRecord});
    auto sealed = VaultRecordCrypto::encrypt(byteView(*json), sealingContext(owner, record.id, key.version()), key);
    if (!sealed) return fail(Error{sealed.error()});
    return std::move(*sealed);
}

} // namespace

// What one pass keeps across its waits. It lives in the frame of `synchronize`, which awaits `run`
// to its end, so `run` can take it by reference.
struct AutomaticConnectionAuditSyncStore::Pass {
    SyncRoundContext round;
    ConnectionAuditStore& auditStore;
    SyncSettingsStore& settings;
    CloudAccountStore& accountStore;
    VaultSetupStore& vaultSetup;
    // The owner and project are filled in by `run` before its first checkpoint, which compares the
    // current ones with them.
    std::string owner;
    std::string project;

    // Still the round, the switch, the account and the project the pass started with.
    MaybeError checkpoint() const
    {
        // Each mismatch gives the same `TaskCancelled`, so turning the switch off or changing the
        // account in the middle of a pass ends it as cancelled and not as failed.
        if (round.cancellation.isCancelled()) return Error{TaskCancelled{}};
        if (!settings.metadataSyncEnabled()) return Error{TaskCancelled{}};
        const CloudAccountState& state = accountStore.state();
        if (!state.isSignedIn() || state.account.uid != owner) return Error{TaskCancelled{}};
        const auto& configuration = accountStore.configuration();
        if (!configuration || configuration->firebaseProjectID != project) return Error{TaskCancelled{}};
        return std::nullopt;
    }
};

AutomaticConnectionAuditSyncStore::AutomaticConnectionAuditSyncStore(UserDefaults& defaults,
                                                                     Dependencies dependencies, QObject* parent)
    : QObject(parent), defaults_(defaults), dependencies_(dependencies)
{
}

QString AutomaticConnectionAuditSyncStore::lastSuccessKey(const std::string& ownerUID)
{
    return QString::fromStdString(lastSuccessKeyPrefix + MetadataSyncBaselineStore::ownerDigest(ownerUID));
}

// Reads the date afresh under the current account's key, so changing accounts changes the date
// shown. With the switch on the status is left alone: an earlier `disabled` stays until
// `synchronize` sets another.
void AutomaticConnectionAuditSyncStore::updateAvailability(const SyncSettingsStore& settings,
                                                           const CloudAccountStore& accountStore)
{
    const CloudAccountState& state = accountStore.state();
    setLastSuccess(state.isSignedIn() ? defaults_.dateValue(lastSuccessKey(state.account.uid)) : std::nullopt);
    if (!settings.metadataSyncEnabled()) setStatus({Status::Kind::disabled, {}});
}

// Goes straight to `accept` and past the memo, so each call really opens the record.
Result<ConnectionAuditRecord, Error> AutomaticConnectionAuditSyncStore::acceptListedRecord(
    const EncryptedSyncRecord& record, const std::string& owner, const VaultMasterKey& key)
{
    return accept(record, owner, key);
}

// Sorts errors from the most specific to the general. Cancellation comes first; a missing key or
// sign-in is something to wait for; a 429 or 5xx is retried; an unreadable reply fails with its
// own text. Whatever is left, such as a 404 from the server, takes the general `failure`
// conversion.
SyncAttemptOutcome AutomaticConnectionAuditSyncStore::outcome(const Error& error)
{
    if (isTaskCancellation(error)) return SyncAttemptOutcome::cancelled();
    if (const auto* preview = std::get_if<MetadataSyncPreviewError>(&error.value);
        preview && *preview == MetadataSyncPreviewError::missingMasterKey) {
        return SyncAttemptOutcome::waiting(vaultUnavailableText);
    }
    // `CloudError` wraps several causes, so holding one isn't enough: only the account store's own
    // error means waiting for sign-in.
    if (const auto* cloud = std::get_if<CloudError>(&error.value); cloud && cloud->is<CloudAccountStoreError>()) {
        return SyncAttemptOutcome::waiting(signInText);
    }
    if (const auto* backend = std::get_if<FirestoreConnectionAuditBackendError>(&error.value);
        backend && isTransientServiceFailure(*backend)) {
        return SyncAttemptOutcome::retryable(serviceRetryText);
    }
    if (const auto* backend = std::get_if<FirestoreConnectionAuditBackendError>(&error.value);
        backend && isUnreadableReply(*backend)) {
        return SyncAttemptOutcome::failed(SyncAttemptOutcome::badReplyText);
    }
    return SyncAttemptOutcome::failure(error);
}

QCoro::Task<SyncAttemptOutcome> AutomaticConnectionAuditSyncStore::synchronize(SyncRoundContext round,
                                                                               ConnectionAuditStore& auditStore,
                                                                               SyncSettingsStore& settings,
                                                                               CloudAccountStore& accountStore,
                                                                               VaultSetupStore& vaultSetup)
{
    // Stands before the switch is checked, so this maintenance runs with sync turned off too.
    auditStore.performRetentionMaintenance(std::nullopt, false);
    if (!settings.metadataSyncEnabled()) {
        setStatus({Status::Kind::disabled, {}});
        co_return SyncAttemptOutcome::disabled();
    }

    Pass pass{std::move(round), auditStore, settings, accountStore, vaultSetup, {}, {}};
    dependencies_.resolvedJournal().record(SyncDiagnosticsJournal::Component::logs, Event::started, pass.round.trigger,
                                  pass.round.id);
    // Nothing merged could be kept, and nothing of the newer file is ours to upload.
    if (auditStore.newerSchemaVersion()) {
        journal(pass, Event::blocked);
        setStatus({Status::Kind::failed, newerLogFileText});
        co_return SyncAttemptOutcome::disabled();
    }
    setStatus({Status::Kind::syncing, {}});

    // The store may be destroyed while the coroutine waits. The guarded pointer is tested before
    // any member is touched again; when it is null, the pass ends as cancelled with no status or
    // journal entry.
    QPointer<AutomaticConnectionAuditSyncStore> self(this);
    auto running = run(pass);
    const MaybeError error = co_await running;
    if (!self) co_return SyncAttemptOutcome::cancelled();
    // Nothing is set here on success, because `run` has already set the idle status and journalled
    // the completion.
    if (!error) co_return SyncAttemptOutcome::completed();

    const SyncAttemptOutcome result = outcome(*error);
    if (isTaskCancellation(*error)) {
        setStatus({Status::Kind::cancelled, {}});
        journal(pass, Event::cancelled);
    } else {
        setStatus({Status::Kind::failed, result.statusText()});
        journal(pass, Event::failed, std::nullopt, syncErrorReport(*error));
    }
    co_return result;
}

// Gives nothing when the pass completes, else the first error that ended it. After a wait the
// order matters: first `self`, since journalling and the dependencies are members of the store,
// then the result, then the checkpoint before the next step acts for the account.
QCoro::Task<MaybeError> AutomaticConnectionAuditSyncStore::run(Pass& pass)
{
    QPointer<AutomaticConnectionAuditSyncStore> self(this);
    const Error gone{TaskCancelled{}};
    if (pass.round.cancellation.isCancelled()) co_return Error{TaskCancelled{}};

    const CloudAccountState& account = pass.accountStore.state();
    if (!account.isSignedIn()) {
        journal(pass, Event::accountUnavailable);
        co_return Error{CloudError{CloudAccountStoreError{}}};
    }
    pass.owner = account.account.uid;
    if (!pass.vaultSetup.isReadyForSync()) {
        journal(pass, Event::vaultUnavailable);
        co_return Error{MetadataSyncPreviewError::missingMasterKey};
    }
    const auto& configuration = pass.accountStore.configuration();
    if (!configuration) {
        co_return Error{CloudConfigurationError::of(CloudConfigurationError::Kind::invalidProjectID)};
    }
    // The project and the API root are copied before the first wait. `configuration` is a
    // reference into the account store, whose contents may change while the pass is suspended.
    pass.project = configuration->firebaseProjectID;
    const QUrl apiRoot = configuration->endpoints.firestoreAPIRoot;

    auto loading = dependencies_.loadMasterKey(pass.owner);
    const auto loaded = co_await loading;
    if (!self) co_return gone;
    // Two different absences: a load that failed passes on its own error, while one that succeeded
    // without finding a key becomes `missingMasterKey`, which `outcome` reports as waiting.
    if (!*loaded) co_return Error{loaded->error()};
    if (!(*loaded)->has_value()) {
        journal(pass, Event::keyUnavailable);
        co_return Error{MetadataSyncPreviewError::missingMasterKey};
    }
    const VaultMasterKey key = std::move(***loaded);
    if (auto changed = pass.checkpoint()) co_return changed;

    // This one token serves the listing and every create and delete batch of the pass.
    auto tokenTask = pass.accountStore.validIDToken();
    auto token = co_await tokenTask;
    if (!self) co_return gone;
    if (!token) co_return Error{token.error()};
    if (auto changed = pass.checkpoint()) co_return changed;

    FirestoreConnectionAuditBackend backend{pass.project, &dependencies_.resolvedSession(), apiRoot};
    backend.mirror = dependencies_.cloudCopy(pass.project, pass.owner, "connectionLogs");
    DailyListingHold dailyHold;
    dailyHold.hold(backend.mirror, pass.round.recentlyChecked);
    journal(pass, Event::downloading);
    auto listing = backend.fetchSnapshot(pass.owner, *token, pass.round.cancellation);
    auto snapshot = co_await listing;
    if (!self) co_return gone;
    // Stands before the error check, so the readings of a failed listing are journalled as well.
    dependencies_.journalReadings(backend.mirror, SyncDiagnosticsJournal::Component::logs, pass.round);
    if (!snapshot) co_return fromBackend(snapshot.error());
    if (auto changed = pass.checkpoint()) co_return changed;
    journal(pass, Event::downloaded, static_cast<std::int64_t>(snapshot->records.size()));

    // Expiry goes by the cloud's clock, unless the reply gave none or one that cannot be right.
    const Date serverDate = roundReferenceDate(pass.round, snapshot->serverDate, dependencies_.resolvedNow(),
                                               dependencies_.resolvedJournal(),
                                               SyncDiagnosticsJournal::Component::logs)
                                .date;
    // With a server date of 31 March 12:00 and 30 days of retention, the cutoff is 1 March 12:00.
    // The comparison below is strict, so a record dated exactly at the cutoff is still merged, and
    // one dated a second earlier is deleted from the cloud.
    const Date cutoff = serverDate.addingSeconds(-ConnectionAuditStore::retentionPeriod);

    std::vector<ConnectionAuditRecord> merging;
    std::vector<UUID> expired;
    for (const EncryptedSyncRecord& listed : snapshot->records) {
        auto accepted = acceptOnce(listed, pass.owner, key);
        if (!accepted) {
            // Left in the cloud as it is: neither merged nor deleted, so that it blocks no later pass.
            journal(pass, Event::failed, std::nullopt, syncErrorReport(accepted.error()));
            continue;
        }
        if (accepted->retentionDate() < cutoff) {
            expired.push_back(accepted->id);
        } else {
            merging.push_back(std::move(*accepted));
        }
    }

    journal(pass, Event::merging, static_cast<std::int64_t>(merging.size()));
    // Has to be read before the merge: the comparison near the end takes any difference to mean
    // that the log file needs writing.
    const std::uint64_t savesBefore = pass.auditStore.queuedSaves();
    pass.auditStore.mergeFinalizedFromSync(merging, serverDate);
    std::unordered_set<UUID> inCloud;
    // Holds only the ids that were accepted and unexpired. A local record whose cloud copy was
    // refused is therefore missing here and is offered for creation again, where an existing
    // document counts as done and stays as it was.
    for (const ConnectionAuditRecord& record : merging) inCloud.insert(record.id);

    // What this pass uploads is the log as it stands now; the merge above raised no revision of its own.
    pass.round.noteLocalState("logs", [audit = QPointer<ConnectionAuditStore>(&pass.auditStore),
                                       revision = pass.auditStore.synchronizationRevision()] {
        // A log store that is gone answers false, just as a changed revision does.
        return audit && audit->synchronizationRevision() == revision;
    });
    std::vector<ConnectionAuditRecord> uploads;
    for (ConnectionAuditRecord& record : pass.auditStore.finalizedRecordsForSync(serverDate)) {
        if (!inCloud.contains(record.id)) uploads.push_back(std::move(record));
    }
    journal(pass, Event::uploading, static_cast<std::int64_t>(uploads.size()));
    // With a batch size of 100, 250 uploads would go as 0 to 99, 100 to 199 and 200 to 249, the
    // last one cut short by `std::min`. If the pass ends between batches, those already committed
    // stay in the cloud, and the next listing keeps them from being uploaded again.
    for (std::size_t first = 0; first < uploads.size(); first += batchSize) {
        if (auto changed = pass.checkpoint()) co_return changed;
        const std::size_t last = std::min(uploads.size(), first + batchSize);
        std::vector<EncryptedSyncRecord> records;
        records.reserve(last - first);
        // A record that may not be sent ends the pass at its turn; the ones before it still go.
        MaybeError unsendable;
        for (std::size_t index = first; index < last; ++index) {
            auto sealed = seal(uploads[index], pass.owner, key);
            if (!sealed) {
                unsendable = sealed.error();
                break;
            }
            records.push_back(std::move(*sealed));
        }
        // Empty when the first record of the batch couldn't be sealed; no commit is sent then, and
        // the pass ends just below with that error.
        if (!records.empty()) {
            auto creating = backend.createAll(std::move(records), pass.owner, *token, pass.round.cancellation);
            const FirestoreBatchOutcome created = co_await creating;
            if (!self) co_return gone;
            // A refused create found the record written before, by this or another computer: a record is never
            // rewritten, so it counts as done.
            if (created.failure) co_return fromBackend(FirestoreConnectionAuditBackend::failure(*created.failure));
        }
        // Leaves only after the batch's sealable records were sent. The later batches, the
        // deletions and the date of success are all skipped.
        if (unsendable) co_return unsendable;
    }

    // Deletions come after all uploads have gone through and are cut into batches the same way.
    // Ids not reached because the pass ended are still listed next time and expire again.
    for (std::size_t first = 0; first < expired.size(); first += batchSize) {
        if (auto changed = pass.checkpoint()) co_return changed;
        const std::size_t last = std::min(expired.size(), first + batchSize);
        std::vector<UUID> recordIDs(expired.begin() + static_cast<std::ptrdiff_t>(first),
                                    expired.begin() + static_cast<std::ptrdiff_t>(last));
        auto deleting = backend.deleteAll(std::move(recordIDs), pass.owner, *token, pass.round.cancellation);
        const FirestoreBatchOutcome deleted = co_await deleting;
        if (!self) co_return gone;
        if (deleted.failure) co_return fromBackend(FirestoreConnectionAuditBackend::failure(*deleted.failure));
        // A deletion has no precondition; a refusal (a 409 or 412 for the whole commit) ends the pass as it would
        // end a single delete.
        const auto refused = std::find(deleted.states.begin(), deleted.states.end(), FirestoreBatchOutcome::State::refused);
        if (refused != deleted.states.end()) co_return Error{FirestoreConnectionAuditBackendError::documentAlreadyExists()};
    }

    // Also covers the last batch, since the loops check only before each commit and not after it.
    if (auto changed = pass.checkpoint()) co_return changed;
    // The log file is written only when the pass changed the log, or something before left the file behind it.
    if (pass.auditStore.queuedSaves() != savesBefore || pass.auditStore.hasUnsavedChanges()) {
        journal(pass, Event::saving);
        auto saving = pass.auditStore.persistForSync();
        auto saved = co_await saving;
        if (!self) co_return gone;
        if (!saved) co_return Error{saved.error()};
        if (auto changed = pass.checkpoint()) co_return changed;
    }

    // The date kept is the one the pass judged expiry by, not the moment it finished. No wait lies
    // between the last checkpoint and these lines, so the date shown and the key it is stored
    // under both belong to the account still signed in.
    setLastSuccess(serverDate);
    defaults_.set(lastSuccessKey(pass.owner), serverDate);
    setStatus({Status::Kind::idle, {}});
    journal(pass, Event::completed);
    co_return std::nullopt;
}

// Setting an equal status emits nothing, so listeners hear of real changes only. The new value is
// in place before the signal, and a slot that reads `status()` gets it.
void AutomaticConnectionAuditSyncStore::setStatus(Status status)
{
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

void AutomaticConnectionAuditSyncStore::setLastSuccess(std::optional<Date> date)
{
    if (lastSuccessfulSyncAt_ == date) return;
    lastSuccessfulSyncAt_ = date;
    emit lastSuccessfulSyncAtChanged();
}

// Leaves the trigger empty: only the `started` entry carries it, and the round's id ties the later
// entries to that one.
void AutomaticConnectionAuditSyncStore::journal(const Pass& pass, Event event, std::optional<std::int64_t> count,
                                                std::optional<SyncErrorReport> error)
{
    dependencies_.resolvedJournal().record(SyncDiagnosticsJournal::Component::logs, event, std::nullopt, pass.round.id, count,
                                  error);
}

} // namespace Kelvary
