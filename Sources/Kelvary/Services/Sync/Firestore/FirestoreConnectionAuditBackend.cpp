/*
 * Turns connection audit records into Firestore writes and listed documents back into records. The
 * public methods copy the backend into functions of the unnamed namespace, where the work is done.
 * Uploads and deletions go through createWrites or deleteWrites and then commitBatch; the single
 * forms send a batch of one and turn its outcome into a Result. Reading runs the other way, from a
 * listed document through decode and record into the snapshot. Both directions share
 * hasSealedShape, so what passes for upload also meets the size and version rules on reading.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"

#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBackendErrors.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <limits>
#include <utility>

namespace Kelvary {

namespace {

using Error = FirestoreConnectionAuditBackendError;
using Backend = FirestoreConnectionAuditBackend;

constexpr std::string_view collection = "connectionLogs";
// Written into each uploaded document and compared on reading, so a document with another type
// text is refused, not taken for an audit record.
constexpr std::string_view recordTypeText = "connectionAudit";

// One audit document: its name and the six fields it carries, texts not yet read. Other keys of the document
// and of its fields (a revision or deletion flag another kind wrote) are ignored.
struct ConnectionAuditFirestoreDocument {
    // Stays empty when the document has no name; decode lets that pass and record() refuses it,
    // since the record's id comes from the name alone.
    std::optional<std::string> name;
    std::string recordType;
    std::string ciphertext;
    std::string nonce;
    std::string authenticationTag;
    std::string keyVersion;
    std::string formatVersion;

    // First step of reading: checks that the fields are there in their wrapped types and keeps
    // their texts. Base64, number ranges and sizes are left to record().
    static std::optional<ConnectionAuditFirestoreDocument> decode(const nlohmann::json& document)
    {
        if (!document.is_object()) return std::nullopt;
        JSONObjectReader reader(document);
        ConnectionAuditFirestoreDocument decoded;
        decoded.name = reader.optionalString("name");
        const nlohmann::json* fields = reader.requiredMember("fields");
        // Must come before fields is dereferenced below: the reader keeps its error instead of
        // throwing it here, and this one test covers both the name and the fields member.
        if (reader.error()) return std::nullopt;
        using namespace FirestoreValue;
        auto recordType = readString(*fields, "recordType");
        auto ciphertext = readBytesText(*fields, "ciphertext");
        auto nonce = readBytesText(*fields, "nonce");
        auto tag = readBytesText(*fields, "authenticationTag");
        auto keyVersion = readIntegerText(*fields, "keyVersion");
        auto formatVersion = readIntegerText(*fields, "formatVersion");
        // One missing or wrongly typed field drops the whole document, so no record is ever built
        // from a partial set.
        if (!recordType || !ciphertext || !nonce || !tag || !keyVersion || !formatVersion) return std::nullopt;
        decoded.recordType = std::move(*recordType);
        decoded.ciphertext = std::move(*ciphertext);
        decoded.nonce = std::move(*nonce);
        decoded.authenticationTag = std::move(*tag);
        decoded.keyVersion = std::move(*keyVersion);
        decoded.formatVersion = std::move(*formatVersion);
        return decoded;
    }

    // The record, with the fixed revision, time, device and flag, when every rule of reading holds.
    std::optional<EncryptedSyncRecord> record() const
    {
        if (!name) return std::nullopt;
        const std::optional<UUID> id = recordIDFromDocumentName(*name);
        // The type is compared as text here, because the record built below is given the audit
        // type without looking at the document again.
        if (!id || recordType != recordTypeText) return std::nullopt;
        std::optional<Bytes> sealed = Base64::decode(ciphertext);
        std::optional<Bytes> nonceBytes = Base64::decode(nonce);
        std::optional<Bytes> tagBytes = Base64::decode(authenticationTag);
        if (!sealed || !nonceBytes || !tagBytes) return std::nullopt;
        // The bound makes the narrowing casts below lossless. Without it a version text of
        // 4294967297 would wrap to 1 in 32 bits and pass the version check in hasSealedShape.
        constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
        const auto key = FirestoreValue::parseUnsigned(keyVersion, max32);
        const auto format = FirestoreValue::parseUnsigned(formatVersion, max32);
        if (!key || !format) return std::nullopt;

        EncryptedSyncRecord record;
        record.id = *id;
        record.recordType = SyncRecordType::connectionAudit;
        record.ciphertext = std::move(*sealed);
        record.nonce = std::move(*nonceBytes);
        record.authenticationTag = std::move(*tagBytes);
        record.keyVersion = static_cast<std::uint32_t>(*key);
        record.formatVersion = static_cast<std::uint32_t>(*format);
        // Revision and deletion flag are not read from the document. They get the same values
        // isUploadable demands before a write, so a record comes back with what it had when it was
        // sent.
        record.revision = 1;
        record.modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt();
        record.modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID();
        record.deleted = false;
        // Runs on the decoded bytes, because the lengths of the Base64 texts are not the lengths
        // the rules speak of.
        if (!hasSealedShape(record)) return std::nullopt;
        return record;
    }

    // The rules common to both directions. The ciphertext limit is inclusive: 65,536 bytes pass,
    // 65,537 do not, and neither does an empty one. Loosening a rule here changes what is accepted
    // for upload and on reading alike.
    static bool hasSealedShape(const EncryptedSyncRecord& record)
    {
        return !record.ciphertext.empty() && record.ciphertext.size() <= Backend::maximumCiphertextBytes
            && record.nonce.size() == 12 && record.authenticationTag.size() == 16 && record.keyVersion == 1
            && record.formatVersion == 1;
    }

    static std::string writeBody(const EncryptedSyncRecord& record)
    {
        // Every text here is ASCII, which JSON always carries.
        return Json::compact(nlohmann::json{{"fields", encodedFields(record)}}).value_or(std::string());
    }

    // The six wrapped fields of a record.
    static nlohmann::json encodedFields(const EncryptedSyncRecord& record)
    {
        // The type text is a constant and not taken from the record, so a caller must have checked
        // the record's type first; createWrites does this through isUploadable. The keys must
        // match those decode reads.
        return {
            {"recordType", FirestoreValue::string(recordTypeText)},
            {"ciphertext", FirestoreValue::bytes(record.ciphertext)},
            {"nonce", FirestoreValue::bytes(record.nonce)},
            {"authenticationTag", FirestoreValue::bytes(record.authenticationTag)},
            {"keyVersion", FirestoreValue::integer(record.keyVersion)},
            {"formatVersion", FirestoreValue::integer(record.formatVersion)},
        };
    }
};

// Gives nothing when no collection path can be formed from the project and owner. The single
// operations use it purely as that check and discard the path.
std::optional<std::string> documentPath(const Backend& backend, std::string_view ownerUID, const UUID& id)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return std::nullopt;
    return *path + "/" + id.lowercaseString();
}


// Collects the listing into one snapshot. Records gathered before a failure are dropped with it,
// so a caller never receives part of a collection.
QCoro::Task<FirestoreConnectionAuditResult<FirestoreConnectionAuditSnapshot>> listCollection(
    Backend backend, std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    FirestoreConnectionAuditSnapshot snapshot;
    // Captures the snapshot by reference, which holds because the snapshot lives in this
    // coroutine's frame until the awaited listing is done. Returning false tells the listing that
    // the document could not be read as an audit record.
    FirestoreCollectionListing::DocumentHandler take = [&snapshot](const FirestoreListedDocument& listed) {
        const auto document = ConnectionAuditFirestoreDocument::decode(listed.document);
        std::optional<EncryptedSyncRecord> record = document ? document->record() : std::nullopt;
        if (!record) return false;
        snapshot.records.push_back(std::move(*record));
        return true;
    };
    // The listing writes the server's time straight into the snapshot, next to the records the
    // handler adds.
    auto failed = co_await FirestoreBackendErrors::listCollection<Error>(std::move(backend), std::move(ownerUID), collection,
                                                                         std::move(idToken), std::move(take), snapshot.serverDate,
                                                                         std::move(cancellation));
    if (failed) co_return fail(std::move(*failed));
    co_return std::move(snapshot);
}

// Gives a path such as users/u1/connectionLogs/ followed by the id in lower case. It has no
// project part, since the commit receives the project separately, and it does not check the owner:
// callers must have passed it through isSafeSegment.
std::string batchPath(std::string_view ownerUID, const UUID& id)
{
    return "users/" + std::string(ownerUID) + "/" + std::string(collection) + "/" + id.lowercaseString();
}

// Sends a prepared batch. The count comes separately because a missing batch can no longer tell
// how many writes were asked for, and the refused outcome needs that number.
QCoro::Task<FirestoreBatchOutcome> commitBatch(Backend backend, std::optional<std::vector<FirestoreWrite>> batch,
                                               std::size_t count, std::string idToken, CancellationToken cancellation)
{
    // A missing batch means refused input; an empty one is valid and still goes to the commit.
    if (!batch) co_return FirestoreBatchOutcome::refusedBeforeSending(count);
    FirestoreBatchCommit commit{backend.projectID, backend.session, backend.apiRoot, backend.mirror};
    // Awaited here instead of handing the inner task back, because commit is a local object and
    // has to stay alive until its work ends.
    co_return co_await commit.commit(std::move(*batch), std::move(idToken), {}, std::move(cancellation));
}

// All or nothing: if the third of five records is not uploadable, the two writes already built are
// thrown away and no batch is returned. The writes keep the order of the records, and no records
// give an empty batch.
std::optional<std::vector<FirestoreWrite>> createWrites(const std::vector<EncryptedSyncRecord>& records,
                                                       std::string_view ownerUID)
{
    // Tested before the loop, as batchPath puts the owner into each path unchecked; an owner with
    // a separator in it could otherwise name a different place.
    if (!FirestoreRequest::isSafeSegment(ownerUID)) return std::nullopt;
    std::vector<FirestoreWrite> batch;
    batch.reserve(records.size());
    for (const EncryptedSyncRecord& record : records) {
        if (!Backend::isUploadable(record)) return std::nullopt;
        FirestoreWrite one;
        one.documentPath = batchPath(ownerUID, record.id);
        one.fields = ConnectionAuditFirestoreDocument::encodedFields(record);
        // Keeps the collection write-once: a document that is already there makes the server
        // refuse the write instead of overwriting it.
        one.precondition = FirestorePrecondition::mustNotExist();
        batch.push_back(std::move(one));
    }
    return batch;
}

// Needs nothing but a usable owner, since an id always forms a valid last segment. An id given
// twice yields two writes, because duplicates are not removed.
std::optional<std::vector<FirestoreWrite>> deleteWrites(const std::vector<UUID>& recordIDs, std::string_view ownerUID)
{
    if (!FirestoreRequest::isSafeSegment(ownerUID)) return std::nullopt;
    std::vector<FirestoreWrite> batch;
    batch.reserve(recordIDs.size());
    for (const UUID& id : recordIDs) {
        FirestoreWrite one;
        // No fields and no precondition are set: a removal names its document and nothing more.
        one.operation = FirestoreWrite::Operation::remove;
        one.documentPath = batchPath(ownerUID, id);
        batch.push_back(std::move(one));
    }
    return batch;
}

// A single create or deletion: a commit of its own, with the collection's change mark as every write.
QCoro::Task<FirestoreConnectionAuditResult<EncryptedSyncRecord>> createOne(Backend backend, EncryptedSyncRecord record,
                                                                          std::string ownerUID, std::string idToken,
                                                                          CancellationToken cancellation)
{
    // Building the path here tests the project as well, which the batch paths do not contain and
    // createWrites therefore cannot check.
    if (ownerUID.empty() || idToken.empty() || backend.session == nullptr || !documentPath(backend, ownerUID, record.id)) {
        co_return fail(Error::invalidRecord());
    }
    // The batch is built from a copy of the record, as the original is handed back to the caller
    // on success.
    std::optional<std::vector<FirestoreWrite>> batch = createWrites(std::vector<EncryptedSyncRecord>(1, record), ownerUID);
    if (!batch) co_return fail(Error::invalidRecord());
    const FirestoreBatchOutcome outcome = co_await commitBatch(backend, std::move(batch), 1, std::move(idToken),
                                                               std::move(cancellation));
    // The failure is looked at before the states, so the state of the write is read only from a
    // commit that ran through.
    if (outcome.failure) co_return fail(Backend::failure(*outcome.failure));
    // The sole precondition of this write is that the document must not exist, so a refusal means
    // that it does. The batch held one write, which makes the first state its own.
    if (outcome.states.front() == FirestoreBatchOutcome::State::refused) co_return fail(Error::documentAlreadyExists());
    co_return std::move(record);
}

QCoro::Task<FirestoreConnectionAuditResult<std::monostate>> deleteOne(Backend backend, UUID recordID,
                                                                    std::string ownerUID, std::string idToken,
                                                                    CancellationToken cancellation)
{
    // Catches an unusable project, owner or client before the batch is built. The path itself is
    // not needed, as deleteWrites forms its own.
    if (backend.session == nullptr || !documentPath(backend, ownerUID, recordID)) co_return fail(Error::invalidRecord());
    const FirestoreBatchOutcome outcome = co_await commitBatch(backend, deleteWrites(std::vector<UUID>(1, recordID), ownerUID), 1,
                                                               std::move(idToken), std::move(cancellation));
    if (outcome.failure) co_return fail(Backend::failure(*outcome.failure));
    if (outcome.states.front() == FirestoreBatchOutcome::State::refused) co_return fail(Error::documentAlreadyExists());
    co_return FirestoreConnectionAuditResult<std::monostate>(std::monostate{});
}

} // namespace

// Adds to the shared shape the values that do not travel. A revision of 2 or a deletion flag would
// be lost on upload, since reading always fills in 1 and false, so such a record is refused here.
bool FirestoreConnectionAuditBackend::isUploadable(const EncryptedSyncRecord& record)
{
    return record.recordType == SyncRecordType::connectionAudit
        && ConnectionAuditFirestoreDocument::hasSealedShape(record) && record.revision == 1 && !record.deleted;
}

// Not a coroutine itself: it passes a copy of the backend into one, so the running task does not
// point back at this object. The client behind the session pointer is still shared and must live
// on.
QCoro::Task<FirestoreConnectionAuditResult<FirestoreConnectionAuditSnapshot>>
FirestoreConnectionAuditBackend::fetchSnapshot(std::string ownerUID, std::string idToken,
                                               CancellationToken cancellation) const
{
    return listCollection(*this, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

QCoro::Task<FirestoreConnectionAuditResult<EncryptedSyncRecord>> FirestoreConnectionAuditBackend::create(
    EncryptedSyncRecord record, std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return createOne(*this, std::move(record), std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

QCoro::Task<FirestoreConnectionAuditResult<std::monostate>> FirestoreConnectionAuditBackend::deleteRecord(
    UUID recordID, std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return deleteOne(*this, recordID, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

// The writes are built before this call returns and hold their own data, so the records need not
// outlive it. The count is taken from the records, which keeps it right when createWrites refuses
// them.
QCoro::Task<FirestoreBatchOutcome> FirestoreConnectionAuditBackend::createAll(std::vector<EncryptedSyncRecord> records,
                                                                             std::string ownerUID, std::string idToken,
                                                                             CancellationToken cancellation) const
{
    return commitBatch(*this, createWrites(records, ownerUID), records.size(), std::move(idToken),
                       std::move(cancellation));
}

// Like createAll, it passes the number of ids along, so a refused owner still yields an outcome
// for that many writes.
QCoro::Task<FirestoreBatchOutcome> FirestoreConnectionAuditBackend::deleteAll(std::vector<UUID> recordIDs,
                                                                             std::string ownerUID, std::string idToken,
                                                                             CancellationToken cancellation) const
{
    return commitBatch(*this, deleteWrites(recordIDs, ownerUID), recordIDs.size(), std::move(idToken),
                       std::move(cancellation));
}

// createOne and deleteOne use this mapping too, so single and batched calls report the same error
// for the same failure.
FirestoreConnectionAuditFailure FirestoreConnectionAuditBackend::failure(const FirestoreBatchFailure& failure)
{
    return FirestoreBackendErrors::batchError<Error>(failure);
}

} // namespace Kelvary
