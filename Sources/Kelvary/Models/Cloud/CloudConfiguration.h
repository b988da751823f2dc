#pragma once

// The four values that identify Corvane to Google and to its Firebase project, read from the property list
// "CorvaneCloudConfig.plist" supplied with the build (never compiled in), and the service addresses the cloud
// calls go to. A build without the file, or with template values in it, runs without its cloud account: the
// account reports the configuration error's text.
//
// The file may also name other service addresses (the emulators a test runs, a self-hosted service): each must
// be https, or plain http to 127.0.0.1, since refresh tokens and the client secret travel to them.

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Kelvary/Platform/Result.h"

namespace Kelvary {

struct CloudConfigurationError {
    enum class Kind {
        missingValue,
        missingFile,
        unreadableFile,
        invalidGoogleClientID,
        invalidGoogleClientSecret,
        invalidFirebaseAPIKey,
        invalidProjectID,
        invalidEndpoint,
    };

    Kind kind = Kind::unreadableFile;
    // The key of `missingValue` and `invalidEndpoint`.
    std::string key;

    static CloudConfigurationError missingValue(std::string key) { return {Kind::missingValue, std::move(key)}; }
    static CloudConfigurationError invalidEndpoint(std::string key) { return {Kind::invalidEndpoint, std::move(key)}; }
    static CloudConfigurationError of(Kind kind) { return {kind, {}}; }

    std::string description() const;

    friend bool operator==(const CloudConfigurationError&, const CloudConfigurationError&) = default;
};

// Where each service is reached: the real services unless the configuration names others.
struct CloudEndpoints {
    static constexpr const char* googleAuthorizationKey = "GOOGLE_AUTHORIZATION_BASE_URL";
    static constexpr const char* googleTokenKey = "GOOGLE_TOKEN_BASE_URL";
    static constexpr const char* identityToolkitKey = "FIREBASE_IDENTITY_TOOLKIT_BASE_URL";
    static constexpr const char* secureTokenKey = "FIREBASE_SECURE_TOKEN_BASE_URL";
    static constexpr const char* firestoreKey = "FIRESTORE_API_ROOT";

    // The authorization page is "<base>/o/oauth2/v2/auth".
    QUrl googleAuthorizationBase{QStringLiteral("https://accounts.google.com")};
    // The code exchange goes to "<base>/token".
    QUrl googleTokenBase{QStringLiteral("https://oauth2.googleapis.com")};
    // "<base>/v1/accounts:signInWithIdp" and "<base>/v1/accounts:lookup".
    QUrl identityToolkitBase{QStringLiteral("https://identitytoolkit.googleapis.com")};
    // "<base>/v1/token".
    QUrl secureTokenBase{QStringLiteral("https://securetoken.googleapis.com")};
    // The document database's REST root of interface version 1.
    QUrl firestoreAPIRoot{QStringLiteral("https://firestore.googleapis.com/v1")};

    // An address a base may have: https, or http to 127.0.0.1; no query, fragment or user information.
    static bool isAllowedBase(const QUrl& url);

    friend bool operator==(const CloudEndpoints&, const CloudEndpoints&) = default;
};

struct CloudConfiguration {
    static constexpr const char* googleDesktopClientIDKey = "GOOGLE_DESKTOP_CLIENT_ID";
    static constexpr const char* googleDesktopClientSecretKey = "GOOGLE_DESKTOP_CLIENT_SECRET";
    static constexpr const char* firebaseAPIKeyKey = "FIREBASE_API_KEY";
    static constexpr const char* firebaseProjectIDKey = "FIREBASE_PROJECT_ID";
    static constexpr const char* resourceName = "CorvaneCloudConfig.plist";
    // Names another configuration file in place of the installed one.
    static constexpr const char* environmentVariable = "CORVANE_CLOUD_CONFIG";
    // The end of every Google OAuth client identifier, and the start of every Google API key.
    static constexpr const char* googleClientIDSuffix = ".apps.googleusercontent.com";
    static constexpr const char* apiKeyPrefix = "AIza";

    std::string googleDesktopClientID;
    std::string googleDesktopClientSecret;
    std::string firebaseAPIKey;
    std::string firebaseProjectID;
    CloudEndpoints endpoints;

    // The configuration file: the one `CORVANE_CLOUD_CONFIG` names, else "CorvaneCloudConfig.plist" in
    // share/corvane beside the executable's folder (in the build tree and when installed).
    static std::string resourcePath();

    // Reads and validates the file at `path` (`resourcePath()` when empty). A missing file is `missingFile`.
    static Result<CloudConfiguration, CloudConfigurationError> load(const std::string& path = {});
    // Validates the bytes of a property list.
    static Result<CloudConfiguration, CloudConfigurationError> parse(const std::string& bytes);

    friend bool operator==(const CloudConfiguration&, const CloudConfiguration&) = default;
};

} // namespace Kelvary
