/*
 * Keeps the account state and the tokens behind it: restoring, refreshing, storing and ending the
 * session. Restore and refresh each run as one coroutine that reports through a shared outcome,
 * which concurrent callers await together. Both read the refresh token from the vault, exchange it
 * through the client and end in persist, which stores the new token before publishing the session.
 * Actions that replace the session raise credentialGeneration_ first and then cancel the running
 * work, so code resuming from an await must compare its generation before it changes anything.
 */
#include "Kelvary/Services/Cloud/CloudAccountStore.h"

#include <cmath>
#include <coroutine>

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"

namespace Kelvary {

namespace {

// Texts shown to the user. The first two are chosen by isTransientRestoreError; the third is
// followed by the vault error's description.
constexpr const char* transientRestoreText = "暫時無法恢復 Google 登入，將於下一次同步時再試。";
constexpr const char* permanentRestoreText = "無法恢復 Google 登入，請檢查帳號或重新登入。";
constexpr const char* signOutFailurePrefix = "無法清除這台電腦的登入狀態：";

// Waits for gio's answer: the completion comes back on the GUI thread once gio has ended.
class BrowserOpening {
public:
    BrowserOpening(std::string url, DesktopLauncher launcher) : url_(std::move(url)), launcher_(std::move(launcher)) {}
    // Always suspends, since the answer comes only through the callback.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The callback holds `this` and the handle, so the awaiter must stay in place until it is
        // resumed. `opened_` is set before resume because await_resume reads it at once.
        launcher_.openURL(url_, [this, handle](Result<void, std::string> outcome) {
            opened_ = outcome.ok();
            handle.resume();
        });
    }
    bool await_resume() const { return opened_; }

private:
    std::string url_;
    DesktopLauncher launcher_;
    bool opened_ = false;
};

} // namespace

// The plain pointers refer to shared objects the store does not own, and they must outlive it. The
// clock, the listener options and both time limits keep their defaults.
CloudAccountStore::Dependencies CloudAccountStore::applicationDependencies()
{
    Dependencies dependencies;
    dependencies.configuration = CloudConfiguration::load();
    dependencies.info = appBuildInfo();
    dependencies.http = &HTTPClient::shared();
    dependencies.vault = &LocalSecretVaultStore::shared();
    dependencies.legacyKeychain = std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
    dependencies.defaults = &UserDefaults::standard();
    dependencies.keychainWorker = &keychainWorker();
    dependencies.openAuthorizationURL = [](QUrl url) { return openInBrowser(std::move(url)); };
    return dependencies;
}

QCoro::Task<bool> CloudAccountStore::openInBrowser(QUrl url)
{
    return openInBrowser(std::move(url), DesktopLauncher());
}

QCoro::Task<bool> CloudAccountStore::openInBrowser(QUrl url, DesktopLauncher launcher)
{
    // A named local lives in the coroutine frame across the suspension, which keeps the pointer
    // captured by the launcher callback valid.
    BrowserOpening opening(url.toString(QUrl::FullyEncoded).toStdString(), std::move(launcher));
    const bool opened = co_await opening;
    co_return opened;
}

CloudAccountStore::CloudAccountStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies))
{
    legacySessionImportPolicy_ = cloudSessionLegacyImportPolicy(dependencies_.info);
    if (auto notice = appInfoText(dependencies_.info, AppInfoKeys::cloudSyncServiceNotice)) {
        // A notice of nothing but whitespace counts as no notice.
        if (std::string text = trimmed(*notice); !text.empty()) cloudSyncServiceNotice_ = std::move(text);
    }
    // Without a valid configuration both client_ and configuration_ stay empty; sign-in, restore
    // and validIDToken test them and stop early.
    if (dependencies_.configuration.ok()) {
        configuration_ = dependencies_.configuration.value();
        client_.emplace(*configuration_, *dependencies_.http, dependencies_.clock);
        state_ = CloudAccountState::signedOut();
    } else {
        state_ = CloudAccountState::unavailable(dependencies_.configuration.error().description());
    }
    // Single shot, because checkRetryExpiry works out a new wait each time and starts the timer
    // again itself.
    retryExpiryTimer_.setSingleShot(true);
}

// Asks the running work to stop. Coroutines that resume later find their QPointer null and leave
// without touching the store.
CloudAccountStore::~CloudAccountStore()
{
    if (signInTask_) signInTask_->cancel();
    tokenRefreshCancellation_.cancel();
    restorationCancellation_.cancel();
}

