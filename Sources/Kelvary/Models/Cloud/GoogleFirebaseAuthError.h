#pragma once

// The sign-in client's own failures, each with the text the account shows. No text a server sent reaches a
// description: the token endpoint contributes only a standard OAuth 2.0 error code (or "unknown_error"), the
// Identity Toolkit only an HTTP status or one of the mapped cases.

#include <string>

namespace Kelvary {

struct GoogleFirebaseAuthError {
    enum class Kind {
        googleTokenExchangeFailed,
        firebaseSignInFailed,
        firebaseRefreshFailed,
        invalidAuthorizationURL,
        invalidRedirectURI,
        invalidHTTPResponse,
        missingGoogleIDToken,
        cloudSyncAccessUnavailable,
        accountConfirmationRequired,
        additionalVerificationRequired,
        accountDisabled,
        firebaseSignInRejected,
        invalidResponse,
    };

    Kind kind = Kind::invalidResponse;
    // The HTTP status of the first three cases.
    int status = 0;
    // `googleTokenExchangeFailed`: a standard OAuth 2.0 error code or "unknown_error".
    std::string diagnostic;

    static GoogleFirebaseAuthError of(Kind kind) { return {kind, 0, {}}; }
    static GoogleFirebaseAuthError googleTokenExchangeFailed(int status, std::string diagnostic)
    {
        return {Kind::googleTokenExchangeFailed, status, std::move(diagnostic)};
    }
    static GoogleFirebaseAuthError firebaseSignInFailed(int status) { return {Kind::firebaseSignInFailed, status, {}}; }
    static GoogleFirebaseAuthError firebaseRefreshFailed(int status) { return {Kind::firebaseRefreshFailed, status, {}}; }

    std::string description() const;

    friend bool operator==(const GoogleFirebaseAuthError&, const GoogleFirebaseAuthError&) = default;
};

} // namespace Kelvary
