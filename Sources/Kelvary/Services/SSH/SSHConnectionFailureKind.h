#pragma once

// Why an ssh connection did not come up, as ssh's verbose log showed it, with the title and the recovery
// suggestion the user reads. The raw values travel into the connection audit log as failure codes, so they
// are persisted and never renamed. Only the key-exchange failure words itself apart when the connection
// required a post-quantum key exchange.

#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

enum class SSHConnectionFailureKind {
    addressResolution,
    timeout,
    refused,
    unreachable,
    authenticationRejected,
    hostKeyVerification,
    keyExchangeAlgorithm,
    hostKeyAlgorithm,
    cipherAlgorithm,
    privateKeyUnavailable,
    agentUnavailable,
    remoteClosed,
    unknown,
};

std::string_view rawValue(SSHConnectionFailureKind kind);
std::optional<SSHConnectionFailureKind> failureKindFromRawValue(std::string_view raw);

std::string title(SSHConnectionFailureKind kind, bool requiringPostQuantum = false);
std::string recoverySuggestion(SSHConnectionFailureKind kind, bool requiringPostQuantum = false);

} // namespace Kelvary
