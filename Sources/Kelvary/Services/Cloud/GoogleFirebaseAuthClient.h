#pragma once

// Turns the browser's authorization code into a verified Firebase session, and a stored refresh token into a
// new one. A sign-in has two steps: `prepareSignIn` exchanges the code at Google's token endpoint (PKCE) and
// checks the returned Google ID token, giving a short-lived retry credential; `completeSignIn` signs in at the
// Firebase Identity Toolkit with it. The split lets the account store repeat the second step after the cloud
// service refused the account. `refresh` exchanges a refresh token at the secure-token endpoint and reads the
// account's details.
//
// Every request is a POST with a 60-second time-out through the one HTTP client; transport errors come back
// as they are. Reply bodies are bounded; no text a server sent ever reaches an error's description. Keeps no
// state between calls.

#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Models/Cloud/CloudClock.h"
#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Models/Cloud/FirebaseSession.h"
#include "Kelvary/Models/Cloud/GoogleFirebaseAuthError.h"
#include "Kelvary/Models/Cloud/GoogleSignInRetryCredential.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Cloud/CloudError.h"

namespace Kelvary {

class GoogleFirebaseAuthClient {
public:
    static constexpr std::size_t maximumReplyBytes = 262'144;
    static constexpr std::size_t maximumErrorBodyBytes = 16'384;
    static constexpr double maximumLifetime = 86'400;
    static constexpr double defaultRefreshLifetime = 3'600;
    // The Identity Toolkit's provider identifier of Google accounts.
    static constexpr const char* googleProviderID = "google.com";

    // `http` must outlive the client.
    GoogleFirebaseAuthClient(CloudConfiguration configuration, HTTPClient& http, CloudClock clock = CloudClock::system());

    const CloudConfiguration& configuration() const { return configuration_; }

    QCoro::Task<Result<GoogleSignInRetryCredential, CloudError>>
    prepareSignIn(std::string authorizationCode, QUrl redirectURI, std::string pkceVerifier, std::string nonce,
                  CancellationToken cancellation = CancellationToken()) const;
    QCoro::Task<Result<FirebaseSession, CloudError>>
    completeSignIn(GoogleSignInRetryCredential credential, CancellationToken cancellation = CancellationToken()) const;
    QCoro::Task<Result<FirebaseSession, CloudError>> refresh(std::string refreshToken,
                                                            CancellationToken cancellation = CancellationToken()) const;

    // The sign-in reply of `accounts:signInWithIdp`, read at `now`.
    static Result<FirebaseSession, GoogleFirebaseAuthError> firebaseSession(std::string_view body, int status, Date now);
    static GoogleFirebaseAuthError firebaseSignInError(std::string_view body, int status);
    // The token endpoint's error code when it is one of the nine standard ones, else "unknown_error".
    static std::string googleErrorDiagnostic(std::string_view body);
    static std::optional<GoogleFirebaseAuthError> knownFirebaseSignInError(std::string_view message);

    // `application/x-www-form-urlencoded` of the pairs in their order, each name and value percent-encoded.
    static std::string formBody(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
    // A lifetime of seconds written as text: decimal over the whole text, no leading white space.
    static std::optional<double> decimalSeconds(std::string_view text);

private:
    QCoro::Task<Result<std::string, CloudError>> exchangeGoogleCode(std::string code, QUrl redirectURI,
                                                                   std::string verifier,
                                                                   CancellationToken cancellation) const;
    QCoro::Task<Result<FirebaseSession, CloudError>> exchangeFirebaseSession(std::string googleIDToken, QUrl requestURI,
                                                                            CancellationToken cancellation) const;
    QCoro::Task<Result<FirebaseAccount, CloudError>> lookupAccount(std::string idToken, std::string fallbackUID,
                                                                  CancellationToken cancellation) const;

    // "<base><path>?key=<API key>", or nothing when no address can be formed.
    std::optional<QUrl> firebaseEndpoint(const QUrl& base, std::string_view path) const;

    CloudConfiguration configuration_;
    HTTPClient* http_;
    CloudClock clock_;
};

} // namespace Kelvary
