#pragma once

// A blocking HTTP/1.1 exchange with a server on 127.0.0.1, for test set-up and checks that must not go through
// the client under test (an emulator's admin calls, a readiness probe). One request per connection; chunked
// replies are decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct PlainHTTPReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The reply exactly as it arrived.
    std::string raw;
};

// Nothing when no connection could be made or no complete status line came back.
std::optional<PlainHTTPReply> plainHTTP(std::uint16_t port, const std::string& method, const std::string& target,
                                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                                        const std::string& body = {}, int timeoutMilliseconds = 10'000);

} // namespace TestSupport
