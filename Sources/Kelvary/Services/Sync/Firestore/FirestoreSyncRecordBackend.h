#pragma once

// The client of one per-account collection of encrypted records that a sync engine merges itself (bookmarks,
// snippets): `fetch` lists the whole collection with each document's update time exactly as the server wrote
// it, `write` stores one record under optimistic concurrency and `writeAll` many in batched commits, each
// under the precondition `write` would give it. Revision 1 may only create its document; every later revision
// may only replace the document while it still has the update time the caller listed. A deletion travels as a
// tombstone record.
//
// One implementation serves every such collection; a `Collection` names the collection, its record type and
// the sync error of its engine, and makes each type here distinct per collection (FirestoreBookmarkBackend.h,
// FirestoreSnippetBackend.h). What a listing gives is complete and verified: every record of the collection's
// type, ids unique, each name the document path of its id, every update time readable; otherwise it fails, and
// nothing of it is kept. Bodies are read as they arrive and never held beyond their bounds (a page 10 MiB, a
// whole listing the bound every listing has, a write reply 256 KiB); a collection beyond 6,000 records or that
// bound is the sync error's `capacity`. Everything this side could get wrong is refused as the sync error's `invalidData` before anything
// is sent. JSON that does not decode, the HTTP client's errors and cancellation pass through unchanged.
//
// Used from the thread of its HTTP client, which must outlive each call.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"

#include <QUrl>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Kelvary {

// The backend's own failures: plain cases without texts (the callers choose what the user reads).
template <typename Collection>
class FirestoreSyncBackendError {
public:
    enum class Kind {
        serverFailure,
        invalidResponse,
        responseTooLarge,
        permissionDenied,
        authenticationExpired,
        documentAlreadyExists,
        // Part of the type for the callers' sake; no operation raises it.
        invalidRecord,
    };

    // A status other than 200, 401, 403, 409 and 412 (a refused precondition aside).
    static FirestoreSyncBackendError serverFailure(int status) { return {Kind::serverFailure, status}; }
    // A listed document or a write's reply that is no valid record of the collection's type.
    static FirestoreSyncBackendError invalidResponse() { return {Kind::invalidResponse}; }
    // A 200 reply that announces or delivers more than the request's bound.
    static FirestoreSyncBackendError responseTooLarge() { return {Kind::responseTooLarge}; }
    static FirestoreSyncBackendError permissionDenied() { return {Kind::permissionDenied}; }
    static FirestoreSyncBackendError authenticationExpired() { return {Kind::authenticationExpired}; }
    // The precondition was refused: another computer wrote the document first.
    static FirestoreSyncBackendError documentAlreadyExists() { return {Kind::documentAlreadyExists}; }
    static FirestoreSyncBackendError invalidRecord() { return {Kind::invalidRecord}; }

    Kind kind() const { return kind_; }
    // The status of `serverFailure`, 0 otherwise.
    int status() const { return status_; }

    friend bool operator==(const FirestoreSyncBackendError&, const FirestoreSyncBackendError&) = default;

private:
    FirestoreSyncBackendError(Kind kind, int status = 0) : kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

// One listed record with its document's update time exactly as the server sent it: the precondition of the
// record's next write.
template <typename Collection>
struct FirestoreCloudDocument {
    EncryptedSyncRecord record;
    std::string updateTime;

    friend bool operator==(const FirestoreCloudDocument&, const FirestoreCloudDocument&) = default;
};

// One record of a batched write with the update time its document was listed with: none for revision 1, which
// may only create the document, the listed time for a later revision, as `write` takes them.
struct FirestoreSyncRecordWrite {
    EncryptedSyncRecord record;
    std::optional<std::string> expectedUpdateTime;
};

// The HTTP client's own error (cancellation included), the backend's error, the sync error (`invalidData`,
// `capacity`), or JSON that did not decode. The client's error comes first because it alone has an empty
// value, which a result without a value needs.
template <typename Collection>
using FirestoreSyncBackendFailure = std::variant<URLLoadingError, FirestoreSyncBackendError<Collection>,
                                                 typename Collection::SyncError, DecodingError>;

// What a sync engine takes: the two operations, so that it can also be driven against a stand-in.
template <typename Collection>
class SyncRecordBackend {
public:
    using CloudDocument = FirestoreCloudDocument<Collection>;
    using Failure = FirestoreSyncBackendFailure<Collection>;

    virtual ~SyncRecordBackend() = default;

