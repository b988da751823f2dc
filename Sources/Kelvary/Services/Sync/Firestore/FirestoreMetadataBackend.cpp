#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBackendErrors.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <utility>

namespace Kelvary {

namespace {

using Error = FirestoreMetadataBackendError;
using Backend = FirestoreMetadataBackend;

constexpr std::string_view collection = "vault";

std::optional<std::string> documentPath(const Backend& backend, std::string_view ownerUID, const UUID& id)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return std::nullopt;
    return *path + "/" + id.lowercaseString();
}

Result<HTTPRequest, Error> writeRequest(const Backend& backend, const EncryptedSyncRecord& record,
                                        std::string_view ownerUID, std::string_view idToken,
                                        const FirestoreRequest::QueryItems& precondition)
{
    if (ownerUID.empty() || idToken.empty() || backend.session == nullptr) return fail(Error::invalidRecord());
    const std::optional<std::string> path = documentPath(backend, ownerUID, record.id);
    if (!path) return fail(Error::invalidRecord());
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path, precondition);
    if (!url) return fail(Error::invalidRecord());
    HTTPRequest request = FirestoreRequest::make("PATCH", std::move(*url), idToken,
                                                 {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    request.body = FirestoreRecordDocument::writeBody(record);
    request.maximumBodyBytes = Backend::writeReplyBytes;
    return request;
}

Result<HTTPRequest, Error> createRequest(const Backend& backend, const EncryptedSyncRecord& record,
                                         std::string_view ownerUID, std::string_view idToken)
{
    if (!Backend::isAcceptable(record)) return fail(Error::invalidRecord());
    return writeRequest(backend, record, ownerUID, idToken, FirestoreRequest::mustNotExistPrecondition());
}

Result<HTTPRequest, Error> upsertRequest(const Backend& backend, const EncryptedSyncRecord& record,
                                         std::string_view ownerUID, std::string_view idToken,
                                         const std::optional<std::string>& listedUpdateTime)
{
    if (!Backend::isAcceptable(record)) return fail(Error::invalidRecord());
    if (!listedUpdateTime) {
        return writeRequest(backend, record, ownerUID, idToken, FirestoreRequest::mustNotExistPrecondition());
    }
    std::optional<FirestoreRequest::QueryItems> precondition =
        FirestoreRequest::updateTimePrecondition(*listedUpdateTime);
    if (!precondition) return fail(Error::invalidRecord());
    return writeRequest(backend, record, ownerUID, idToken, *precondition);
}

Result<EncryptedSyncRecord, Error> decodeRecord(const std::string& body)
{
    if (body.size() > Backend::writeReplyBytes) return fail(Error::invalidResponse());
    auto document = decodeFirestoreDocumentBody(body);
    if (!document) return fail(Error::invalidResponse());
    std::optional<EncryptedSyncRecord> record = document->record();
    if (!record || !Backend::isAcceptable(*record)) return fail(Error::invalidResponse());
    return std::move(*record);
}

// The size first, whatever the status; then the status.
std::optional<Error> refusal(const HTTPResponse& response, bool preconditioned)
{
    if (response.bodyTooLarge) return Error::responseTooLarge();
    if (response.status == 200) return std::nullopt;
    return FirestoreBackendErrors::statusError<Error>(response.status, preconditioned, response.body);
}

QCoro::Task<FirestoreMetadataResult<FirestoreMetadataSnapshot>> listCollection(Backend backend, std::string ownerUID,
                                                                               std::string idToken,
                                                                               CancellationToken cancellation)
{
    FirestoreMetadataSnapshot snapshot;
    FirestoreCollectionListing::DocumentHandler take = [&snapshot](const FirestoreListedDocument& listed) {
        auto document = FirestoreRecordDocument::decode(listed.document);
        if (!document) return false;
        std::optional<EncryptedSyncRecord> record = document->record();
        if (!record || !Backend::isAcceptable(*record)) return false;
        if (document->updateTime) {
            if (const std::optional<Date> time = FirestoreTimestamp::parse(*document->updateTime)) {
                snapshot.updateTimes[record->id] = *time;
                snapshot.updateTimeTexts[record->id] = *document->updateTime;
            }
        }
        snapshot.records.push_back(std::move(*record));
        return true;
    };
    auto failed = co_await FirestoreBackendErrors::listCollection<Error>(std::move(backend), std::move(ownerUID), collection,
                                                                         std::move(idToken), std::move(take), snapshot.serverDate,
                                                                         std::move(cancellation));
    if (failed) co_return fail(std::move(*failed));
    co_return std::move(snapshot);
}

QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> writeRecord(Backend backend, EncryptedSyncRecord record,
                                                                      Result<HTTPRequest, Error> request,
                                                                      CancellationToken cancellation)
{
    if (!request) co_return fail(request.error());
    auto reply = co_await backend.session->send(std::move(*request), cancellation);
    if (!reply) co_return fail(reply.error());
    if (auto refused = refusal(*reply, true)) co_return fail(*refused);
    auto stored = decodeRecord(reply->body);
    if (!stored) co_return fail(stored.error());
    if (stored->id != record.id || stored->recordType != record.recordType) co_return fail(Error::invalidResponse());
    co_return std::move(*stored);
}

QCoro::Task<FirestoreMetadataResult<std::vector<EncryptedSyncRecord>>> listHostsAndGroups(
    Backend backend, std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    auto snapshot = co_await listCollection(backend, std::move(ownerUID), std::move(idToken), cancellation);
    if (!snapshot) co_return fail(snapshot.error());
    std::vector<EncryptedSyncRecord> records;
    for (EncryptedSyncRecord& record : snapshot->records) {
        if (record.recordType == SyncRecordType::group || record.recordType == SyncRecordType::host) {
            records.push_back(std::move(record));
        }
    }
    co_return std::move(records);
}

std::optional<std::vector<FirestoreWrite>> batchWrites(const std::vector<FirestoreMetadataWrite>& writes,
                                                      std::string_view ownerUID)
{
    if (!FirestoreRequest::isSafeSegment(ownerUID)) return std::nullopt;
    std::vector<FirestoreWrite> batch;
    batch.reserve(writes.size());
    for (const FirestoreMetadataWrite& write : writes) {
        if (!Backend::isAcceptable(write.record)) return std::nullopt;
        FirestoreWrite one;
        one.documentPath = "users/" + std::string(ownerUID) + "/" + std::string(collection) + "/"
            + write.record.id.lowercaseString();
        one.fields = FirestoreRecordDocument::Fields::encode(write.record);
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
    if (!batch) {
        co_return FirestoreBatchOutcome::refusedBeforeSending(writes.size());
    }
    FirestoreBatchCommit commit{backend.projectID, backend.session, backend.apiRoot};
    co_return co_await commit.commit(std::move(*batch), std::move(idToken), std::move(committed),
                                     std::move(cancellation), options);
}

} // namespace

QCoro::Task<FirestoreBatchOutcome> FirestoreMetadataBackend::commitRecords(
    std::vector<FirestoreMetadataWrite> writes, std::string ownerUID, std::string idToken,
    FirestoreBatchCommit::Committed committed, CancellationToken cancellation, FirestoreBatchCommit::Options options) const
{
    return commitBatch(*this, std::move(writes), std::move(ownerUID), std::move(idToken), std::move(committed),
                       std::move(cancellation), options);
}

FirestoreMetadataFailure FirestoreMetadataBackend::failure(const FirestoreBatchFailure& failure)
{
    return FirestoreBackendErrors::batchError<Error>(failure);
}

bool FirestoreMetadataBackend::isAcceptable(const EncryptedSyncRecord& record)
{
    const bool kindOfVault = record.recordType == SyncRecordType::group || record.recordType == SyncRecordType::host
        || record.recordType == SyncRecordType::password;
    return kindOfVault && record.ciphertext.size() <= maximumCiphertextBytes && record.nonce.size() == 12
        && record.authenticationTag.size() == 16 && record.keyVersion == 1 && record.formatVersion == 1
        && record.revision != 0 && record.deleted == record.ciphertext.empty();
}

QCoro::Task<FirestoreMetadataResult<FirestoreMetadataSnapshot>> FirestoreMetadataBackend::fetchSnapshot(
    std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return listCollection(*this, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

QCoro::Task<FirestoreMetadataResult<std::vector<EncryptedSyncRecord>>> FirestoreMetadataBackend::fetchAll(
    std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    return listHostsAndGroups(*this, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> FirestoreMetadataBackend::create(
    EncryptedSyncRecord record, std::string ownerUID, std::string idToken, CancellationToken cancellation) const
{
    auto request = createRequest(*this, record, ownerUID, idToken);
    return writeRecord(*this, std::move(record), std::move(request), std::move(cancellation));
}

QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> FirestoreMetadataBackend::upsert(
    EncryptedSyncRecord record, std::string ownerUID, std::string idToken, std::optional<std::string> listedUpdateTime,
    CancellationToken cancellation) const
{
    auto request = upsertRequest(*this, record, ownerUID, idToken, listedUpdateTime);
    return writeRecord(*this, std::move(record), std::move(request), std::move(cancellation));
}

} // namespace Kelvary
