#pragma once

// A one-off SSH endpoint typed as login@host or login@host:port, and the one parser that decides whether a
// text is such an endpoint. Saved hosts and open sessions go through the same parser, so a typed text and a
// saved host compare equal exactly when they name the same login, host and port.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

struct QuickSSHRequest {
    // As split from the text; never contains white space.
    std::string username;
    // A lower-case DNS name, a dotted IPv4 address as typed, or a canonical IPv6 address in brackets.
    std::string hostname;
    // 1 to 65535.
    std::int64_t port = 22;

    // Nothing when the text (UTF-8) is not a quick SSH request. Pure; safe on any thread.
    static std::optional<QuickSSHRequest> parse(std::string_view text);

    // "login@host:port".
    std::string endpointText() const;

    friend bool operator==(const QuickSSHRequest&, const QuickSSHRequest&) = default;
};

} // namespace Kelvary

template <>
struct std::hash<Kelvary::QuickSSHRequest> {
    std::size_t operator()(const Kelvary::QuickSSHRequest& value) const noexcept;
};