    // Every document of the owner's collection, in the server's order page after page.
    virtual QCoro::Task<Result<std::vector<CloudDocument>, Failure>> fetch(std::string ownerUID, std::string idToken,
                                                                         CancellationToken cancellation = {}) = 0;

    // Stores `record` under the precondition `expectedUpdateTime` chooses (none: revision 1, which creates the
    // document; a listed time: revision 2 or more, which replaces it while unchanged). Returns once the server
    // answered with a document equal to the record.
    virtual QCoro::Task<Result<void, Failure>> write(EncryptedSyncRecord record,
                                                     std::optional<std::string> expectedUpdateTime,
                                                     std::string ownerUID, std::string idToken,
                                                     CancellationToken cancellation = {}) = 0;

    // Writes the records in their order in batched commits (FirestoreBatchCommit), each to the document `write`
    // would write and under the precondition `write` would choose. A record `write` would refuse, an empty
    // token or an owner that is no single segment refuses the whole call before anything is sent
    // (`invalidRequest`). The server stores each record as sent, so a written record is what a caller
    // registers; a refused one was written first by another computer. `FirestoreSyncRecordBackend::failure`
    // reads where a walk stopped.
    virtual QCoro::Task<FirestoreBatchOutcome> writeAll(std::vector<FirestoreSyncRecordWrite> writes,
                                                        std::string ownerUID, std::string idToken,
                                                        CancellationToken cancellation = {}) = 0;
};

template <typename Collection>
class FirestoreSyncRecordBackend final : public SyncRecordBackend<Collection> {
public:
    using CloudDocument = FirestoreCloudDocument<Collection>;
    using Failure = FirestoreSyncBackendFailure<Collection>;
    using Error = FirestoreSyncBackendError<Collection>;

    static constexpr std::size_t pageSize = 50;
    static constexpr std::size_t maximumPages = 120;
    static constexpr std::size_t maximumDocuments = 6'000;
    static constexpr std::size_t pageBodyBytes = 10'485'760;
    static constexpr std::size_t listingBytes = FirestoreCollectionListing::maximumListingBytes;
    static constexpr std::size_t writeReplyBytes = 262'144;
    static constexpr std::size_t maximumCiphertextBytes = 131'072;
    static constexpr std::uint64_t maximumRevision = 9'223'372'036'854'775'806;
    static constexpr std::string_view collectionName = Collection::name;

    // What a listing without a copy may read: one page, and all its pages together. The defaults are the bounds;
    // smaller ones let a test cross them without moving a hundred mebibytes.
    struct ListingBounds {
        std::size_t pageBodyBytes = FirestoreSyncRecordBackend::pageBodyBytes;
        std::size_t listingBytes = FirestoreSyncRecordBackend::listingBytes;
    };

    // `apiRoot` is the REST root of interface version 1, e.g. "https://firestore.googleapis.com/v1".
    FirestoreSyncRecordBackend(std::string projectID, HTTPClient& session, QUrl apiRoot, ListingBounds bounds = {});

    const std::string& projectID() const { return projectID_; }
    HTTPClient& session() const { return *session_; }
    const QUrl& apiRoot() const { return apiRoot_; }
    const ListingBounds& listingBounds() const { return bounds_; }
    // This computer's copy of the collection, when the caller keeps one: listings go through it (one read when
    // nothing changed) and commits go into it.
    void keepCopy(FirestoreCollectionMirror* mirror) { mirror_ = mirror; }

    QCoro::Task<Result<std::vector<CloudDocument>, Failure>> fetch(std::string ownerUID, std::string idToken,
                                                                 CancellationToken cancellation = {}) override;
    QCoro::Task<Result<void, Failure>> write(EncryptedSyncRecord record, std::optional<std::string> expectedUpdateTime,
                                             std::string ownerUID, std::string idToken,
                                             CancellationToken cancellation = {}) override;
    QCoro::Task<FirestoreBatchOutcome> writeAll(std::vector<FirestoreSyncRecordWrite> writes, std::string ownerUID,
                                                std::string idToken, CancellationToken cancellation = {}) override;

    // The failure a single write would have met where a batched walk stopped: a refused call is the sync
    // error's `invalidData`, the HTTP client's error passes through, a status reads as a write's.
    static Failure failure(const FirestoreBatchFailure& failure);

    // The rules every listed or echoed record must meet.
    static bool isReadable(const EncryptedSyncRecord& record);

private:
    std::string projectID_;
    HTTPClient* session_;
    QUrl apiRoot_;
    ListingBounds bounds_;
    FirestoreCollectionMirror* mirror_ = nullptr;
};

} // namespace Kelvary
