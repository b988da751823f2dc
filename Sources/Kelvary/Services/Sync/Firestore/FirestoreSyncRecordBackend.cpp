/*
 * Reads and writes one account's encrypted records in a Firestore collection, with one set of
 * function templates for both bookmarks and snippets. The public methods copy the backend's
 * members into an `Endpoint` and hand it to a coroutine. A fetch goes through the shared
 * collection listing, where a callback decodes and checks each document before it joins the
 * result. Single and batched writes share one path: records are checked and given a precondition,
 * then go out through `FirestoreBatchCommit`. Failures of the listing and of the commit are turned
 * into the collection's own failure type at the end of each path.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreSyncRecordBackend.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBackendErrors.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include <utility>

namespace Kelvary {

namespace {

// What one call needs of the backend, copied into the call so that the backend value may go meanwhile.
struct Endpoint {
    std::string projectID;
    // Not owned. The client must outlive the call, since only its address is copied here.
    HTTPClient* session = nullptr;
    QUrl apiRoot;
    // Not owned either, and null as long as the caller keeps no copy of the collection.
    FirestoreCollectionMirror* mirror = nullptr;
    // A listing's bounds (writes list nothing).
    std::size_t pageBodyBytes = FirestoreCollectionListing::Limits{}.pageBodyBytes;
    std::size_t listingBytes = FirestoreCollectionListing::maximumListingBytes;
};

template <typename Collection>
using Backend = FirestoreSyncRecordBackend<Collection>;

template <typename Collection>
using SyncFailure = FirestoreSyncBackendFailure<Collection>;

template <typename Collection>
using Error = FirestoreSyncBackendError<Collection>;

// Stands both for input refused before sending and for a listing that breaks the collection's
// rules.
template <typename Collection>
SyncFailure<Collection> invalidData()
{
    return SyncFailure<Collection>(Collection::SyncError::invalidData);
}

// Tells the engine that the collection exceeds a bound. It comes from listings alone, when the
// bytes, pages or documents run over.
template <typename Collection>
SyncFailure<Collection> capacity()
{
    return SyncFailure<Collection>(Collection::SyncError::capacity);
}

// The collection path text of the owner, after the checks of the project and the owner.
template <typename Collection>
Result<std::string, SyncFailure<Collection>> prefix(const Endpoint& endpoint, std::string_view ownerUID)
{
    // For project "p", owner "u1" and the snippet collection this gives
    // "projects/p/databases/(default)/documents/users/u1/commandSnippets". An owner such as "a/b"
    // gives nothing and so becomes `invalidData`.
    std::optional<std::string> path = FirestoreRequest::collectionPath(endpoint.projectID, ownerUID, Collection::name);
    if (!path) return fail(invalidData<Collection>());
    return std::move(*path);
}

// The lower-case id is a rule shared with `batchWrites`. A listing compares each document's name
// with this text, so a change of spelling on one side alone would make the next fetch refuse what
// was written.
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
    if (reply->status != 200) {
        co_return fail(SyncFailure<Collection>(
            FirestoreBackendErrors::statusError<Error<Collection>>(reply->status, preconditioned, reply->body)));
    }
    if (reply->bodyTooLarge) co_return fail(SyncFailure<Collection>(Error<Collection>::responseTooLarge()));
    co_return std::move(reply->body);
}

// A document converted into a record that meets the read rules, or the backend's `invalidResponse`.
template <typename Collection>
Result<EncryptedSyncRecord, SyncFailure<Collection>> converted(const FirestoreRecordDocument& document)
{
    std::optional<EncryptedSyncRecord> record = document.record();
    // A document without a record and a record that breaks the read rules fail alike. The optional
    // is tested first because `isReadable` needs a value.
    if (!record || !Backend<Collection>::isReadable(*record)) {
        return fail(SyncFailure<Collection>(Error<Collection>::invalidResponse()));
    }
    return std::move(*record);
}

// Sorts the listing's failures by what the engine can do with them: transport and status errors
// keep their meaning, exceeded totals become `capacity`, and the kinds that break out of the
// switch become `invalidData`. A single page that is too large is the backend's
// `responseTooLarge`, not `capacity`.
template <typename Collection>
SyncFailure<Collection> listingFailure(const FirestoreListingFailure& failure)
{
    using Kind = FirestoreListingFailure::Kind;
    switch (failure.kind) {
    case Kind::transport: return SyncFailure<Collection>(failure.transport);
    case Kind::pageTooLarge: return SyncFailure<Collection>(Error<Collection>::responseTooLarge());
    case Kind::status:
        // A listing carries no precondition, so false and an empty body are passed: no status can
        // read as a refused precondition by way of its text.
        return SyncFailure<Collection>(FirestoreBackendErrors::statusError<Error<Collection>>(failure.status, false, {}));
    // Without details a default `DecodingError` stands in, so the caller still sees the decoding
    // alternative of the variant.
    case Kind::invalidPage: return SyncFailure<Collection>(failure.decoding.value_or(DecodingError()));
    case Kind::listingTooLarge:
    case Kind::tooManyPages:
    case Kind::tooManyDocuments: return capacity<Collection>();
    case Kind::invalidRequest:
    case Kind::foreignDocument:
    case Kind::duplicateDocument:
    case Kind::repeatedPageToken:
    case Kind::rejected: break;
    }
    return invalidData<Collection>();
}

template <typename Collection>
QCoro::Task<Result<std::vector<FirestoreCloudDocument<Collection>>, SyncFailure<Collection>>> listCollection(
    Endpoint endpoint, std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    using B = Backend<Collection>;
    // `result`, `refused` and `path` are captured by reference in `take`. They live in this
    // coroutine's frame and so stay valid while the listing is awaited.
    std::vector<FirestoreCloudDocument<Collection>> result;
    // The precise reason why `take` turned a document down. It stays empty when `take` returns
    // false for a wrong name or update time, and the failure then comes from `listingFailure`.
    std::optional<SyncFailure<Collection>> refused;
    auto path = prefix<Collection>(endpoint, ownerUID);
    if (!path) co_return fail(path.error());
    const auto take = [&](const FirestoreListedDocument& listed) {
        auto document = FirestoreRecordDocument::decode(listed.document);
        if (!document) {
            // The place is built from the inside out: for index 3 first "[3]", then "documents".
            refused = SyncFailure<Collection>(
                document.error().nested("[" + std::to_string(listed.index) + "]").nested("documents"));
            return false;
        }
        // This has to come before the name check, which needs the id from inside the record.
        auto record = converted<Collection>(*document);
        if (!record) {
            refused = record.error();
            return false;
        }
        // The document its record's id names, exactly as this side writes it.
        if (document->name != documentPath<Collection>(*path, record->id)) return false;
        // The time is required because it becomes the precondition of the record's next write.
        // Without a readable one, the record could be listed but not replaced.
        if (!document->updateTime || !FirestoreTimestamp::parse(*document->updateTime)) return false;
        // The server's own text is kept, not the parsed time, so that nothing is lost or
        // reformatted before it is sent back.
        result.push_back({std::move(*record), *document->updateTime});
        return true;
    };
    FirestoreCollectionListing::Limits limits;
    // The three limits agree: 120 pages of 50 documents are exactly the 6,000 documents allowed.
    // Changing one of them calls for a look at the other two.
    limits.pageSize = B::pageSize;
    limits.maximumPages = B::maximumPages;
    // Both byte bounds come from the endpoint, not from the class constants, so that the bounds
    // given to the constructor take effect.
    limits.pageBodyBytes = endpoint.pageBodyBytes;
    limits.listingBytes = endpoint.listingBytes;
    limits.maximumDocuments = B::maximumDocuments;
    limits.sizeBeforeStatus = false;
    limits.headers = {{"Content-Type", "application/json"}};
    limits.mirror = endpoint.mirror;
    // Named, not made in the awaited call: GCC 12 mishandles such temporaries with strings in a coroutine frame.
    FirestoreCollectionListing::Collection listedCollection{endpoint.projectID, ownerUID, std::string(Collection::name)};
    auto listed = co_await FirestoreCollectionListing::list(endpoint.session, endpoint.apiRoot,
                                                            std::move(listedCollection), std::move(idToken),
                                                            std::move(limits), take, {}, std::move(cancellation));
    // Documents already collected are dropped with `result`; a caller gets the whole listing or
    // none of it.
    if (!listed) {
        // Asked first because it names the actual cause, where the listing knows only that its
        // callback said no.
        if (refused) co_return fail(*refused);
        co_return fail(listingFailure<Collection>(listed.error()));
    }
    co_return std::move(result);
}

// The rules a record must meet before it is sent.
template <typename Collection>
bool isWritable(const EncryptedSyncRecord& record)
{
    using B = Backend<Collection>;
    // A tombstone must have an empty ciphertext and a live record a non-empty one; any other mix
    // is refused. The size bound is inclusive, so exactly 131,072 bytes pass. The highest revision
    // is one below the largest signed 64-bit integer.
    return record.recordType == Collection::recordType && record.revision >= 1 && record.revision <= B::maximumRevision
        && record.ciphertext.size() <= B::maximumCiphertextBytes && record.deleted == record.ciphertext.empty();
}

// Revision 1 may only create the document, a later one only replace the document as it was listed; nothing for
// any other pairing, or a listed time that is no timestamp.
std::optional<FirestorePrecondition> preconditionOf(const EncryptedSyncRecord& record,
                                                    const std::optional<std::string>& expectedUpdateTime)
{
    // Revision 1 without a time creates the document. Revision 5 without a time is refused, since
    // it would claim to follow a document the caller never listed.
    if (!expectedUpdateTime) {
        if (record.revision != 1) return std::nullopt;
        return FirestorePrecondition::mustNotExist();
    }
    // Revision 1 with a time is refused here, as is revision 0. The time is checked now so that an
    // unreadable one stops the write before anything is sent.
    if (record.revision < 2 || !FirestoreTimestamp::parseExact(*expectedUpdateTime)) return std::nullopt;
    return FirestorePrecondition::updatedAt(*expectedUpdateTime);
}


// The commit's writes, each to "users/<owner>/<collection>/<id in lower case>" under its precondition; nothing
// when a record may not be written or the owner is no single segment.
template <typename Collection>
std::optional<std::vector<FirestoreWrite>> batchWrites(const std::vector<FirestoreSyncRecordWrite>& writes,
                                                      std::string_view ownerUID)
{
    // The owner is joined into the path as plain text below, where a "/" in it would add a segment
    // and address another place.
    if (!FirestoreRequest::isSafeSegment(ownerUID)) return std::nullopt;
    // This path starts at "users/", unlike the one from `prefix`, because the project is handed to
    // `FirestoreBatchCommit` separately.
    const std::string collectionText = "users/" + std::string(ownerUID) + "/" + std::string(Collection::name) + "/";
    std::vector<FirestoreWrite> batch;
    batch.reserve(writes.size());
    for (const FirestoreSyncRecordWrite& write : writes) {
        // One unfit record refuses the whole batch, so no part of it is sent. An empty list with a
        // valid owner gives an empty batch, not nothing.
        if (!isWritable<Collection>(write.record)) return std::nullopt;
        std::optional<FirestorePrecondition> precondition = preconditionOf(write.record, write.expectedUpdateTime);
        if (!precondition) return std::nullopt;
        FirestoreWrite one;
        one.documentPath = collectionText + write.record.id.lowercaseString();
        one.fields = FirestoreRecordDocument::Fields::encode(write.record);
        one.precondition = std::move(*precondition);
        batch.push_back(std::move(one));
    }
    return batch;
}

template <typename Collection>
QCoro::Task<FirestoreBatchOutcome> commitRecords(Endpoint endpoint, std::vector<FirestoreSyncRecordWrite> writes,
                                                 std::string ownerUID, std::string idToken,
                                                 CancellationToken cancellation)
{
    std::optional<std::vector<FirestoreWrite>> batch = batchWrites<Collection>(writes, ownerUID);
    if (!batch) {
        // `batchWrites` only reads `writes`, so their number is still known here for the outcome.
        co_return FirestoreBatchOutcome::refusedBeforeSending(writes.size());
    }
    // Lives in this coroutine's frame, so it outlasts the commit awaited on the next line.
    FirestoreBatchCommit commit{endpoint.projectID, endpoint.session, endpoint.apiRoot, endpoint.mirror};
    co_return co_await commit.commit(std::move(*batch), std::move(idToken), {}, std::move(cancellation));
}

// One record in a commit of its own, with the collection's change mark as every write: stored as sent once
// the server accepted it.
template <typename Collection>
QCoro::Task<Result<void, SyncFailure<Collection>>> writeRecord(Endpoint endpoint, EncryptedSyncRecord record,
                                                           std::optional<std::string> expectedUpdateTime,
                                                           std::string ownerUID, std::string idToken,
                                                           CancellationToken cancellation)
{
    if (idToken.empty() || endpoint.session == nullptr) co_return fail(invalidData<Collection>());
    // Called for its checks alone: the path text is dropped, and a bad project or owner ends the
    // call here.
    if (auto path = prefix<Collection>(endpoint, ownerUID); !path) co_return fail(path.error());
    std::vector<FirestoreSyncRecordWrite> writes;
    writes.push_back({std::move(record), std::move(expectedUpdateTime)});
    // A trial run whose batch is thrown away, so that a refused record is reported as
    // `invalidData`. `commitRecords` builds the batch again from the same `writes`, which
    // therefore must not be moved from before that call.
    if (!batchWrites<Collection>(writes, ownerUID)) co_return fail(invalidData<Collection>());
    const FirestoreBatchOutcome outcome = co_await commitRecords<Collection>(std::move(endpoint), std::move(writes),
                                                                             std::move(ownerUID), std::move(idToken),
                                                                             std::move(cancellation));
    // The failure is looked at before the states, because a state tells about the record only when
    // the walk was not stopped.
    if (outcome.failure) co_return fail(Backend<Collection>::failure(*outcome.failure));
    // Exactly one record was handed over, so the first state is this record's. A refusal is no
    // failure of the commit, which is why it has to be turned into an error here.
    if (outcome.states.front() == FirestoreBatchOutcome::State::refused) {
        co_return fail(SyncFailure<Collection>(Error<Collection>::documentAlreadyExists()));
    }
    co_return {};
}

} // namespace

// Keeps the address of `session` without owning it. `mirror_` starts out null, so listings and
// commits use no local copy until `keepCopy` is called.
template <typename Collection>
FirestoreSyncRecordBackend<Collection>::FirestoreSyncRecordBackend(std::string projectID, HTTPClient& session,
                                                                   QUrl apiRoot, ListingBounds bounds)
    : projectID_(std::move(projectID)), session_(&session), apiRoot_(std::move(apiRoot)), bounds_(bounds)
{
}

// A tombstone has to carry a 12-byte nonce and a 16-byte tag as well; only its ciphertext is
// empty. A record with any other key or format version is refused, which makes the whole listing
// fail, so a new version must be admitted here before any computer writes it.
template <typename Collection>
bool FirestoreSyncRecordBackend<Collection>::isReadable(const EncryptedSyncRecord& record)
{
    return record.recordType == Collection::recordType && record.ciphertext.size() <= maximumCiphertextBytes
        && record.nonce.size() == 12 && record.authenticationTag.size() == 16 && record.keyVersion == 1
        && record.formatVersion == 1 && record.revision >= 1 && record.revision <= maximumRevision
        && record.deleted == record.ciphertext.empty();
}

// Not a coroutine itself: the members are read before the task is returned, and the task works on
// copies. A later `keepCopy` therefore does not affect a fetch already begun.
template <typename Collection>
QCoro::Task<Result<std::vector<FirestoreCloudDocument<Collection>>, FirestoreSyncBackendFailure<Collection>>>
FirestoreSyncRecordBackend<Collection>::fetch(std::string ownerUID, std::string idToken, CancellationToken cancellation)
{
    const Endpoint endpoint{projectID_, session_, apiRoot_, mirror_, bounds_.pageBodyBytes, bounds_.listingBytes};
    return listCollection<Collection>(endpoint, std::move(ownerUID), std::move(idToken), std::move(cancellation));
}

// The endpoint leaves the listing bounds at their defaults, as `writeAll` does.
template <typename Collection>
QCoro::Task<Result<void, FirestoreSyncBackendFailure<Collection>>> FirestoreSyncRecordBackend<Collection>::write(
    EncryptedSyncRecord record, std::optional<std::string> expectedUpdateTime, std::string ownerUID,
    std::string idToken, CancellationToken cancellation)
{
    return writeRecord<Collection>(Endpoint{projectID_, session_, apiRoot_, mirror_}, std::move(record),
                                   std::move(expectedUpdateTime), std::move(ownerUID), std::move(idToken),
                                   std::move(cancellation));
}

// Hands back the outcome as it is, so a refused record shows in its state, where `write` would
// return `documentAlreadyExists`.
template <typename Collection>
QCoro::Task<FirestoreBatchOutcome> FirestoreSyncRecordBackend<Collection>::writeAll(
    std::vector<FirestoreSyncRecordWrite> writes, std::string ownerUID, std::string idToken,
    CancellationToken cancellation)
{
    return commitRecords<Collection>(Endpoint{projectID_, session_, apiRoot_, mirror_}, std::move(writes), std::move(ownerUID),
                                     std::move(idToken), std::move(cancellation));
}

// Gives callers of `writeAll` the same failure type as `write`, which itself uses this function.
template <typename Collection>
FirestoreSyncBackendFailure<Collection> FirestoreSyncRecordBackend<Collection>::failure(
    const FirestoreBatchFailure& failure)
{
    using Kind = FirestoreBatchFailure::Kind;
    switch (failure.kind) {
    case Kind::invalidRequest: return invalidData<Collection>();
    case Kind::transport: return Failure(failure.transport);
    // True and the body are passed on so that a 400 that reports a refused precondition can be
    // told from any other 400.
    case Kind::status: return Failure(FirestoreBackendErrors::statusError<Error>(failure.status, true, failure.body));
    case Kind::responseTooLarge: return Failure(Error::responseTooLarge());
    // Another computer wrote the collection first, as a refused precondition says of one record.
    case Kind::markMoved: return Failure(Error::documentAlreadyExists());
    // Leaves the switch for the return below, which also catches any value without a case of its
    // own.
    case Kind::invalidResponse: break;
    }
    return Failure(Error::invalidResponse());
}

// The member templates are defined only in this source file, so each collection needs a line here
// or its users will not link. These lines must stay below the definitions, since an instantiation
// covers only the members defined before it.
template class FirestoreSyncRecordBackend<BookmarkSyncCollection>;
template class FirestoreSyncRecordBackend<SnippetSyncCollection>;

} // namespace Kelvary
