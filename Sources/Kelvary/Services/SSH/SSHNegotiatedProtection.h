#pragma once

// Whether the key exchange that ssh negotiated for one connection is post-quantum or traditional, as its
// verbose log showed it. It speaks only of this one SSH channel's key exchange, and it is `unknown` whenever
// the log could not show the whole exchange.

#include <optional>
#include <string>

namespace Kelvary {

struct SSHNegotiatedProtection {
    enum class Status {
        // The exchange runs, or no authentication has confirmed its result yet.
        negotiating,
        postQuantum,
        traditional,
        // Nothing can be stated: an unknown algorithm, an exchange not seen, a shared master, a lost log.
        unknown,
        // The connection has ended; only the owner of the ssh child sets it.
        closed,
    };

    Status status = Status::negotiating;
    // The key-exchange algorithm from the log, once it was read.
    std::optional<std::string> algorithm;

    friend bool operator==(const SSHNegotiatedProtection&, const SSHNegotiatedProtection&) = default;
};

} // namespace Kelvary
