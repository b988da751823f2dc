#pragma once

// The cloud account as the interface and the sync components see it, and the one error of asking for a token
// while no session is live.

#include <string>
#include <variant>

#include "Kelvary/Models/Cloud/FirebaseSession.h"

namespace Kelvary {

struct CloudAccountState {
    enum class Kind { unavailable, signedIn, failed, signedOut, restoring, signingIn };

    Kind kind = Kind::signedOut;
    // `unavailable` and `failed`: the text shown unchanged.
    std::string message;
    // `signedIn`.
    FirebaseAccount account;

    static CloudAccountState unavailable(std::string message) { return {Kind::unavailable, std::move(message), {}}; }
    static CloudAccountState signedIn(FirebaseAccount account) { return {Kind::signedIn, {}, std::move(account)}; }
    static CloudAccountState failed(std::string message) { return {Kind::failed, std::move(message), {}}; }
    static CloudAccountState signedOut() { return {Kind::signedOut, {}, {}}; }
    static CloudAccountState restoring() { return {Kind::restoring, {}, {}}; }
    static CloudAccountState signingIn() { return {Kind::signingIn, {}, {}}; }

    bool isSignedIn() const { return kind == Kind::signedIn; }

    friend bool operator==(const CloudAccountState&, const CloudAccountState&) = default;
};

struct CloudAccountStoreError {
    std::string description() const { return "尚未登入 Google 帳號。"; }
    friend bool operator==(const CloudAccountStoreError&, const CloudAccountStoreError&) = default;
};

} // namespace Kelvary
