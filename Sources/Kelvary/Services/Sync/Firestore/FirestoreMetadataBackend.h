#pragma once

// The client of the collection "users/<uid>/vault", which holds one encrypted record per host, group and saved
// password. It lists the whole collection (each record with its document's update time, and the server's clock),
// and writes records one at a time or in batched commits, each under a precondition, so that a write never
// replaces what another computer wrote after this one listed: a new record only where no document exists yet,
// a changed one only while its document still has the update time that was listed. Every refusal of a precondition is
// `documentAlreadyExists`. A deletion travels as a tombstone record; documents are never deleted.
//
// Everything this side could get wrong (the record, an empty token, an owner or project that is no single
// path segment) is refused before anything is sent. Any reply that is not exactly as expected ends the whole
// operation; a listing is complete and verified or fails. Errors of the HTTP client itself, cancellation
// included, pass through unchanged.
//
// A value of three fields, used from the thread of its HTTP client; the client must outlive each call.

#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"

#include <QUrl>

#include <QCoroTask>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kelvary {

struct FirestoreMetadataSnapshot {
    // Every document of the collection, verified, in the server's order page after page.
    std::vector<EncryptedSyncRecord> records;
    // Each document's last write, for the records whose document carried a readable time.
    std::map<UUID, Date> updateTimes;
    // The same times exactly as the server wrote them: the precondition of the record's next `upsert`.
    std::map<UUID, std::string> updateTimeTexts;
    // The server's clock: the "Date" header of the first page whose header reads.
    std::optional<Date> serverDate;
};

using FirestoreMetadataFailure = std::variant<FirestoreMetadataBackendError, URLLoadingError>;

template <typename T>
using FirestoreMetadataResult = Result<T, FirestoreMetadataFailure>;

// One record of a batched write and what its document must be found as: `mustNotExist` where a single write would
// be `create` (or an `upsert` with no listed time), the listed update time where it would be `upsert`.
struct FirestoreMetadataWrite {
    EncryptedSyncRecord record;
    FirestorePrecondition precondition;
};

struct FirestoreMetadataBackend {
    static constexpr std::string_view collectionName = "vault";
    static constexpr std::size_t pageSize = 100;
    static constexpr std::size_t maximumPages = 100;
    static constexpr std::size_t pageBodyBytes = 10'485'760;
    static constexpr std::size_t writeReplyBytes = 131'072;
    static constexpr std::size_t maximumCiphertextBytes = 65'536;

    std::string projectID;
    HTTPClient* session = nullptr;
    // The REST root of interface version 1, e.g. "https://firestore.googleapis.com/v1".
    QUrl apiRoot;
    // This computer's copy of the collection, when the caller keeps one: listings go through it (one read when
    // nothing changed) and commits go into it.
    FirestoreCollectionMirror* mirror = nullptr;
    // Whether a listing brings the copy up to the cloud first; otherwise it gives the copy as this computer's
    // commits left it, without a request once the copy knows the collection.
    bool refreshesMirror = true;
    // What one page, and all the pages of a listing together, may read. The defaults are the bounds; smaller ones
    // let a test cross them without moving a hundred mebibytes.
    std::size_t listingPageBodyBytes = pageBodyBytes;
    std::size_t listingBytes = FirestoreCollectionListing::maximumListingBytes;

    // The same backend, listing the copy as this computer's commits left it.
    FirestoreMetadataBackend asCommitted() const
    {
        FirestoreMetadataBackend committed = *this;
        committed.refreshesMirror = false;
        return committed;
    }

    // The whole collection.
    QCoro::Task<FirestoreMetadataResult<FirestoreMetadataSnapshot>> fetchSnapshot(
        std::string ownerUID, std::string idToken, CancellationToken cancellation = {}) const;

    // Brings the copy up to the collection as `fetchSnapshot` would (one read when nothing changed) and gives the
    // server's clock of that read, without taking a record out of the copy: the caller then lists the copy as
    // committed, or needs nothing of it. Only through a copy (`invalidRecord` without one).
    QCoro::Task<FirestoreMetadataResult<std::optional<Date>>> refreshCopy(std::string ownerUID, std::string idToken,
                                                                          CancellationToken cancellation = {}) const;

    // The host and group records of a full listing, in its order; password records are left out.
    QCoro::Task<FirestoreMetadataResult<std::vector<EncryptedSyncRecord>>> fetchAll(
        std::string ownerUID, std::string idToken, CancellationToken cancellation = {}) const;

    // Writes a record whose document must not exist yet, in a commit of its own; gives the record as the server
    // stored it.
    QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> create(EncryptedSyncRecord record, std::string ownerUID,
                                                                     std::string idToken,
                                                                     CancellationToken cancellation = {}) const;

    // Writes a record over the document a listing showed with `listedUpdateTime` (its text in
    // `updateTimeTexts`), only while the document still has that time; with no time, only where no document
    // exists. Gives the record as the server stored it.
    QCoro::Task<FirestoreMetadataResult<EncryptedSyncRecord>> upsert(EncryptedSyncRecord record, std::string ownerUID,
                                                                     std::string idToken,
                                                                     std::optional<std::string> listedUpdateTime,
                                                                     CancellationToken cancellation = {}) const;

    // Writes the records in their order in batched commits (FirestoreBatchCommit), each to
    // "users/<owner>/vault/<id in lower case>". A record that is not acceptable, an empty token or an owner that
    // is no single segment refuses the whole call before anything is sent (`invalidRequest`). A written record is
    // held as `FirestoreRecordDocument::stored` gives it (`modifiedAt` to the millisecond): that is what a caller
    // registers.
    QCoro::Task<FirestoreBatchOutcome> commitRecords(std::vector<FirestoreMetadataWrite> writes, std::string ownerUID,
                                                     std::string idToken, FirestoreBatchCommit::Committed committed = {},
                                                     CancellationToken cancellation = {},
                                                     FirestoreBatchCommit::Options options = {}) const;

    // The failure a single write would have met where a batched walk stopped.
    static FirestoreMetadataFailure failure(const FirestoreBatchFailure& failure);

    // The rules every record written or read must meet.
    static bool isAcceptable(const EncryptedSyncRecord& record);
};

} // namespace Kelvary
