#pragma once

// The one owner of the user's cloud session in the process, on the GUI thread. It publishes the account
// state, restores the session from the stored refresh token at launch (and again when the automatic sync
// recovers after a transient failure), hands every sync component a valid Firebase ID token through one
// shared refresh, runs the interactive Google sign-in in the browser (with a short-lived retry after the cloud
// service refused the account) and signs the user out. Only the refresh token is stored (in the local secret
// vault); the ID token and its expiry stay in memory.
//
// Every user action that replaces or ends the session raises a generation; every asynchronous result (a
// refreshed or signed-in session, a restore outcome, a sign-in error) is dropped when the generation it
// started under is no longer current. Keyring and vault calls run on the keychain worker and are awaited, so
// an unlock prompt never freezes a window.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Models/Cloud/CloudAccountState.h"
#include "Kelvary/Models/Cloud/CloudClock.h"
#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Models/Cloud/GoogleSignInRetryCredential.h"
#include "Kelvary/Platform/Application/AppInfoValues.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Kelvary/Services/Cloud/GoogleFirebaseAuthClient.h"
#include "Kelvary/Services/Cloud/LoopbackOAuthListener.h"
#include "Kelvary/Services/Cloud/SharedOutcome.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"

namespace Kelvary {

class SerialWorker;

class CloudAccountStore : public QObject {
    Q_OBJECT

public:
    static constexpr double idTokenRefreshMargin = 90;
    static constexpr std::chrono::seconds callbackTimeout{300};

    using AuthorizationOpener = std::function<QCoro::Task<bool>(QUrl)>;

    struct Dependencies {
        Result<CloudConfiguration, CloudConfigurationError> configuration =
            fail(CloudConfigurationError::of(CloudConfigurationError::Kind::missingFile));
        AppInfoValues info;
        HTTPClient* http = nullptr;
        LocalSecretVaultStore* vault = nullptr;
        // Where older versions kept the refresh token.
        std::shared_ptr<KeychainBackend> legacyKeychain;
        UserDefaults* defaults = nullptr;
        SerialWorker* keychainWorker = nullptr;
        // Opens the authorization page in the browser; answers whether it could.
        AuthorizationOpener openAuthorizationURL;
        CloudClock clock = CloudClock::system();
        LoopbackOAuthListener::Options listener;
        std::chrono::milliseconds callbackTimeout = CloudAccountStore::callbackTimeout;
        // The retry window is checked again at least this often (a timer does not count suspended time).
        std::chrono::milliseconds retryRecheckInterval{30'000};
    };

    // The application's: the installed configuration, the build's info, the shared HTTP client, the process's
    // vault, the session's Secret Service, the standard user defaults, the keychain worker and the desktop's
    // browser (`gio open -- URL`).
    static Dependencies applicationDependencies();
    // Opens the URL with `gio open -- URL` (through `launcher`: the desktop's own unless given) and answers
    // when gio has ended; gio without a handler for the address fails.
    static QCoro::Task<bool> openInBrowser(QUrl url);
    static QCoro::Task<bool> openInBrowser(QUrl url, DesktopLauncher launcher);

    explicit CloudAccountStore(Dependencies dependencies, QObject* parent = nullptr);
    ~CloudAccountStore() override;

    const CloudAccountState& state() const { return state_; }
    bool canRetryGoogleSignIn() const { return canRetryGoogleSignIn_; }
    const std::optional<std::string>& cloudSyncServiceNotice() const { return cloudSyncServiceNotice_; }
    const std::optional<CloudConfiguration>& configuration() const { return configuration_; }
    // The Firebase project of the configuration, or `invalidProjectID` without one.
    Result<std::string, CloudConfigurationError> firebaseProjectID() const;
    CloudSessionLegacyImportPolicy legacySessionImportPolicy() const { return legacySessionImportPolicy_; }
    // Whether a sign-in runs.
    bool isSigningIn() const { return signInTask_ != nullptr; }
    // Whether the last restore failed transiently, so that a recovery may restore again.
    bool lastRestoreFailedTransiently() const { return restoreDisposition_ == RestoreDisposition::retryableFailure; }
    // The retry credential held after the cloud service refused the account.
    const std::optional<GoogleSignInRetryCredential>& pendingGoogleSignIn() const { return pendingGoogleSignIn_; }

