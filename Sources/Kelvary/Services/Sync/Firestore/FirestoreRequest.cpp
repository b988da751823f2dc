/*
 * Builds the parts of a Firestore REST call and sorts the status of its reply. `collectionPath`
 * joins plain segments, `url` encodes them one by one, and `make` adds the token and headers. For
 * a conditional write `updateTimePrecondition` supplies query items, and `classify` has to be told
 * that a precondition was sent, or it takes a refusal with status 400 for a server failure.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

namespace Kelvary::FirestoreRequest {

namespace {

// Everything but the unreserved characters is encoded, so no value can add a segment, a query or a fragment,
// and "+" never reaches a server that might read it as a space. The parentheses of "(default)" stay as
// they are, as the REST interface writes them.
QByteArray encodedSegment(std::string_view piece)
{
    return QUrl::toPercentEncoding(QByteArray(piece.data(), qsizetype(piece.size())), "()");
}

QByteArray encodedQueryValue(std::string_view value)
{
    return QUrl::toPercentEncoding(QByteArray(value.data(), qsizetype(value.size())));
}

} // namespace

// Percent-encoding leaves dots as they are, and URL handling may resolve "." and ".." as steps
// within the path, so both are refused here. A slash would split the value into two segments.
bool isSafeSegment(std::string_view value)
{
    return !value.empty() && value.find('/') == std::string_view::npos && value != "." && value != "..";
}

std::optional<std::string> collectionPath(std::string_view projectID, std::string_view ownerUID,
                                          std::string_view collection)
{
    if (!isSafeSegment(projectID) || !isSafeSegment(ownerUID)) return std::nullopt;
    std::string path = "projects/";
    path.append(projectID).append("/databases/(default)/documents/users/").append(ownerUID);
    path.append("/").append(collection);
    return path;
}

std::optional<QUrl> url(const QUrl& apiRoot, std::string_view path, const QueryItems& query)
{
    if (!apiRoot.isValid() || apiRoot.isRelative() || apiRoot.host().isEmpty()) return std::nullopt;
    // The root's own query and fragment go, so that what is appended lands in the path. Without
    // its trailing slash, a root path "/v1/" and the path "a b/c" give "/v1/a%20b/c".
    QByteArray encoded = apiRoot.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        // Empty pieces are skipped, so doubled or outer slashes in `path` add no empty segment.
        if (slash > start) encoded += '/' + encodedSegment(path.substr(start, slash - start));
        start = slash + 1;
    }
    char separator = '?';
    for (const auto& [name, value] : query) {
        encoded += separator + encodedQueryValue(name) + '=' + encodedQueryValue(value);
        separator = '&';
    }
    // The text is already encoded; strict mode rejects a malformed one instead of repairing it
    // into another address.
    QUrl result = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!result.isValid()) return std::nullopt;
    return result;
}

HTTPRequest make(std::string method, QUrl url, std::string_view idToken, std::vector<HTTPHeader> headers)
{
    HTTPRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.push_back({"Authorization", "Bearer " + std::string(idToken)});
    for (auto& header : headers) request.headers.push_back(std::move(header));
    request.timeout = timeout;
    return request;
}

std::optional<QueryItems> updateTimePrecondition(std::string_view updateTimeText)
{
    // Seconds and nanoseconds are sent apart, so the fraction is kept whole: a time ending in
    // ".123456789Z" gives 123456789 nanoseconds. A rounded time would no longer equal the
    // document's.
    const std::optional<DateCodec::ExactTime> time = FirestoreTimestamp::parseExact(updateTimeText);
    if (!time) return std::nullopt;
    return QueryItems{
        {"currentDocument.updateTime.seconds", std::to_string(time->seconds)},
        {"currentDocument.updateTime.nanos", std::to_string(time->nanoseconds)},
    };
}

Status classify(int status, bool preconditioned, std::string_view body)
{
    switch (status) {
    case 200: return Status::success;
    case 401: return Status::authenticationExpired;
    case 403: return Status::permissionDenied;
    case 409:
    case 412: return Status::documentAlreadyExists;
    default: break;
    }
    // A 400 can also mean a malformed request, so it counts as a conflict only if a precondition
    // was sent and the body says so. A body above the limit is not parsed.
    if (status != 400 || !preconditioned || body.size() > errorBodyBytes) return Status::serverFailure;
    const std::optional<nlohmann::json> reply = Json::parse(body);
    if (!reply) return Status::serverFailure;
    const nlohmann::json* error = Json::member(*reply, "error");
    const std::optional<std::string> code = Json::stringValue(error ? Json::member(*error, "status") : nullptr);
    // A missing status leaves `code` empty, which compares unequal to the text and so ends as a
    // server failure.
    return code == "FAILED_PRECONDITION" ? Status::documentAlreadyExists : Status::serverFailure;
}

} // namespace Kelvary::FirestoreRequest
