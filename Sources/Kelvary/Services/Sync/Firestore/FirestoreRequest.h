#pragma once

// What every request to the Firestore REST interface has in common: the resource paths below the REST root,
// URLs with each value as exactly one path segment and every query value percent-encoded, the request shape
// (bearer token, 60-second time-out) and the reading of a reply's status.
//
// A path value is refused when it is empty, contains "/" or is "." or "..": the URL layer would resolve a dot
// segment before sending and the server reads an encoded "/" as a separator, so such a value would address
// another document than the one named.

#include "Kelvary/Platform/HTTP/HTTPClient.h"

#include <QUrl>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelvary::FirestoreRequest {

inline constexpr std::chrono::milliseconds timeout{60'000};

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Whether a value may stand as one path segment.
bool isSafeSegment(std::string_view value);

// "projects/<project>/databases/(default)/documents/users/<owner>/<collection>", or nothing when the project
// or the owner is not a safe segment.
std::optional<std::string> collectionPath(std::string_view projectID, std::string_view ownerUID,
                                          std::string_view collection);

// `apiRoot` followed by the non-empty "/"-separated pieces of `path`, each percent-encoded as one segment, and
// the query items in order. Nothing when the root is no absolute URL or the result is not valid.
std::optional<QUrl> url(const QUrl& apiRoot, std::string_view path, const QueryItems& query = {});

// A request with the method, URL, "Authorization: Bearer <token>", the further headers and the time-out.
HTTPRequest make(std::string method, QUrl url, std::string_view idToken, std::vector<HTTPHeader> headers = {});

// The query items of an update-time precondition: the stored time to the nanosecond as
// "currentDocument.updateTime.seconds" and ".nanos" (the text form of the same parameter is read as time 0).
// Nothing when the text is no timestamp.
std::optional<QueryItems> updateTimePrecondition(std::string_view updateTimeText);
inline const QueryItems& mustNotExistPrecondition()
{
    static const QueryItems items = {{"currentDocument.exists", "false"}};
    return items;
}

// How a reply's status reads. 200 alone is success; another 2xx is a failure like any unlisted status.
enum class Status {
    success,
    authenticationExpired, // 401
    permissionDenied,      // 403
    documentAlreadyExists, // 409, 412, or a refused precondition
    serverFailure,         // anything else
};

// `preconditioned`: the request was a write with a precondition, where a 400 whose error says
// "FAILED_PRECONDITION" is the document having moved on (that is how the server refuses the precondition).
Status classify(int status, bool preconditioned, std::string_view body);

// The most bytes of an error body that are looked into.
inline constexpr std::size_t errorBodyBytes = 65'536;

} // namespace Kelvary::FirestoreRequest
