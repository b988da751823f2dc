#pragma once

// The signed-in cloud account and its live Firebase session. Only the sign-in client makes sessions; only the
// refresh token outlives the process (in the local secret vault), the ID token and its expiry are kept in
// memory by the account store.

#include <optional>
#include <string>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary {

struct FirebaseAccount {
    // The Firebase user identifier, which names the account's subtree in the cloud.
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> displayName;

    friend bool operator==(const FirebaseAccount&, const FirebaseAccount&) = default;
};

// Holds credentials: it has no equality and describes itself to nobody.
struct FirebaseSession {
    FirebaseAccount account;
    std::string idToken;
    std::string refreshToken;
    Date expiresAt;
};

} // namespace Kelvary
