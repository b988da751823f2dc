#pragma once

// The client of the collection "users/<uid>/connectionLogs", one encrypted connection audit record per
// document. A record is written once and never changed: it is created where no document exists yet, listed
// with the whole collection, and deleted. Its documents carry only the record type, the three sealed byte
// strings and the two versions; revision, time, device and deletion flag never travel, and every record read
// back carries the fixed values every computer seals audit records under. Creates and deletions go one at a
// time or many in batched commits (FirestoreBatchCommit).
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
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackendError.h"

#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Kelvary {

struct FirestoreConnectionAuditSnapshot {
    // Every document of the collection, verified, in the server's order page after page.
    std::vector<EncryptedSyncRecord> records;
    // The server's clock: the "Date" header of the first page whose header reads.
    std::optional<Date> serverDate;
};

using FirestoreConnectionAuditFailure = std::variant<FirestoreConnectionAuditBackendError, URLLoadingError>;

template <typename T>
using FirestoreConnectionAuditResult = Result<T, FirestoreConnectionAuditFailure>;

struct FirestoreConnectionAuditBackend {
    static constexpr std::size_t pageSize = 100;
    static constexpr std::size_t maximumPages = 100;
    static constexpr std::size_t pageBodyBytes = 10'485'760;
    static constexpr std::size_t createReplyBytes = 131'072;
    static constexpr std::size_t maximumCiphertextBytes = 65'536;

    std::string projectID;
    HTTPClient* session = nullptr;
    // The REST root of interface version 1, e.g. "https://firestore.googleapis.com/v1".
    QUrl apiRoot;
    // This computer's copy of the collection, when the caller keeps one (FirestoreMetadataBackend's `mirror`).
    FirestoreCollectionMirror* mirror = nullptr;
    bool refreshesMirror = true;
    // What one page, and all the pages of a listing together, may read. The defaults are the bounds; smaller ones
    // let a test cross them without moving a hundred mebibytes.
    std::size_t listingPageBodyBytes = pageBodyBytes;
    std::size_t listingBytes = FirestoreCollectionListing::maximumListingBytes;

    // The whole collection.
    QCoro::Task<FirestoreConnectionAuditResult<FirestoreConnectionAuditSnapshot>> fetchSnapshot(
        std::string ownerUID, std::string idToken, CancellationToken cancellation = {}) const;

    // Writes a record whose document must not exist yet; gives the record as the server stored it.
    QCoro::Task<FirestoreConnectionAuditResult<EncryptedSyncRecord>> create(EncryptedSyncRecord record,
                                                                           std::string ownerUID, std::string idToken,
                                                                           CancellationToken cancellation = {}) const;

    // Deletes the record's document ("delete" is a keyword here); one already gone counts as deleted.
    QCoro::Task<FirestoreConnectionAuditResult<std::monostate>> deleteRecord(UUID recordID, std::string ownerUID, std::string idToken,
                                                            CancellationToken cancellation = {}) const;

    // Writes the records in their order in batched commits, each where no document exists yet, as `create` would
    // write it. A record `create` would refuse, an empty token or an owner that is no single segment refuses the
    // whole call before anything is sent (`invalidRequest`). A refused write found its document there already.
    QCoro::Task<FirestoreBatchOutcome> createAll(std::vector<EncryptedSyncRecord> records, std::string ownerUID,
                                                 std::string idToken, CancellationToken cancellation = {}) const;

    // Deletes the records' documents in their order in batched commits; one already gone counts as deleted. An
    // empty token or an owner that is no single segment refuses the whole call before anything is sent.
    QCoro::Task<FirestoreBatchOutcome> deleteAll(std::vector<UUID> recordIDs, std::string ownerUID, std::string idToken,
                                                 CancellationToken cancellation = {}) const;

    // The failure a single create or delete would have met where a batched walk stopped.
    static FirestoreConnectionAuditFailure failure(const FirestoreBatchFailure& failure);

    // The rules every record written must meet.
    static bool isUploadable(const EncryptedSyncRecord& record);
};

} // namespace Kelvary
