#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <set>
#include <unordered_set>
#include <utility>

namespace Kelvary {

namespace {

// What one call needs of the backend, copied into the call so that the backend value may go meanwhile.
struct Endpoint {
    std::string projectID;
    HTTPClient* session = nullptr;
    QUrl apiRoot;
};

template <typename Collection>
using Backend = FirestoreSyncRecordBackend<Collection>;

template <typename Collection>
using SyncFailure = FirestoreSyncBackendFailure<Collection>;

template <typename Collection>
using Error = FirestoreSyncBackendError<Collection>;

template <typename Collection>
SyncFailure<Collection> invalidData()
{
    return SyncFailure<Collection>(Collection::SyncError::invalidData);
}

template <typename Collection>
SyncFailure<Collection> capacity()
{
    return SyncFailure<Collection>(Collection::SyncError::capacity);
}

// The collection path text of the owner, after the checks of the project and the owner.
template <typename Collection>
Result<std::string, SyncFailure<Collection>> prefix(const Endpoint& endpoint, std::string_view ownerUID)
{
    std::optional<std::string> path = FirestoreRequest::collectionPath(endpoint.projectID, ownerUID, Collection::name);
    if (!path) return fail(invalidData<Collection>());
    return std::move(*path);
}

template <typename Collection>
std::string documentPath(const std::string& prefixText, const UUID& id)
{
    return prefixText + "/" + id.lowercaseString();
}

// One request for the collection, or for one document when `id` is given.
template <typename Collection>
Result<HTTPRequest, SyncFailure<Collection>> request(const Endpoint& endpoint, std::string_view ownerUID,
                                                 std::string_view idToken, const std::optional<UUID>& id,
                                                 const FirestoreRequest::QueryItems& query)
{
    if (idToken.empty() || endpoint.session == nullptr) return fail(invalidData<Collection>());
    auto path = prefix<Collection>(endpoint, ownerUID);
    if (!path) return fail(path.error());
    const std::string target = id ? documentPath<Collection>(*path, *id) : *path;
    std::optional<QUrl> url = FirestoreRequest::url(endpoint.apiRoot, target, query);
    if (!url) return fail(invalidData<Collection>());
    return FirestoreRequest::make("GET", std::move(*url), idToken, {{"Content-Type", "application/json"}});
}

// Sends the request and gives the body of a 200 reply, never more than `limit` bytes of it. The status is
// judged first; only a write reads a failure's body, and only far enough to see whether its precondition
// was refused.
template <typename Collection>
QCoro::Task<Result<std::string, SyncFailure<Collection>>> receive(HTTPClient& session, HTTPRequest request,
                                                              std::size_t limit, bool preconditioned,
                                                              CancellationToken cancellation)
{
    request.maximumBodyBytes = limit;
    request.readsFailureBody = preconditioned;
    request.maximumFailureBodyBytes = FirestoreRequest::errorBodyBytes;
    auto reply = co_await session.send(std::move(request), cancellation);
    if (!reply) co_return fail(SyncFailure<Collection>(reply.error()));
    switch (FirestoreRequest::classify(reply->status, preconditioned, reply->body)) {
    case FirestoreRequest::Status::success: break;
    case FirestoreRequest::Status::authenticationExpired: co_return fail(SyncFailure<Collection>(Error<Collection>::authenticationExpired()));
    case FirestoreRequest::Status::permissionDenied: co_return fail(SyncFailure<Collection>(Error<Collection>::permissionDenied()));
    case FirestoreRequest::Status::documentAlreadyExists:
        co_return fail(SyncFailure<Collection>(Error<Collection>::documentAlreadyExists()));
    case FirestoreRequest::Status::serverFailure:
        co_return fail(SyncFailure<Collection>(Error<Collection>::serverFailure(reply->status)));
    }
    if (reply->bodyTooLarge) co_return fail(SyncFailure<Collection>(Error<Collection>::responseTooLarge()));
    co_return std::move(reply->body);
}

// A document converted into a record that meets the read rules, or the backend's `invalidResponse`.
template <typename Collection>
Result<EncryptedSyncRecord, SyncFailure<Collection>> converted(const FirestoreRecordDocument& document)
{
    std::optional<EncryptedSyncRecord> record = document.record();
    if (!record || !Backend<Collection>::isReadable(*record)) {
        return fail(SyncFailure<Collection>(Error<Collection>::invalidResponse()));
    }
    return std::move(*record);
}

template <typename Collection>
QCoro::Task<Result<std::vector<FirestoreCloudDocument<Collection>>, SyncFailure<Collection>>> listCollection(
    Endpoint endpoint, std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    using B = Backend<Collection>;
    std::vector<FirestoreCloudDocument<Collection>> result;
    std::unordered_set<UUID> seenIDs;
    std::set<std::string> seenTokens;
    std::size_t totalBytes = 0;
    std::optional<std::string> pageToken;

    const auto path = prefix<Collection>(endpoint, ownerUID);
    for (std::size_t pageIndex = 0;; ++pageIndex) {
        FirestoreRequest::QueryItems query = {{"pageSize", std::to_string(B::pageSize)}};
        if (pageToken) query.emplace_back("pageToken", *pageToken);
        auto pageRequest = request<Collection>(endpoint, ownerUID, idToken, std::nullopt, query);
        if (!pageRequest) co_return fail(pageRequest.error());
        auto body = co_await receive<Collection>(*endpoint.session, std::move(*pageRequest), B::pageBodyBytes, false,
                                                 cancellation);
        if (!body) co_return fail(body.error());
        if (totalBytes + body->size() > B::listingBytes) co_return fail(capacity<Collection>());
        auto page = FirestoreListResponse::decode(*body);
        if (!page) co_return fail(SyncFailure<Collection>(page.error()));

        // A full last page still names a next one, which turns out empty; the page past the last allowed is
        // fetched only to tell that apart from a collection that really is too large.
        if (pageIndex == B::maximumPages) {
            if (!page->documents.empty() || page->hasNextPage()) co_return fail(capacity<Collection>());
            co_return std::move(result);
        }

        if (page->documents.size() > B::pageSize) co_return fail(capacity<Collection>());
        for (const FirestoreRecordDocument& document : page->documents) {
            auto record = converted<Collection>(document);
            if (!record) co_return fail(record.error());
            if (document.name != documentPath<Collection>(*path, record->id)) co_return fail(invalidData<Collection>());
            if (!document.updateTime || !FirestoreTimestamp::parse(*document.updateTime)) {
                co_return fail(invalidData<Collection>());
            }
            if (!seenIDs.insert(record->id).second) co_return fail(invalidData<Collection>());
            result.push_back({std::move(*record), *document.updateTime});
        }
        if (result.size() > B::maximumDocuments) co_return fail(capacity<Collection>());

        if (!page->hasNextPage()) co_return std::move(result);
        if (!seenTokens.insert(*page->nextPageToken).second) co_return fail(invalidData<Collection>());
        totalBytes += body->size();
        pageToken = std::move(page->nextPageToken);
    }
}

template <typename Collection>
QCoro::Task<Result<void, SyncFailure<Collection>>> writeRecord(Endpoint endpoint, EncryptedSyncRecord record,
                                                           std::optional<std::string> expectedUpdateTime,
                                                           std::string ownerUID, std::string idToken,
                                                           CancellationToken cancellation)
{
    using B = Backend<Collection>;
    const bool rulesHold = record.recordType == Collection::recordType && record.revision >= 1
        && record.revision <= B::maximumRevision && record.ciphertext.size() <= B::maximumCiphertextBytes
        && record.deleted == record.ciphertext.empty();
    if (!rulesHold) co_return fail(invalidData<Collection>());

    // Revision 1 may only create the document, a later one only replace the document as it was listed.
    std::optional<FirestoreRequest::QueryItems> precondition;
    if (!expectedUpdateTime) {
        if (record.revision == 1) precondition = FirestoreRequest::mustNotExistPrecondition();
    } else if (record.revision >= 2) {
        precondition = FirestoreRequest::updateTimePrecondition(*expectedUpdateTime);
    }
    if (!precondition) co_return fail(invalidData<Collection>());

    auto writeRequest = request<Collection>(endpoint, ownerUID, idToken, record.id, *precondition);
    if (!writeRequest) co_return fail(writeRequest.error());
    writeRequest->method = "PATCH";
    writeRequest->body = FirestoreRecordDocument::writeBody(record);
    auto body = co_await receive<Collection>(*endpoint.session, std::move(*writeRequest), B::writeReplyBytes, true,
                                             cancellation);
    if (!body) co_return fail(body.error());

    auto document = decodeFirestoreDocumentBody(*body);
    if (!document) co_return fail(SyncFailure<Collection>(document.error()));
    auto stored = converted<Collection>(*document);
    if (!stored) co_return fail(stored.error());
    const auto path = prefix<Collection>(endpoint, ownerUID);
    if (document->name != documentPath<Collection>(*path, record.id) || *stored != record) {
        co_return fail(invalidData<Collection>());
    }
    co_return {};
}

} // namespace

template <typename Collection>
FirestoreSyncRecordBackend<Collection>::FirestoreSyncRecordBackend(std::string projectID, HTTPClient& session,
                                                                   QUrl apiRoot)
    : projectID_(std::move(projectID)), session_(&session), apiRoot_(std::move(apiRoot))
{
}

template <typename Collection>
bool FirestoreSyncRecordBackend<Collection>::isReadable(const EncryptedSyncRecord& record)
{
    return record.recordType == Collection::recordType && record.ciphertext.size() <= maximumCiphertextBytes
        && record.nonce.size() == 12 && record.authenticationTag.size() == 16 && record.keyVersion == 1
        && record.formatVersion == 1 && record.revision >= 1 && record.revision <= maximumRevision
        && record.deleted == record.ciphertext.empty();
}

template <typename Collection>
QCoro::Task<Result<std::vector<FirestoreCloudDocument<Collection>>, FirestoreSyncBackendFailure<Collection>>>
FirestoreSyncRecordBackend<Collection>::fetch(std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    return listCollection<Collection>(Endpoint{projectID_, session_, apiRoot_}, std::move(ownerUID),
                                      std::move(idToken), std::move(cancellation));
}

template <typename Collection>
QCoro::Task<Result<void, FirestoreSyncBackendFailure<Collection>>> FirestoreSyncRecordBackend<Collection>::write(
    EncryptedSyncRecord record, std::optional<std::string> expectedUpdateTime, std::string ownerUID,
    std::string idToken, CancellationToken cancellation)
{
    return writeRecord<Collection>(Endpoint{projectID_, session_, apiRoot_}, std::move(record),
                                   std::move(expectedUpdateTime), std::move(ownerUID), std::move(idToken),
                                   std::move(cancellation));
}

template class FirestoreSyncRecordBackend<BookmarkSyncCollection>;
template class FirestoreSyncRecordBackend<SnippetSyncCollection>;

} // namespace Kelvary
