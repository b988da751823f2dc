#pragma once

// How the backends with the eight common error cases (hosts, groups and passwords; connection logs) read a
// status and a failed listing: one rule for both, each in its own error type.

#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"

#include <string_view>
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

} // namespace Kelvary::FirestoreBackendErrors
