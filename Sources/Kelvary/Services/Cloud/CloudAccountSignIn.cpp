// The interactive half of the cloud account store: the Google sign-in in the browser through the loopback
// listener, the Firebase step, and the retry of that step with a kept credential.

#include "Kelvary/Services/Cloud/CloudAccountStore.h"

#include <QUrlQuery>

#include "Kelvary/Models/Cloud/OAuthSecurity.h"

namespace Kelvary {

// Leaves the account choice to Google's page; switchGoogleAccount is the variant that forces the
// chooser.
void CloudAccountStore::signIn()
{
    beginSignIn(std::nullopt, false);
}

// Repeats just the Firebase step while the kept credential has lifetime left. With no credential,
// or an expired one, it falls back to a full browser sign-in.
void CloudAccountStore::retryGoogleSignIn()
{
    if (signInTask_) return;
    if (pendingGoogleSignIn_ &&
        pendingGoogleSignIn_->remainingLifetime(dependencies_.clock.now(), dependencies_.clock.continuousSeconds())) {
        // The credential is copied into the argument, so beginSignIn can clear
        // pendingGoogleSignIn_ without losing it.
        beginSignIn(*pendingGoogleSignIn_, false);
        return;
    }
    beginSignIn(std::nullopt, false);
}

void CloudAccountStore::switchGoogleAccount()
{
    // beginSignIn returns early while signInTask_ is set, so the running sign-in has to be dropped
    // first or the switch would be ignored.
    cancelSignIn();
    beginSignIn(std::nullopt, true);
}

void CloudAccountStore::beginSignIn(std::optional<GoogleSignInRetryCredential> retry, bool selectAccount)
{
    if (signInTask_) return;
    if (!client_ || !configuration_) return;
    clearGoogleSignInRetry();
    // Raised before the restore and the token refresh are cancelled, so whatever they still
    // deliver is already stale.
    const std::int64_t generation = ++credentialGeneration_;
    stopSessionRestoration();
    tokenRefreshCancellation_.cancel();
    tokenRefreshTask_.reset();
    setState(CloudAccountState::signingIn());
    // Set before runSignIn is called: a QCoro task starts at once and may reach its end, where it
    // resets signInTask_, before the call returns.
    signInTask_ = std::make_shared<CancellationToken>();
    runSignIn(generation, std::move(retry), selectAccount, *signInTask_);
}

std::optional<QUrl> CloudAccountStore::authorizationURL(const QUrl& redirectURI, const std::string& challenge,
                                                        const std::string& state, const std::string& nonce,
                                                        bool selectAccount) const
{
    const QUrl& base = configuration_->endpoints.googleAuthorizationBase;
    if (!CloudEndpoints::isAllowedBase(base)) return std::nullopt;
    QUrl url = base;
    // A path in the base is kept as a prefix: "/mock" gives "/mock/o/oauth2/v2/auth".
    url.setPath(base.path() + QStringLiteral("/o/oauth2/v2/auth"));
    // Each variable value is encoded before joining, so a character such as & or = inside it
    // cannot split the query. "openid email profile" becomes "openid%20email%20profile".
    const auto encoded = [](const std::string& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(QByteArray::fromStdString(text)));
    };
    QStringList items = {
        "client_id=" + encoded(configuration_->googleDesktopClientID),
        "redirect_uri=" + encoded(redirectURI.toString(QUrl::FullyEncoded).toStdString()),
        "response_type=code",
        "scope=" + encoded("openid email profile"),
        "code_challenge=" + encoded(challenge),
        "code_challenge_method=S256",
        "state=" + encoded(state),
        "nonce=" + encoded(nonce),
    };
    // Makes Google show its account chooser even when the browser already has a session.
    if (selectAccount) items.append("prompt=select_account");
    url.setQuery(items.join(u'&'), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Turns an error into a state in three ways: a cancellation shows `signedOut`, a superseded run
// changes nothing, and the rest shows `failed` with the error's description.
void CloudAccountStore::failSignIn(std::int64_t generation, const CancellationToken& cancellation,
                                   const std::optional<GoogleSignInRetryCredential>& credential, const CloudError& error)
{
    // A cancelled request counts as a cancellation only when this run's own token was cancelled;
    // otherwise it is reported as a failure like other loading errors.
    const bool cancelledRequest = error.is<URLLoadingError>() && error.as<URLLoadingError>()->code == URLLoadingError::cancelled &&
                                  cancellation.isCancelled();
    if (error.isTaskCancellation() || cancelledRequest) {
        if (credentialGeneration_ == generation) setState(CloudAccountState::signedOut());
        return;
    }
    if (credentialGeneration_ != generation || cancellation.isCancelled()) return;
    // Only this refusal keeps the credential, since the Google part has succeeded and just the
    // Firebase step needs repeating. It is kept before setState, so listeners to the failed state
    // already find the retry available.
    if (credential && error.is<GoogleFirebaseAuthError>() &&
        error.as<GoogleFirebaseAuthError>()->kind == GoogleFirebaseAuthError::Kind::cloudSyncAccessUnavailable) {
        retainGoogleSignInRetry(*credential);
    }
    setState(CloudAccountState::failed(error.description()));
}

// Without a credential, the browser part obtains one; with one, that block is skipped and only
// completeSignIn and persist run. The first error lands in `failure`, which turns off the later
// steps and leads to failSignIn at the end. The store can be destroyed during each await, so
// `self` is tested before members are touched again.
QCoro::Task<void> CloudAccountStore::runSignIn(std::int64_t generation, std::optional<GoogleSignInRetryCredential> credential,
                                               bool selectAccount, CancellationToken cancellation)
{
    QPointer<CloudAccountStore> self(this);
    // A copy in the coroutine frame, so the client's calls do not depend on the store's member
    // while this is suspended.
    const GoogleFirebaseAuthClient client = *client_;
    std::optional<CloudError> failure;

    if (!credential) {
        auto verifier = OAuthSecureRandom::base64URL(64);
        auto state = OAuthSecureRandom::base64URL(32);
        auto nonce = OAuthSecureRandom::base64URL(32);
        if (!verifier || !state || !nonce) {
            failure = CloudError(!verifier ? verifier.error() : !state ? state.error() : nonce.error());
        }
        // The listener starts before the URL is built, because the redirect address in the URL
        // comes from it.
        std::unique_ptr<LoopbackOAuthListener> listener;
        std::optional<QUrl> redirectURI;
        if (!failure) {
            auto started = LoopbackOAuthListener::start(*state, dependencies_.listener);
            if (!started) failure = CloudError(started.error());
            else listener = std::move(started.value());
        }
        if (!failure) {
            redirectURI = listener->redirectURI();
            if (!redirectURI || redirectURI->scheme() != u"http" || redirectURI->host() != u"127.0.0.1") {
                listener->cancel();
                failure = CloudError(GoogleFirebaseAuthError::of(GoogleFirebaseAuthError::Kind::invalidRedirectURI));
            }
        }
        std::optional<QUrl> url;
        if (!failure) {
            url = authorizationURL(*redirectURI, OAuthPKCE::challenge(*verifier), *state, *nonce, selectAccount);
            if (!url) failure = CloudError(GoogleFirebaseAuthError::of(GoogleFirebaseAuthError::Kind::invalidAuthorizationURL));
        }
        if (!failure) {
            const bool opened = co_await dependencies_.openAuthorizationURL(*url);
            if (!self) co_return;
            if (!opened) {
                listener->cancel();
                failure = CloudError(GoogleFirebaseAuthError::of(GoogleFirebaseAuthError::Kind::invalidAuthorizationURL));
            }
        }
        if (!failure) {
            auto callback = co_await listener->waitForCallback(dependencies_.callbackTimeout, cancellation);
            if (!self) co_return;
            // Releases the listener as soon as the wait is over, before the code exchange begins.
            listener.reset();
            if (!callback) {
                failure = callback.error();
            } else {
                // The exchange needs the same redirect URI as the authorization request and the
                // verifier behind its challenge, so both are kept until here.
                auto prepared = co_await client.prepareSignIn(callback->code, *redirectURI, *verifier, *nonce, cancellation);
                if (!self) co_return;
                if (!prepared) failure = prepared.error();
                else credential = std::move(prepared.value());
            }
        }
    }

    // A cancellation that arrived without an error is made one, so it takes failSignIn's path. A
    // run that was merely superseded leaves silently on the next line.
    if (!failure && cancellation.isCancelled()) failure = CloudError(TaskCancelled{});
    if (!failure && credentialGeneration_ != generation) co_return;
    if (!failure) {
        auto session = co_await client.completeSignIn(*credential, cancellation);
        if (!self) co_return;
        if (!session) {
            failure = session.error();
        } else if (cancellation.isCancelled() || credentialGeneration_ != generation) {
            // Superseded: the newer action decides; this session is dropped.
        } else {
            // persist also publishes `signedIn`, so success needs no further step here.
            auto persisted = co_await persist(std::move(session.value()), generation);
            if (!self) co_return;
            if (!persisted) failure = persisted.error();
        }
    }
    if (failure) failSignIn(generation, cancellation, credential, *failure);
    // When the generation has moved on, signInTask_ may belong to a newer sign-in and must not be
    // cleared by this run.
    if (credentialGeneration_ == generation) signInTask_.reset();
}

} // namespace Kelvary
