#pragma once

// The one HTTP client of every cloud call. A request is sent once, as given: a redirect is never followed
// (a 3xx is just the status it answers), no cookie is kept, and plain http is refused except to a loopback
// address, so tokens and secrets go only where the caller aimed them. A reply body is read in bounded steps
// while it arrives and never grows past the request's limit, and Qt's own HTTP thread holds no more than a
// small read buffer of it however long the caller's thread is busy; a larger announced length is refused
// unread. A request fails with a `URLLoadingError` when no complete reply arrived: no connection, no data for
// the time-out (60 s unless set otherwise), a reply still not complete at its overall deadline (sized to its
// bound, so a peer that trickles cannot hold it up for longer), a 2xx whose content could not be decoded, or
// cancellation through the caller's token.
//
// Connections are kept for the next request to the same server: HTTP/2 wherever an https server offers it
// (one connection carries every request), and an idle connection stays open for `idleConnectionSeconds`, past
// the five minutes between two sync rounds, so that a round does not pay for new connections each time.
//
// The client lives on the thread that made it (the GUI thread for `shared()`); requests are sent from there.

#include <QtGlobal>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"

namespace Kelvary {

struct HTTPHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HTTPHeader&, const HTTPHeader&) = default;
};

struct HTTPRequest {
    static constexpr std::size_t defaultMaximumBodyBytes = 1'048'576;

    // "GET", "POST", "PATCH", "DELETE", or any other token.
    std::string method = "GET";
    QUrl url;
    std::vector<HTTPHeader> headers;
    std::string body;
    // The most reply-body bytes that are kept; a longer body is dropped and marked `bodyTooLarge`.
    std::size_t maximumBodyBytes = defaultMaximumBodyBytes;
    // Whether the body of a reply outside 200–299 is read at all; when false it is left unread.
    bool readsFailureBody = true;
    // The most bytes kept of a reply body outside 200–299, when that differs from `maximumBodyBytes` (an error
    // body is only looked into for its code, so it needs far less room than a document).
    std::optional<std::size_t> maximumFailureBodyBytes;
    // How long the transfer may go without any data moving; the client's own time-out when not set.
    std::optional<std::chrono::milliseconds> timeout;
    // How long the whole exchange may take, however steadily data moves; `HTTPClient::deadline` when not set.
    std::optional<std::chrono::milliseconds> deadline;
};

struct HTTPResponse {
    int status = 0;
    std::vector<HTTPHeader> headers;
    // Empty when it was too large or, for a failure status, not read.
    std::string body;
    // The body was longer than the request allowed (announced so, or found while reading).
    bool bodyTooLarge = false;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class HTTPClient {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};
    // The slowest transfer a whole exchange is given time for, past its idle time-out.
    static constexpr std::size_t minimumBytesPerSecond = 65'536;
    // What Qt's HTTP thread may read ahead of the caller.
    static constexpr qint64 readBufferBytes = 65'536;

    // How long an idle connection is kept for the next request.
    static constexpr int idleConnectionSeconds = 600;

    struct Options {
        std::chrono::milliseconds timeout = defaultTimeout;
    };

    HTTPClient();
    explicit HTTPClient(Options options);
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // The process-wide client on the GUI thread; made on first use there.
    static HTTPClient& shared();

    // Sends the request and reads its reply. Cancelling the token ends a request in flight (or stops one
    // before it is sent) with `URLLoadingError::cancelled`; the token is also checked before each piece of the
    // body is kept, so no byte that arrives after cancellation is taken in. The client must outlive the
    // returned task.
    QCoro::Task<Result<HTTPResponse, URLLoadingError>> send(HTTPRequest request,
                                                           CancellationToken cancellation = CancellationToken());

    // Whether the URL may carry a request: https, or http to a loopback address. Otherwise the error.
    static std::optional<URLLoadingError> refusal(const QUrl& url);

    // The overall deadline of a request without one of its own: its idle time-out, plus the time its body and
    // the largest reply it accepts take at `minimumBytesPerSecond`.
    static std::chrono::milliseconds deadline(const HTTPRequest& request, std::chrono::milliseconds idleTimeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kelvary