Result<std::string, CloudConfigurationError> CloudAccountStore::firebaseProjectID() const
{
    if (!configuration_) return fail(CloudConfigurationError::of(CloudConfigurationError::Kind::invalidProjectID));
    return configuration_->firebaseProjectID;
}

void CloudAccountStore::setState(CloudAccountState state)
{
    // Setting an equal state emits nothing. On a change the member is written before the signal,
    // so slots read the new state.
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void CloudAccountStore::setCanRetry(bool value)
{
    if (value == canRetryGoogleSignIn_) return;
    canRetryGoogleSignIn_ = value;
    emit canRetryGoogleSignInChanged();
}

// Decides whether a failed restore may be tried again. Loading errors count when they concern
// connection, lookup or time; of the auth errors, only a failed Firebase refresh with status 429
// or 500 to 599. So 503 is transient, while 400 or a vault error is permanent.
bool CloudAccountStore::isTransientRestoreError(const CloudError& error)
{
    if (const auto* loading = error.as<URLLoadingError>()) {
        switch (loading->code) {
        case URLLoadingError::notConnectedToInternet:
        case URLLoadingError::timedOut:
        case URLLoadingError::networkConnectionLost:
        case URLLoadingError::cannotConnectToHost:
        case URLLoadingError::cannotFindHost:
        case URLLoadingError::dnsLookupFailed:
        case URLLoadingError::resourceUnavailable:
            return true;
        default:
            return false;
        }
    }
    if (const auto* auth = error.as<GoogleFirebaseAuthError>()) {
        return auth->kind == GoogleFirebaseAuthError::Kind::firebaseRefreshFailed &&
               (auth->status == 429 || (auth->status >= 500 && auth->status <= 599));
    }
    return false;
}

// Reads the token on the keychain worker. An empty optional means nothing is stored, which is not
// an error. Nothing after the await touches the store, so the caller has to check that it still
// exists.
QCoro::Task<Result<std::optional<std::string>, CloudError>> CloudAccountStore::storedRefreshToken()
{
    using Outcome = Result<std::optional<std::string>, SecretStoreError>;
    LocalSecretVaultStore* vault = dependencies_.vault;
    std::shared_ptr<KeychainBackend> legacy = dependencies_.legacyKeychain;
    const std::string projectID = configuration_ ? configuration_->firebaseProjectID : std::string();
    const auto policy = legacySessionImportPolicy_;
    // The closure takes copies of what it needs and not `this`, so the store may go away while the
    // read is waiting.
    OnSerialWorker<Outcome> reading(*dependencies_.keychainWorker, [vault, legacy, projectID, policy] {
        return CloudSessionKeychainStore::refreshToken(*vault, *legacy, projectID, policy);
    });
    Outcome read = co_await reading;
    if (!read) co_return fail(CloudError(read.error()));
    co_return std::move(read.value());
}

// Stores the refresh token first and publishes afterwards, so `signedIn` is not shown for a token
// the vault failed to take. On failure the tokens in memory and the state stay as they were.
QCoro::Task<Result<void, CloudError>> CloudAccountStore::persist(FirebaseSession session, std::int64_t generation)
{
    if (!configuration_) co_return Result<void, CloudError>();
    QPointer<CloudAccountStore> self(this);
    using Outcome = Result<void, SecretStoreError>;
    LocalSecretVaultStore* vault = dependencies_.vault;
    const std::string projectID = configuration_->firebaseProjectID;
    const std::string refreshToken = session.refreshToken;
    OnSerialWorker<Outcome> saving(*dependencies_.keychainWorker, [vault, projectID, refreshToken] {
        return CloudSessionKeychainStore::save(*vault, projectID, refreshToken);
    });
    Outcome saved = co_await saving;
    if (!saved) co_return fail(CloudError(saved.error()));
    // A newer action took over while the token was being stored: it decides what the state shows.
    if (!self || credentialGeneration_ != generation) co_return fail(CloudError(TaskCancelled{}));
    // Both values are set before setState, so a slot that asks for a token on stateChanged gets
    // the new one.
    currentIDToken_ = session.idToken;
    currentTokenExpiresAt_ = session.expiresAt;
    setState(CloudAccountState::signedIn(session.account));
    co_return Result<void, CloudError>();
}

QCoro::Task<void> CloudAccountStore::restoreIfPossible(bool retryTransientFailure)
{
    // A call during a restore waits for that run and starts none of its own, whatever its
    // argument.
    if (restorationTask_) {
        auto waiting = restorationTask_->wait();
        co_await waiting;
        co_return;
    }
    // The gate opens from `initial` for any caller and from `retryableFailure` only on request;
    // from `blocked` and `restored` it stays shut.
    const bool allowed = restoreDisposition_ == RestoreDisposition::initial ||
                         (restoreDisposition_ == RestoreDisposition::retryableFailure && retryTransientFailure);
    if (!allowed || !client_ || !configuration_) co_return;

    QPointer<CloudAccountStore> self(this);
    const std::int64_t generation = credentialGeneration_;
    // Shut before the work starts; only a transient failure opens it again, to `retryableFailure`.
    restoreDisposition_ = RestoreDisposition::blocked;
    auto outcome = std::make_shared<SharedOutcome<bool>>();
    // Stored before runRestoration is called, because that coroutine starts running at once.
    restorationTask_ = outcome;
    restorationCancellation_ = CancellationToken();
    runRestoration(outcome, generation, restorationCancellation_);
    auto waiting = outcome->wait();
    co_await waiting;
    // Clears only its own run: a user action may have dropped it meanwhile, and a later restore
    // may have taken its place.
    if (self && credentialGeneration_ == generation && restorationTask_ == outcome) restorationTask_.reset();
}

// Each way out must finish `outcome`, or the callers waiting on it would never resume. True means
// the session was restored.
QCoro::Task<void> CloudAccountStore::runRestoration(std::shared_ptr<SharedOutcome<bool>> outcome,
                                                    std::int64_t generation, CancellationToken cancellation)
{
    QPointer<CloudAccountStore> self(this);
    // Sets both the gate and the shown text from the error. After a newer action it does nothing,
    // so an old failure cannot overwrite that action's state.
    const auto failWith = [&](const CloudError& error) {
        if (!self || credentialGeneration_ != generation) return;
        if (isTransientRestoreError(error)) {
            restoreDisposition_ = RestoreDisposition::retryableFailure;
            setState(CloudAccountState::failed(transientRestoreText));
        } else {
            restoreDisposition_ = RestoreDisposition::blocked;
            setState(CloudAccountState::failed(permanentRestoreText));
        }
    };

    UserDefaults* defaults = dependencies_.defaults;
    // On the isolated channel the stored session is removed once, before the first read. A missing
    // flag counts as not yet done.
    if (legacySessionImportPolicy_ == CloudSessionLegacyImportPolicy::isolatedChannel &&
        !defaults->boolValue(CloudSessionKeychainStore::isolatedChannelResetKey).value_or(false)) {
        using Outcome = Result<void, SecretStoreError>;
        LocalSecretVaultStore* vault = dependencies_.vault;
        const std::string projectID = configuration_->firebaseProjectID;
        OnSerialWorker<Outcome> wiping(*dependencies_.keychainWorker,
                                       [vault, projectID] { return CloudSessionKeychainStore::remove(*vault, projectID); });
        Outcome wiped = co_await wiping;
        if (!self) {
            outcome->finish(false);
            co_return;
        }
        if (!wiped) {
            failWith(CloudError(wiped.error()));
            outcome->finish(false);
            co_return;
        }
        // Set only after the removal succeeded; a failed one ends the restore, and the removal is
        // due again at the next attempt.
        defaults->set(CloudSessionKeychainStore::isolatedChannelResetKey, true);
    }

    auto token = co_await storedRefreshToken();
    if (!self) {
        outcome->finish(false);
        co_return;
    }
    if (!token) {
        failWith(token.error());
        outcome->finish(false);
        co_return;
    }
    // Nothing stored is a normal signed-out start. The gate stays `blocked`, so later calls do not
    // look again.
    if (!token->has_value()) {
        if (credentialGeneration_ == generation && !cancellation.isCancelled()) setState(CloudAccountState::signedOut());
        outcome->finish(false);
        co_return;
    }
    // Checked before `restoring` is shown, which would otherwise replace the state of a newer
    // action.
    if (credentialGeneration_ != generation || cancellation.isCancelled()) {
        outcome->finish(false);
        co_return;
    }
    setState(CloudAccountState::restoring());
    auto session = co_await client_->refresh(**token, cancellation);
    if (!self) {
        outcome->finish(false);
        co_return;
    }
    if (!session) {
        failWith(session.error());
        outcome->finish(false);
        co_return;
    }
    if (credentialGeneration_ != generation || cancellation.isCancelled()) {
        outcome->finish(false);
        co_return;
    }
    auto persisted = co_await persist(std::move(session.value()), generation);
    if (!self) {
        outcome->finish(false);
        co_return;
    }
    if (!persisted) {
        failWith(persisted.error());
        outcome->finish(false);
        co_return;
    }
    // Reached only after persist has published the session; from here restoreIfPossible returns
    // without work.
    restoreDisposition_ = RestoreDisposition::restored;
    outcome->finish(true);
}

// Answers from memory when it can. Otherwise the first caller reads the stored token and starts a
// refresh, and the others join it. A failed refresh goes to the waiting callers alone and leaves
// the account state unchanged.
QCoro::Task<Result<std::string, CloudError>> CloudAccountStore::validIDToken()
{
    const auto cached = [this]() -> std::optional<std::string> {
        if (!currentIDToken_ || !currentTokenExpiresAt_) return std::nullopt;
        const double left = currentTokenExpiresAt_->timeIntervalSince1970 -
                            dependencies_.clock.now().timeIntervalSince1970;
        // Exactly 90 seconds left is already too few: a token expiring at 1000 is used at 909 and
        // refreshed at 910. Written as a negated comparison, it also rejects a NaN.
        if (!(left > idTokenRefreshMargin)) return std::nullopt;
        return currentIDToken_;
    };
    if (!state_.isSignedIn() || !client_ || !configuration_) co_return fail(CloudError(CloudAccountStoreError{}));
    if (auto token = cached()) co_return *token;

    QPointer<CloudAccountStore> self(this);
    if (!tokenRefreshTask_) {
        const std::int64_t readUnder = credentialGeneration_;
        auto stored = co_await storedRefreshToken();
        if (!self) co_return fail(CloudError(TaskCancelled{}));
        if (!stored) co_return fail(stored.error());
        if (!stored->has_value()) co_return fail(CloudError(CloudAccountStoreError{}));
        // Others may have asked while the token was being read: the first one back starts the refresh.
        if (credentialGeneration_ != readUnder || !state_.isSignedIn()) co_return fail(CloudError(TaskCancelled{}));
        // Another caller's refresh may have started and ended during the read, so its token is
        // used instead of refreshing again.
        if (auto token = cached()) co_return *token;
        if (!tokenRefreshTask_) {
            auto outcome = std::make_shared<SharedOutcome<TokenOutcome>>();
            tokenRefreshTask_ = outcome;
            tokenRefreshCancellation_ = CancellationToken();
            runTokenRefresh(outcome, std::move(**stored), credentialGeneration_, state_.account.uid,
                            tokenRefreshCancellation_);
        }
    }
    // A local copy keeps the outcome alive for this waiter even if sign-out or another waiter
    // resets tokenRefreshTask_.
    auto outcome = tokenRefreshTask_;
    const std::int64_t generation = credentialGeneration_;
    auto waiting = outcome->wait();
    TokenOutcome result = co_await waiting;
    // The first waiter back clears the slot, so a later call can start a new refresh, after a
    // failure too.
    if (self && credentialGeneration_ == generation && tokenRefreshTask_ == outcome) tokenRefreshTask_.reset();
    co_return result;
}

QCoro::Task<void> CloudAccountStore::runTokenRefresh(std::shared_ptr<SharedOutcome<TokenOutcome>> outcome,
                                                     std::string refreshToken, std::int64_t generation, std::string uid,
                                                     CancellationToken cancellation)
{
    QPointer<CloudAccountStore> self(this);
    auto session = co_await client_->refresh(refreshToken, cancellation);
    if (!session) {
        outcome->finish(fail(session.error()));
        co_return;
    }
    // `self` comes first because the other tests read members. The uid has to match both the
    // current account and the refreshed session, so a token for another account is not published.
    const bool current = self && !cancellation.isCancelled() && credentialGeneration_ == generation &&
                         state_.isSignedIn() && state_.account.uid == uid && session->account.uid == uid;
    if (!current) {
        outcome->finish(fail(CloudError(TaskCancelled{})));
        co_return;
    }
    // Copied out before the session is moved into persist.
    const std::string idToken = session->idToken;
    auto persisted = co_await persist(std::move(session.value()), generation);
    if (!persisted) {
        outcome->finish(fail(persisted.error()));
        co_return;
    }
    outcome->finish(idToken);
}

// Blocks automatic restores from now on, so none can replace what the user chose. The abandoned
// run holds its own reference to the outcome and still finishes it for its waiters.
void CloudAccountStore::stopSessionRestoration()
{
    restoreDisposition_ = RestoreDisposition::blocked;
    restorationCancellation_.cancel();
    restorationTask_.reset();
}

void CloudAccountStore::cancelSignIn()
{
    clearGoogleSignInRetry();
    // Raised before the cancellations, so work they wake up already sees itself as superseded.
    ++credentialGeneration_;
    stopSessionRestoration();
    tokenRefreshCancellation_.cancel();
    tokenRefreshTask_.reset();
    if (signInTask_) signInTask_->cancel();
    signInTask_.reset();
    setState(CloudAccountState::signedOut());
}

// The part before the await runs at once: running work is cancelled and the tokens leave memory.
// The shown state changes only when the vault has answered.
QCoro::Task<void> CloudAccountStore::signOut()
{
    clearGoogleSignInRetry();
    ++credentialGeneration_;
    stopSessionRestoration();
    tokenRefreshCancellation_.cancel();
    tokenRefreshTask_.reset();
    if (signInTask_) signInTask_->cancel();
    signInTask_.reset();
    currentIDToken_.reset();
    currentTokenExpiresAt_.reset();
    if (!configuration_) co_return;

    QPointer<CloudAccountStore> self(this);
    const std::int64_t generation = credentialGeneration_;
    using Outcome = Result<void, SecretStoreError>;
    LocalSecretVaultStore* vault = dependencies_.vault;
    const std::string projectID = configuration_->firebaseProjectID;
    // Uses the same serial worker as persist, so a save queued earlier runs before this removal
    // and cannot bring the token back.
    OnSerialWorker<Outcome> removing(*dependencies_.keychainWorker,
                                     [vault, projectID] { return CloudSessionKeychainStore::remove(*vault, projectID); });
    Outcome removed = co_await removing;
    // A sign-in begun during the deletion has raised the generation and decides the state itself.
    if (!self || credentialGeneration_ != generation) co_return;
    if (removed) {
        setState(CloudAccountState::signedOut());
    } else {
        setState(CloudAccountState::failed(signOutFailurePrefix + removed.error().description()));
    }
}

void CloudAccountStore::clearGoogleSignInRetry()
{
    retryExpiryTimer_.stop();
    // retainGoogleSignInRetry connects a new lambda each time; without this the old ones would
    // pile up and fire along with it.
    QObject::disconnect(&retryExpiryTimer_, nullptr, this, nullptr);
    pendingGoogleSignIn_.reset();
    setCanRetry(false);
}

// Keeps the credential for the rest of its lifetime, or nothing if that is over. The argument must
// not refer to pendingGoogleSignIn_, which is cleared before the argument is read.
void CloudAccountStore::retainGoogleSignInRetry(const GoogleSignInRetryCredential& credential)
{
    clearGoogleSignInRetry();
    const auto lifetime = credential.remainingLifetime(dependencies_.clock.now(), dependencies_.clock.continuousSeconds());
    if (!lifetime) return;
    pendingGoogleSignIn_ = credential;
    setCanRetry(true);
    const UUID id = credential.id();
    QObject::connect(&retryExpiryTimer_, &QTimer::timeout, this, [this, id] { checkRetryExpiry(id); });
    // Rounded up so the timer does not fire just before the end: 12.3401 seconds become 12341 ms.
    // The wait is then capped by the recheck interval, so with 100 seconds left and the default of
    // 30 the first check comes after 30.
    const auto wait = std::chrono::milliseconds(std::int64_t(std::ceil(*lifetime * 1000)));
    retryExpiryTimer_.start(std::min(wait, dependencies_.retryRecheckInterval));
}

// A timer does not run while the computer sleeps, but the window is measured on the continuous clock: each
// time it fires the window is measured again, and the timer waits for what is left.
void CloudAccountStore::checkRetryExpiry(const UUID& id)
{
    // A firing meant for an earlier credential must not end the window of the present one.
    if (!pendingGoogleSignIn_ || !(pendingGoogleSignIn_->id() == id)) return;
    const auto left =
        pendingGoogleSignIn_->remainingLifetime(dependencies_.clock.now(), dependencies_.clock.continuousSeconds());
    // The window is over: dropping the credential also withdraws the retry offer through
    // setCanRetry.
    if (!left) {
        clearGoogleSignInRetry();
        return;
    }
    const auto wait = std::chrono::milliseconds(std::int64_t(std::ceil(*left * 1000)));
    retryExpiryTimer_.start(std::min(wait, dependencies_.retryRecheckInterval));
}

} // namespace Kelvary