    // Restores the stored session when the restore gate allows it (once at launch; again after a transient
    // failure only with `retryTransientFailure`), and returns when that restore has finished.
    QCoro::Task<void> restoreIfPossible(bool retryTransientFailure);
    // A Firebase ID token with more than 90 seconds left, refreshed through one shared refresh when needed.
    QCoro::Task<Result<std::string, CloudError>> validIDToken();

    // Stops any sign-in, restore and refresh and shows `signedOut`; the stored session stays.
    void cancelSignIn();
    // Ends the session and deletes the stored refresh token; returns once the deletion has finished.
    QCoro::Task<void> signOut();

    void signIn();
    void retryGoogleSignIn();
    void switchGoogleAccount();
    // A browser sign-in (no credential) or the Firebase step again with `retry`; ignored while one runs.
    void beginSignIn(std::optional<GoogleSignInRetryCredential> retry, bool selectAccount);

    static bool isTransientRestoreError(const CloudError& error);

signals:
    void stateChanged();
    void canRetryGoogleSignInChanged();

private:
    enum class RestoreDisposition { initial, retryableFailure, blocked, restored };
    using TokenOutcome = Result<std::string, CloudError>;

    void setState(CloudAccountState state);
    void setCanRetry(bool value);

    QCoro::Task<void> runRestoration(std::shared_ptr<SharedOutcome<bool>> outcome, std::int64_t generation,
                                     CancellationToken cancellation);
    QCoro::Task<void> runTokenRefresh(std::shared_ptr<SharedOutcome<TokenOutcome>> outcome, std::string refreshToken,
                                      std::int64_t generation, std::string uid, CancellationToken cancellation);
    QCoro::Task<void> runSignIn(std::int64_t generation, std::optional<GoogleSignInRetryCredential> credential,
                                bool selectAccount, CancellationToken cancellation);
    QCoro::Task<Result<void, CloudError>> persist(FirebaseSession session, std::int64_t generation);
    QCoro::Task<Result<std::optional<std::string>, CloudError>> storedRefreshToken();

    std::optional<QUrl> authorizationURL(const QUrl& redirectURI, const std::string& challenge, const std::string& state,
                                         const std::string& nonce, bool selectAccount) const;
    void failSignIn(std::int64_t generation, const CancellationToken& cancellation,
                    const std::optional<GoogleSignInRetryCredential>& credential, const CloudError& error);

    void stopSessionRestoration();
    void clearGoogleSignInRetry();
    void retainGoogleSignInRetry(const GoogleSignInRetryCredential& credential);
    void checkRetryExpiry(const UUID& id);

    Dependencies dependencies_;
    CloudAccountState state_;
    bool canRetryGoogleSignIn_ = false;
    std::optional<std::string> cloudSyncServiceNotice_;
    std::optional<GoogleFirebaseAuthClient> client_;
    std::optional<CloudConfiguration> configuration_;
    CloudSessionLegacyImportPolicy legacySessionImportPolicy_ = CloudSessionLegacyImportPolicy::productionCompatible;
    std::optional<std::string> currentIDToken_;
    std::optional<Date> currentTokenExpiresAt_;

    // The running tasks: each has its own cancellation; the shared outcomes are what waiters await.
    std::shared_ptr<CancellationToken> signInTask_;
    std::shared_ptr<SharedOutcome<TokenOutcome>> tokenRefreshTask_;
    CancellationToken tokenRefreshCancellation_;
    std::int64_t credentialGeneration_ = 0;
    RestoreDisposition restoreDisposition_ = RestoreDisposition::initial;
    std::shared_ptr<SharedOutcome<bool>> restorationTask_;
    CancellationToken restorationCancellation_;
    std::optional<GoogleSignInRetryCredential> pendingGoogleSignIn_;
    QTimer retryExpiryTimer_;
};

} // namespace Kelvary
