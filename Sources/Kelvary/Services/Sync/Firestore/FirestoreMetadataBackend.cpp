/*
 * Reads and writes the encrypted group, host and password records of one user's Firestore
 * collection. Listings feed documents through a handler that checks each record or takes it
 * already read from the local copy, and gather records and update times in a snapshot. Writes pass
 * through batchWrites and commitBatch; create and upsert send a batch of one and differ only in
 * its precondition. isAcceptable guards both directions, so a record is held to the same rules
 * when it is written and when it is read.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBackendErrors.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <any>
#include <utility>

namespace Kelvary {

namespace {

using Error = FirestoreMetadataBackendError;
using Backend = FirestoreMetadataBackend;

constexpr std::string_view collection = FirestoreMetadataBackend::collectionName;

// Gives nothing when project and owner form no collection path; writeRecord uses it just for that
// check.
std::optional<std::string> documentPath(const Backend& backend, std::string_view ownerUID, const UUID& id)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return std::nullopt;
    return *path + "/" + id.lowercaseString();
}


// A listed document read as a record, as the copy keeps it with the document.
struct ListedVaultRecord {
    EncryptedSyncRecord record;
    // Set together with the text below or not at all, so testing this one is enough.
    std::optional<Date> updateTime;
    // The time as the document wrote it. upsert takes its precondition as text, not as a Date.
    std::string updateTimeText;
};

// Gives nothing for a document that does not decode or whose record breaks isAcceptable. The
// update time is treated more mildly.
std::optional<ListedVaultRecord> readListedVaultRecord(const nlohmann::json& listed)
{
    auto document = FirestoreRecordDocument::decode(listed);
    if (!document) return std::nullopt;
    std::optional<EncryptedSyncRecord> record = document->record();
    if (!record || !Backend::isAcceptable(*record)) return std::nullopt;
    ListedVaultRecord read{std::move(*record), std::nullopt, {}};
    if (document->updateTime) {
        // A time that does not parse leaves both time members unset and the record still counts;
        // it then has no entry in the snapshot's update times.
        if (const std::optional<Date> time = FirestoreTimestamp::parse(*document->updateTime)) {
            read.updateTime = time;
            read.updateTimeText = *document->updateTime;
        }
    }
    return read;
}

// Builds the snapshot that fetchSnapshot returns and listHostsAndGroups filters. A failed listing
// gives its error and none of the records gathered so far.
QCoro::Task<FirestoreMetadataResult<FirestoreMetadataSnapshot>> listCollection(Backend backend, std::string ownerUID,
                                                                               std::string idToken,
                                                                               CancellationToken cancellation)
{
    FirestoreMetadataSnapshot snapshot;
    FirestoreCollectionListing::DocumentHandler take = [&snapshot](const FirestoreListedDocument& listed) {
        // A document the copy holds unchanged since an earlier listing read it is not read again.
        const ListedVaultRecord* read =
            listed.derived != nullptr ? std::any_cast<ListedVaultRecord>(listed.derived) : nullptr;
        // Declared outside the branch because read may point into it until the end of the handler.
        // The pointer form of any_cast gives null for an empty or differently typed slot instead
        // of throwing, which leads to a fresh reading below.
        std::optional<ListedVaultRecord> fresh;
        if (read == nullptr) {
            fresh = readListedVaultRecord(listed.document);
            if (!fresh) return false;
            read = &*fresh;
        }
        // Keyed by record id: if an id came up twice, the later time would replace the earlier
        // one, while records would hold both.
        if (read->updateTime) {
            snapshot.updateTimes[read->record.id] = *read->updateTime;
            snapshot.updateTimeTexts[read->record.id] = read->updateTimeText;
        }
        // Copied, not moved: read may point at the value kept with the local copy, which later
        // listings use again.
        snapshot.records.push_back(read->record);
        // Has to come last. read may point into fresh, and moving it away earlier would leave the
        // lines above copying from an emptied record. A value that came from the slot is not
        // stored again, as fresh is then empty.
        if (fresh && listed.derived != nullptr) *listed.derived = std::move(*fresh);
        return true;
    };
    auto failed = co_await FirestoreBackendErrors::listCollection<Error>(std::move(backend), std::move(ownerUID), collection,
                                                                         std::move(idToken), std::move(take), snapshot.serverDate,
                                                                         std::move(cancellation));
    if (failed) co_return fail(std::move(*failed));
    co_return std::move(snapshot);
}


// Filters after a full listing, so password records are still fetched and checked before they are
// left out. The order of the listing is kept, and the update times are dropped with the snapshot.
QCoro::Task<FirestoreMetadataResult<std::vector<EncryptedSyncRecord>>> listHostsAndGroups(
    Backend backend, std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    auto snapshot = co_await listCollection(backend, std::move(ownerUID), std::move(idToken), cancellation);
    if (!snapshot) co_return fail(snapshot.error());
    std::vector<EncryptedSyncRecord> records;
    for (EncryptedSyncRecord& record : snapshot->records) {
        if (record.recordType == SyncRecordType::group || record.recordType == SyncRecordType::host) {
            // Moving is fine here, since the snapshot is local and not used after the loop.
            records.push_back(std::move(record));
        }
    }
    co_return std::move(records);
}

// Builds the writes in the given order, or none at all: a single record that isAcceptable refuses
// discards the batch. No writes give an empty batch, which is not a refusal.
std::optional<std::vector<FirestoreWrite>> batchWrites(const std::vector<FirestoreMetadataWrite>& writes,
                                                      std::string_view ownerUID)
{
    // The owner goes into the paths below as it is, so it has to be a single segment before the
    // loop starts.
    if (!FirestoreRequest::isSafeSegment(ownerUID)) return std::nullopt;
    std::vector<FirestoreWrite> batch;
    batch.reserve(writes.size());
    for (const FirestoreMetadataWrite& write : writes) {
        if (!Backend::isAcceptable(write.record)) return std::nullopt;
        FirestoreWrite one;
        // Relative to the database's documents, without the project, which commitBatch hands to
        // the commit on its own.
        one.documentPath = "users/" + std::string(ownerUID) + "/" + std::string(collection) + "/"
            + write.record.id.lowercaseString();
        one.fields = FirestoreRecordDocument::Fields::encode(write.record);
        // Taken per write, so one batch can mix creations with updates that expect a certain
        // update time.
        one.precondition = write.precondition;
        batch.push_back(std::move(one));
    }
    return batch;
}

QCoro::Task<FirestoreBatchOutcome> commitBatch(Backend backend, std::vector<FirestoreMetadataWrite> writes,
                                               std::string ownerUID, std::string idToken,
                                               FirestoreBatchCommit::Committed committed,
                                               CancellationToken cancellation, FirestoreBatchCommit::Options options)
{
    std::optional<std::vector<FirestoreWrite>> batch = batchWrites(writes, ownerUID);
    // The outcome still covers the number of writes asked for, although none was sent.
    if (!batch) {
        co_return FirestoreBatchOutcome::refusedBeforeSending(writes.size());
    }
    // A local of this coroutine, so the commit is awaited below and not returned as a task that
    // would outlive it.
    FirestoreBatchCommit commit{backend.projectID, backend.session, backend.apiRoot, backend.mirror};
    co_return co_await commit.commit(std::move(*batch), std::move(idToken), std::move(committed),
                                     std::move(cancellation), options);
}

// One record in a commit of its own (with its collection's change mark, as every write), under `precondition`.
QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> writeRecord(Backend backend, EncryptedSyncRecord record,
                                                                      std::string ownerUID, std::string idToken,
                                                                      FirestorePrecondition precondition,
                                                                      CancellationToken cancellation)
{
    // The path is formed only to test the project, which batchWrites never sees; the other
    // conditions stop unusable input before a commit is prepared.
    if (ownerUID.empty() || idToken.empty() || backend.session == nullptr || !Backend::isAcceptable(record)
        || !documentPath(backend, ownerUID, record.id)) {
        co_return fail(Error::invalidRecord());
    }
    // A time that cannot be read exactly could not be matched against the document's, so it is
    // refused locally instead of being sent.
    if (precondition.kind == FirestorePrecondition::Kind::updateTime
        && !FirestoreTimestamp::parseExact(precondition.updateTime)) {
        co_return fail(Error::invalidRecord());
    }
    // What the server holds once written: the document keeps `modifiedAt` to the millisecond.
    std::optional<EncryptedSyncRecord> stored = FirestoreRecordDocument::stored(record);
    // Worked out before the record is moved into the write below; afterwards there would be
    // nothing left to derive it from.
    if (!stored) co_return fail(Error::invalidRecord());
    std::vector<FirestoreMetadataWrite> writes;
    writes.push_back({std::move(record), std::move(precondition)});
    const FirestoreBatchOutcome outcome =
        co_await commitBatch(backend, std::move(writes), std::move(ownerUID), std::move(idToken), {},
                             std::move(cancellation), {});
    // Checked before the states, so that the state below comes from a commit without a failure.
    if (outcome.failure) co_return fail(Backend::failure(*outcome.failure));
    // One write went in, so the first state belongs to it. Both kinds of precondition end in this
    // error: for a creation the document was already there, for an update it did not meet the
    // expected time.
    if (outcome.states.front() == FirestoreBatchOutcome::State::refused) co_return fail(Error::documentAlreadyExists());
    // Returns the stored form and not the caller's record, so a time with finer digits than a
    // millisecond comes back as the document keeps it.
    co_return std::move(*stored);
}

} // namespace

// Hands a copy of the backend to the coroutine, so the task does not depend on this object staying
// alive. The committed callback goes through to the commit untouched.
QCoro::Task<FirestoreBatchOutcome> FirestoreMetadataBackend::commitRecords(
    std::vector<FirestoreMetadataWrite> writes, std::string ownerUID, std::string idToken,
    FirestoreBatchCommit::Committed committed, CancellationToken cancellation, FirestoreBatchCommit::Options options) const
{
    return commitBatch(*this, std::move(writes), std::move(ownerUID), std::move(idToken), std::move(committed),
                       std::move(cancellation), options);
}

// writeRecord uses this same mapping, so a batched walk and a single write name a failure alike.
FirestoreMetadataFailure FirestoreMetadataBackend::failure(const FirestoreBatchFailure& failure)
{
    return FirestoreBackendErrors::batchError<Error>(failure);
}

// Tested before each write and on each freshly read document.
bool FirestoreMetadataBackend::isAcceptable(const EncryptedSyncRecord& record)
{
    const bool kindOfVault = record.recordType == SyncRecordType::group || record.recordType == SyncRecordType::host
        || record.recordType == SyncRecordType::password;
    // The last comparison ties the flag to the content: a deleted record must have an empty
    // ciphertext and a live one must not. A deleted record still needs its 12-byte nonce and
    // 16-byte tag, and revision 0 is never valid.
    return kindOfVault && record.ciphertext.size() <= maximumCiphertextBytes && record.nonce.size() == 12
        && record.authenticationTag.size() == 16 && record.keyVersion == 1 && record.formatVersion == 1
        && record.revision != 0 && record.deleted == record.ciphertext.empty();
}

QCoro::Task<FirestoreMetadataResult<FirestoreMetadataSnapshot>> FirestoreMetadataBackend::fetchSnapshot(
    std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return listCollection(*this, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

// Runs a listing for its effect on the local copy and returns just the server's time. Success can
// still carry no time, when the listing found none.
QCoro::Task<FirestoreMetadataResult<std::optional<Date>>> FirestoreMetadataBackend::refreshCopy(
    std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    // Without a copy there is nothing to refresh, so this ends before any request.
    if (mirror == nullptr) co_return fail(Error::invalidRecord());
    std::optional<Date> serverDate;
    // Accepts each document unread, so success here does not mean that the documents form
    // acceptable records.
    FirestoreCollectionListing::DocumentHandler none = [](const FirestoreListedDocument&) { return true; };
    // The flag is set on a copy, which leaves this backend's own setting as the caller chose it.
    FirestoreMetadataBackend refreshing = *this;
    refreshing.refreshesMirror = true;
    auto failed = co_await FirestoreBackendErrors::listCollection<Error>(std::move(refreshing), std::move(ownerUID), collection,
                                                                         std::move(idToken), std::move(none), serverDate,
                                                                         std::move(cancellation), false);
    if (failed) co_return fail(std::move(*failed));
    co_return serverDate;
}

QCoro::Task<FirestoreMetadataResult<std::vector<EncryptedSyncRecord>>> FirestoreMetadataBackend::fetchAll(
    std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return listHostsAndGroups(*this, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> FirestoreMetadataBackend::create(
    EncryptedSyncRecord record, std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return writeRecord(*this, std::move(record), std::move(ownerUID), std::move(idToken),
                       FirestorePrecondition::mustNotExist(), std::move(cancellation));
}

// With a listed update time the write counts only if the document still has that time, so a change
// made since the listing is not overwritten. Without one it behaves exactly as create does.
QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> FirestoreMetadataBackend::upsert(
    EncryptedSyncRecord record, std::string ownerUID, std::string idToken, std::optional<std::string> listedUpdateTime,
    CancellationToken cancellation) const
{
    // The text is passed on as given; writeRecord checks that it parses before anything is sent.
    FirestorePrecondition precondition = listedUpdateTime ? FirestorePrecondition::updatedAt(std::move(*listedUpdateTime))
                                                          : FirestorePrecondition::mustNotExist();
    return writeRecord(*this, std::move(record), std::move(ownerUID), std::move(idToken), std::move(precondition),
                       std::move(cancellation));
}

} // namespace Kelvary
