#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <utility>

namespace Kelvary {

namespace {

using Error = FirestoreMetadataBackendError;
using Backend = FirestoreMetadataBackend;

constexpr std::string_view collection = "vault";

struct PageSnapshot {
    std::vector<EncryptedSyncRecord> records;
    // Only readable times, by record id, in page order.
    std::vector<std::pair<UUID, std::string>> updateTimeTexts;
    std::optional<std::string> nextPageToken;

    bool hasNextPage() const { return nextPageToken && !nextPageToken->empty(); }
};

std::optional<std::string> documentPath(const Backend& backend, std::string_view ownerUID, const UUID& id)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return std::nullopt;
    return *path + "/" + id.lowercaseString();
}

Result<HTTPRequest, Error> listRequest(const Backend& backend, std::string_view ownerUID, std::string_view idToken,
                                       const std::optional<std::string>& pageToken)
{
    if (ownerUID.empty() || idToken.empty() || backend.session == nullptr) return fail(Error::invalidRecord());
    const std::optional<std::string> path = FirestoreRequest::collectionPath(backend.projectID, ownerUID, collection);
    if (!path) return fail(Error::invalidRecord());
    FirestoreRequest::QueryItems query = {{"pageSize", std::to_string(Backend::pageSize)}};
    if (pageToken && !pageToken->empty()) query.emplace_back("pageToken", *pageToken);
    std::optional<QUrl> url = FirestoreRequest::url(backend.apiRoot, *path, query);
    if (!url) return fail(Error::invalidRecord());
    HTTPRequest request = FirestoreRequest::make("GET", std::move(*url), idToken, {{"Accept", "application/json"}});
    // Failure bodies are read too: the size is judged before the status.
    request.maximumBodyBytes = Backend::pageBodyBytes;
    return request;
}

Result<PageSnapshot, Error> decodePageSnapshot(const std::string& body)
{
    if (body.size() > Backend::pageBodyBytes) return fail(Error::invalidResponse());
    auto page = FirestoreListResponse::decode(body);
    if (!page) return fail(Error::invalidResponse());
    PageSnapshot snapshot;
    snapshot.records.reserve(page->documents.size());
    for (const FirestoreRecordDocument& document : page->documents) {
        std::optional<EncryptedSyncRecord> record = document.record();
        if (!record || !Backend::isAcceptable(*record)) return fail(Error::invalidResponse());
        if (document.updateTime && FirestoreTimestamp::parse(*document.updateTime)) {
            snapshot.updateTimeTexts.emplace_back(record->id, *document.updateTime);
        }
        snapshot.records.push_back(std::move(*record));
    }
    snapshot.nextPageToken = std::move(page->nextPageToken);
    return snapshot;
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
    switch (FirestoreRequest::classify(response.status, preconditioned, response.body)) {
    case FirestoreRequest::Status::success: return std::nullopt;
    case FirestoreRequest::Status::authenticationExpired: return Error::authenticationExpired();
    case FirestoreRequest::Status::permissionDenied: return Error::permissionDenied();
    case FirestoreRequest::Status::documentAlreadyExists: return Error::documentAlreadyExists();
    case FirestoreRequest::Status::serverFailure: break;
    }
    return Error::serverFailure(response.status);
}

std::optional<Date> parseHTTPDate(const std::optional<std::string>& header)
{
    if (!header) return std::nullopt;
    return DateCodec::parseHTTPDate(*header);
}

QCoro::Task<FirestoreMetadataResult<FirestoreMetadataSnapshot>> listCollection(Backend backend, std::string ownerUID,
                                                                               std::string idToken,
                                                                               CancellationToken cancellation)
{
    FirestoreMetadataSnapshot snapshot;
    std::optional<std::string> pageToken;
    for (std::size_t pageIndex = 0;; ++pageIndex) {
        auto request = listRequest(backend, ownerUID, idToken, pageToken);
        if (!request) co_return fail(request.error());
        auto reply = co_await backend.session->send(std::move(*request), cancellation);
        if (!reply) co_return fail(reply.error());
        if (auto refused = refusal(*reply, false)) co_return fail(*refused);
        auto page = decodePageSnapshot(reply->body);
        if (!page) co_return fail(page.error());

        // A full last page still names a next one, which turns out empty; the page past the last allowed
        // is fetched only to tell that apart from a collection that really is too large.
        if (pageIndex == Backend::maximumPages) {
            if (!page->records.empty() || page->hasNextPage()) co_return fail(Error::tooManyPages());
            co_return std::move(snapshot);
        }

        for (auto& [id, text] : page->updateTimeTexts) {
            snapshot.updateTimes[id] = *FirestoreTimestamp::parse(text);
            snapshot.updateTimeTexts[id] = std::move(text);
        }
        snapshot.records.insert(snapshot.records.end(), std::make_move_iterator(page->records.begin()),
                                std::make_move_iterator(page->records.end()));
        if (!snapshot.serverDate) snapshot.serverDate = parseHTTPDate(reply->header("Date"));
        if (!page->hasNextPage()) co_return std::move(snapshot);
        pageToken = std::move(page->nextPageToken);
    }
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

} // namespace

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
