#pragma once

// How the backends with the eight common error cases (hosts, groups and passwords; connection logs) read a
// status and a failed listing, and list their collection: one rule for both, each in its own error type.

#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace Kelvary::FirestoreBackendErrors {

// A status other than 200: 401, 403, 409 and 412 (or, for a write under a precondition, its refusal) have
// cases of their own; every other status is `serverFailure`.
template <typename Error>
Error statusError(int status, bool preconditioned, std::string_view body)
{
    switch (FirestoreRequest::classify(status, preconditioned, body)) {
    case FirestoreRequest::Status::authenticationExpired: return Error::authenticationExpired();
    case FirestoreRequest::Status::permissionDenied: return Error::permissionDenied();
    case FirestoreRequest::Status::documentAlreadyExists: return Error::documentAlreadyExists();
    case FirestoreRequest::Status::success:
    case FirestoreRequest::Status::serverFailure: break;
    }
    return Error::serverFailure(status);
}

// A listing that failed: the HTTP client's error unchanged, a bound passed as `responseTooLarge` or
// `tooManyPages`, a status as above, and anything the server got wrong as `invalidResponse`.
// The error a single write would have met where a batched commit stopped: a write refused before sending is
// `invalidRecord`.
template <typename Error>
std::variant<Error, URLLoadingError> batchError(const FirestoreBatchFailure& failure)
{
    using Kind = FirestoreBatchFailure::Kind;
    switch (failure.kind) {
    case Kind::invalidRequest: return Error::invalidRecord();
    case Kind::transport: return failure.transport;
    case Kind::status: return statusError<Error>(failure.status, true, failure.body);
    case Kind::responseTooLarge: return Error::responseTooLarge();
    // Another computer wrote the collection first, as a refused precondition says of one record.
    case Kind::markMoved: return Error::documentAlreadyExists();
    case Kind::invalidResponse: break;
    }
    return Error::invalidResponse();
}

template <typename Error>
std::variant<Error, URLLoadingError> listingError(const FirestoreListingFailure& failure)
{
    using Kind = FirestoreListingFailure::Kind;
    switch (failure.kind) {
    case Kind::invalidRequest: return Error::invalidRecord();
    case Kind::transport: return failure.transport;
    case Kind::pageTooLarge:
    case Kind::listingTooLarge: return Error::responseTooLarge();
    case Kind::status: return statusError<Error>(failure.status, false, failure.body);
    case Kind::tooManyPages:
    case Kind::tooManyDocuments: return Error::tooManyPages();
    case Kind::invalidPage:
    case Kind::foreignDocument:
    case Kind::duplicateDocument:
    case Kind::repeatedPageToken:
    case Kind::rejected: break;
    }
    return Error::invalidResponse();
}

// The backend's whole collection, page by page within the backend's bounds, each document to `take`; the
// server's clock goes to `serverDate`, which must outlive the call. The failure, or none. Without
// `takesDocuments`, only the backend's copy is brought up and `take` sees nothing.
template <typename Error, typename Backend>
QCoro::Task<std::optional<std::variant<Error, URLLoadingError>>>
listCollection(Backend backend, std::string ownerUID, std::string_view collection, std::string idToken,
               FirestoreCollectionListing::DocumentHandler take, std::optional<Date>& serverDate,
               CancellationToken cancellation, bool takesDocuments = true)
{
    FirestoreCollectionListing::Limits limits;
    limits.pageSize = Backend::pageSize;
    limits.maximumPages = Backend::maximumPages;
    limits.pageBodyBytes = backend.listingPageBodyBytes;
    limits.listingBytes = backend.listingBytes;
    limits.headers = {{"Accept", "application/json"}};
    limits.mirror = backend.mirror;
    limits.refreshMirror = backend.refreshesMirror;
    limits.takesDocuments = takesDocuments;
    // Named, not made in the awaited call: GCC 12 mishandles such temporaries with strings in a coroutine frame.
    FirestoreCollectionListing::Collection listedCollection{backend.projectID, std::move(ownerUID), std::string(collection)};
    FirestoreCollectionListing::PageHandler page = FirestoreCollectionListing::keepingServerDate(serverDate);
    auto listed = co_await FirestoreCollectionListing::list(backend.session, backend.apiRoot, std::move(listedCollection),
                                                            std::move(idToken), std::move(limits), std::move(take),
                                                            std::move(page), std::move(cancellation));
    if (!listed) co_return listingError<Error>(listed.error());
    co_return std::nullopt;
}

} // namespace Kelvary::FirestoreBackendErrors
