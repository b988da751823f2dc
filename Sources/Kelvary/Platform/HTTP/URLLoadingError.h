#pragma once

// The failures of the HTTP client itself, as opposed to an HTTP status a server answered with: the request
// could not be sent, no complete reply arrived, or it was called off. Codes follow the URL-loading error
// codes other components classify by (cancelled −999, timed out −1001, cannot find host −1003, ...), and each
// has a fixed Traditional-Chinese description that never carries anything a server or a URL said.
//
// Cancellation of a request in flight is the code `cancelled`. A cooperative cancellation check outside a
// request (work that notices its token before sending anything) is `TaskCancelled`, an error of its own.

#include <cstdint>
#include <string>

namespace Kelvary {

struct URLLoadingError {
    enum Code : std::int32_t {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        secureConnectionFailed = -1200,
    };

    std::int32_t code = unknown;

    std::string description() const;

    friend bool operator==(const URLLoadingError&, const URLLoadingError&) = default;
};

// The error of work that stopped because its cancellation token was cancelled.
struct TaskCancelled {
    std::string description() const { return "作業已取消。"; }
    friend bool operator==(const TaskCancelled&, const TaskCancelled&) = default;
};

} // namespace Kelvary
