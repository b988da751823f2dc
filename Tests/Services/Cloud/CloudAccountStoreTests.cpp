// Test labels: cloud peer
// The cloud account store with real peers: oauth2-mock-server as Google, the Firebase Auth emulator, the real
// loopback listener and a browser that follows the provider's 302 (the tests' own HTTP client; once through real
// gio with a test handler for http, a python3 one). A pass-through stand-in before the emulator counts refreshes and can answer the first
// sign-in with ADMIN_ONLY_OPERATION. Time-outs and the token and retry windows run on virtual clocks.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QUrlQuery>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Kelvary/Platform/Threads/ContinuousClock.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Support/EventLoopWaiting.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Cloud/LoopbackBrowser.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/OAuthProviderPeer.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using TestSupport::LoopbackHTTPServer;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;
using TestSupport::waitForTask;

namespace {

// Qt allows one application object per process, so an existing one is kept. The object is never
// deleted, and argc and argv are static because QCoreApplication refers to them for as long as it
// lives; locals would dangle once this function returned.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "cloud-account-store-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

constexpr const char* clientID = "corvane-tests.apps.googleusercontent.com";
const std::string service(CloudSessionKeychainStore::service);

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s)
{
    return TestSupport::waitUntil(condition, timeout);
}

// Both peers start once, on the first call of shared(), and then serve the whole test process.
// Accounts created in the emulator therefore outlast a test, which is why SetUp wipes them.
class Peers {
public:
    static Peers& shared()
    {
        static Peers peers;
        return peers;
    }
    std::string failure;
    std::unique_ptr<TestPeers::OAuthProviderPeer> provider;
    std::unique_ptr<TestPeers::FirebaseAuthEmulator> emulator;

private:
    Peers()
    {
        provider = TestPeers::OAuthProviderPeer::start({}, &failure);
        // The emulator starts only after the provider did, so a failure text from the provider is
        // not overwritten by a second start. SetUp checks both pointers and prints that text.
        if (provider) emulator = TestPeers::FirebaseAuthEmulator::start("demo-corvane-store", &failure);
    }
};

// A clock the test moves: wall and continuous time advance together unless told otherwise.
struct VirtualClock {
    double wall = Date::now().timeIntervalSince1970;
    double continuous = continuousClockSeconds();
    void advance(double seconds)
    {
        // Both readings move by the same amount, so expiries measured on either clock are reached
        // together. Between calls they stand still, which lets a test stop exactly one second
        // before a limit.
        wall += seconds;
        continuous += seconds;
    }
    CloudClock clock()
    {
        // The closures hold a pointer to this object and read its fields at each call, so a later
        // advance() reaches a store that is already running. The VirtualClock must stay in place
        // and outlive every store that was given its clock.
        return CloudClock{[this] { return Date{wall}; }, [this] { return continuous; }};
    }
};

class CloudAccountStoreTest : public ::testing::Test {
protected:
    // Starting the peers here puts their start-up before the first test instead of inside it. A
    // failed start is reported by SetUp, since a null peer makes its assertion stop each test
    // before the body runs.
    static void SetUpTestSuite() { Peers::shared(); }

    void SetUp() override
    {
        ensureApplication();
        Peers& peers = Peers::shared();
        ASSERT_TRUE(peers.provider && peers.emulator) << peers.failure;
        ASSERT_TRUE(peers.emulator->wipeAccounts());
        emulatorBase = "http://127.0.0.1:" + std::to_string(peers.emulator->port());
        passThrough = std::make_unique<LoopbackHTTPServer>([this](const StandInRequest& request) {
            // The path is tested first, so other requests leave the flag alone. exchange(false)
            // clears it in the same step: exactly one sign-in is refused, and the next one is
            // forwarded to the emulator.
            if (request.path().find("accounts:signInWithIdp") != std::string::npos && refuseNextSignIn.exchange(false)) {
                return StandInReply::json(400, "{\"error\":{\"code\":400,\"message\":\"ADMIN_ONLY_OPERATION\"}}");
            }
            if (request.path().find("/securetoken.googleapis.com/v1/token") != std::string::npos) ++refreshes;
            return TestSupport::forwardRequest(emulatorBase, request);
        });
        openVault();
    }

    void TearDown() override
    {
        // The store holds raw pointers to fixture members, so it goes first. The immutable flag is
        // then cleared in case a test stopped between setting and clearing it; otherwise the
        // temporary folder could not be deleted. When the flag is not set the command changes
        // nothing, and its result is ignored.
        store.reset();
        ::system(("chattr -i '" + folder.file("Secret Vault") + "' 2>/dev/null").c_str());
    }

    void openVault()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
    }

    CloudConfiguration configuration(bool throughStandIn = true) const
    {
        const std::string base = throughStandIn ? passThrough->baseURL() : emulatorBase;
        CloudConfiguration value;
        value.googleDesktopClientID = clientID;
        value.googleDesktopClientSecret = "GOCSPX-test-secret";
        value.firebaseAPIKey = "AIzaTestKey";
        value.firebaseProjectID = Peers::shared().emulator->projectID();
        value.endpoints.googleAuthorizationBase = QUrl(QString::fromStdString(Peers::shared().provider->baseURL()));
        value.endpoints.googleTokenBase = value.endpoints.googleAuthorizationBase;
        value.endpoints.identityToolkitBase = QUrl(QString::fromStdString(base + "/identitytoolkit.googleapis.com"));
        value.endpoints.secureTokenBase = QUrl(QString::fromStdString(base + "/securetoken.googleapis.com"));
        return value;
    }

    // The browser: opens the page, follows the provider's 302 to the listener.
    CloudAccountStore::AuthorizationOpener followingBrowser()
    {
        return [this](QUrl url) -> QCoro::Task<bool> {
            openedURLs.push_back(url);
            co_return TestSupport::visitFollowingRedirects(url);
        };
    }

    // Each call builds a fresh set, so a test can replace one entry before handing it to
    // makeStore. The http client, vault, defaults and worker are passed as plain pointers to
    // fixture members and must outlive the store.
    CloudAccountStore::Dependencies dependencies(bool throughStandIn = true)
    {
        CloudAccountStore::Dependencies values;
        values.configuration = configuration(throughStandIn);
        values.http = &http;
        values.vault = vault.get();
        values.legacyKeychain = keychain;
        values.defaults = &defaults;
        values.keychainWorker = &worker;
        values.openAuthorizationURL = followingBrowser();
        values.clock = clock.clock();
        // The interval runs in real time while the expiry it checks is on the virtual clock.
        // Keeping it at 20 ms lets a test see the effect of clock.advance() almost at once.
        values.retryRecheckInterval = 20ms;
        return values;
    }

    void makeStore(CloudAccountStore::Dependencies values)
    {
        // make_unique finishes the new store before the assignment destroys the old one. Tests
        // that imitate a restart call store.reset() first, so that two stores do not share the
        // vault and worker for a moment.
        store = std::make_unique<CloudAccountStore>(std::move(values));
    }

    // A session of the emulator for a Google subject, its refresh token stored as a sign-in would store it.
    std::string storeSessionFor(const std::string& subject)
    {
        // The emulator is asked directly, so preparing a session neither adds to refreshes nor
        // uses up refuseNextSignIn.
        auto reply = Peers::shared().emulator->signInWithGoogle(
            TestPeers::FirebaseAuthEmulator::googleIDToken(subject, subject + "@example.com"));
        EXPECT_TRUE(reply && reply->contains("refreshToken"));
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // string. The check is therefore repeated by hand, and a failed sign-in yields an empty
        // string with the test already marked as failed.
        if (!reply || !reply->contains("refreshToken")) return {};
        EXPECT_TRUE(CloudSessionKeychainStore::save(*vault, configuration().firebaseProjectID,
                                                    SecretBytes::fromString((*reply)["refreshToken"].get<std::string>()))
                        .ok());
        return (*reply)["localId"].get<std::string>();
    }

    std::optional<std::string> storedToken()
    {
        auto read = vault->data(service, configuration().firebaseProjectID);
        // A failed read and an absent item both come back as nullopt.
        if (!read || !read->has_value()) return std::nullopt;
        return std::string(reinterpret_cast<const char*>((*read)->view().data()), (*read)->view().size());
    }

    bool signedIn() const { return store->state().isSignedIn(); }

    // Members are destroyed in reverse order, so the order here matters. The folder comes first
    // because defaults takes its path from it and the vault lives inside it; the store comes last
    // so that it is destroyed before everything it points to.
    TestSupport::TemporaryDirectory folder;
    // The same backend serves the vault and, through legacyKeychain, the lookup of older sessions,
    // so a test can plant a legacy item with setItem.
    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    UserDefaults defaults{QString::fromStdString(folder.file("user-defaults.json"))};
    SerialWorker worker{"cloud-account-store-tests"};
    HTTPClient http{HTTPClient::Options{2'000ms}};
    VirtualClock clock;
    std::string emulatorBase;
    std::atomic<bool> refuseNextSignIn{false};
    std::atomic<int> refreshes{0};
    std::unique_ptr<LoopbackHTTPServer> passThrough;
    std::vector<QUrl> openedURLs;
    std::unique_ptr<CloudAccountStore> store;
};

} // namespace

TEST_F(CloudAccountStoreTest, SignsInThroughTheBrowserAndRestoresAtTheNextLaunch)
{
    makeStore(dependencies());
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    store->signIn();
    store->signIn();
    // No event loop has run since signIn(), so this shows that the state changes inside the call
    // itself and not when the browser opens.
    EXPECT_EQ(store->state(), CloudAccountState::signingIn());
    EXPECT_TRUE(store->isSigningIn());
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); })) << store->state().message;
    ASSERT_TRUE(signedIn()) << store->state().message;
    EXPECT_EQ(store->state().account.email, "corvane.tester@example.com");
    ASSERT_EQ(openedURLs.size(), 1u) << "a second start while one runs is ignored";

    // This is a reference into openedURLs. Another sign-in would append to the vector and could
    // invalidate it, so the checks on the URL come before anything that opens the browser again.
    const QUrl& url = openedURLs.front();
    EXPECT_EQ(url.path(), "/o/oauth2/v2/auth");
    const QUrlQuery query(url);
    QStringList names;
    for (const auto& item : query.queryItems()) names << item.first;
    // The list is compared in order and in full, so an added parameter fails here too. An ordinary
    // sign-in carries no prompt; only switching the account adds one.
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                  "code_challenge_method", "state", "nonce"}));
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded), "openid email profile");
    EXPECT_TRUE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
    // A SHA-256 digest has 32 bytes, or 256 bits. Unpadded base64url stores 6 bits per character,
    // and 256 / 6 rounds up to 43. The state value is expected to have the same length.
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(query.queryItemValue("state").size(), 43);

    const auto stored = storedToken();
    ASSERT_TRUE(stored);
    auto token = waitForTask(store->validIDToken());
    ASSERT_TRUE(token.ok()) << token.error().description();
    EXPECT_EQ(refreshes, 0) << "a fresh token serves without a request";
    const FirebaseAccount account = store->state().account;

    // The next launch.
    store.reset();
    makeStore(dependencies());
    waitForTask(store->restoreIfPossible(false));
    ASSERT_TRUE(signedIn()) << store->state().message;
    EXPECT_EQ(store->state().account, account);
    // The sign-in itself left the count at 0. The new store has only the refresh token from the
    // vault, so it must make one refresh to obtain an ID token.
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(store->lastRestoreFailedTransiently());
    waitForTask(store->restoreIfPossible(true));
    EXPECT_EQ(refreshes, 1) << "restored: no second restore";
}

TEST_F(CloudAccountStoreTest, RestoreFailuresAreTransientOrPermanent)
{
    storeSessionFor("subject-offline");
    TestPeers::FirebaseAuthEmulator& emulator = *Peers::shared().emulator;
    makeStore(dependencies(false));
    // The store was built with dependencies(false) and talks to the emulator directly, so pausing
    // the emulator is what makes the restore fail. It is resumed only after the task has ended,
    // since an earlier resume could let the restore succeed.
    emulator.pause();
    auto restoring = store->restoreIfPossible(false);
    EXPECT_EQ(store->state(), CloudAccountState::signedOut()) << "the token is read on the keychain worker first";
    // Waiting runs the event loop, which lets the worker's result arrive. Only once a token has
    // been found does the state move to restoring.
    ASSERT_TRUE(waitUntil([&] { return store->state() == CloudAccountState::restoring(); }));
    waitForTask(std::move(restoring));
    emulator.resume();
    EXPECT_EQ(store->state(), CloudAccountState::failed("暫時無法恢復 Google 登入，將於下一次同步時再試。"));
    EXPECT_TRUE(store->lastRestoreFailedTransiently());
    auto noToken = waitForTask(store->validIDToken());
    ASSERT_FALSE(noToken.ok());
    EXPECT_TRUE(noToken.error().is<CloudAccountStoreError>());
    waitForTask(store->restoreIfPossible(false));
    EXPECT_TRUE(store->state().kind == CloudAccountState::Kind::failed) << "a launch-time call does not retry";
    // Passing true asks for another attempt after a passing failure. The emulator answers again by
    // now, so the same stored token signs in.
    waitForTask(store->restoreIfPossible(true));
    EXPECT_TRUE(signedIn()) << store->state().message;

    // A token the service never issued: permanent, and no recovery retries it.
    ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, configuration().firebaseProjectID, SecretBytes::fromString("garbage")).ok());
    store.reset();
    makeStore(dependencies(false));
    waitForTask(store->restoreIfPossible(false));
    EXPECT_EQ(store->state(), CloudAccountState::failed("無法恢復 Google 登入，請檢查帳號或重新登入。"));
    EXPECT_FALSE(store->lastRestoreFailedTransiently());
    waitForTask(store->restoreIfPossible(true));
    EXPECT_EQ(store->state().kind, CloudAccountState::Kind::failed);

    // Nothing stored: signed out without passing through restoring.
    ASSERT_TRUE(CloudSessionKeychainStore::remove(*vault, configuration().firebaseProjectID).ok());
    store.reset();
    makeStore(dependencies(false));
    std::vector<CloudAccountState> seen;
    // The signal is recorded because the final state alone cannot show a short visit to restoring.
    // The connection is made before the restore starts, so no change is missed.
    QObject::connect(store.get(), &CloudAccountStore::stateChanged, [&] { seen.push_back(store->state()); });
    waitForTask(store->restoreIfPossible(false));
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    EXPECT_TRUE(seen.empty());
}

TEST_F(CloudAccountStoreTest, FourCallersShareOneRefreshAtTheNinetySecondEdge)
{
    storeSessionFor("subject-refresh");
    makeStore(dependencies());
    waitForTask(store->restoreIfPossible(false));
    ASSERT_TRUE(signedIn()) << store->state().message;
    ASSERT_EQ(refreshes, 1);
    const std::string restoredToken = *waitForTask(store->validIDToken());

    // The emulator's tokens live an hour: 91 seconds before the end the cached one still serves.
    clock.advance(3600 - 91);
    auto cached = waitForTask(store->validIDToken());
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(*cached, restoredToken);
    EXPECT_EQ(refreshes, 1);

    // One more second leaves 90, and that already calls for a refresh: the cached token serves
    // only while more than 90 seconds remain.
    clock.advance(1);
    std::vector<QCoro::Task<Result<std::string, CloudError>>> callers;
    // All four tasks are created before the first is awaited, so they overlap. Awaiting each one
    // in turn would let the first finish the refresh and the others read the cache, and sharing
    // would not be tested.
    for (int index = 0; index < 4; ++index) callers.push_back(store->validIDToken());
    std::vector<std::string> tokens;
    for (auto& caller : callers) {
        auto token = waitForTask(std::move(caller));
        ASSERT_TRUE(token.ok()) << token.error().description();
        tokens.push_back(*token);
    }
    // The restore made the first refresh, so a total of 2 means that the four callers caused one
    // between them.
    EXPECT_EQ(refreshes, 2) << "one refresh for four callers";
    for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());
    EXPECT_TRUE(signedIn());

    // Signing out while a refresh is in flight: the waiter gets an error and nothing is saved.
    clock.advance(3600);
    // The replaced handler gives no answer, so the refresh cannot complete before signOut() runs.
    // The clock was moved a full hour first, because otherwise the new token would be served from
    // the cache without a request.
    passThrough->setHandler([](const StandInRequest&) { return StandInReply::silence(); });
    auto waiting = store->validIDToken();
    ASSERT_TRUE(waitUntil([&] { return passThrough->requestCount() > 0; }));
    waitForTask(store->signOut());
    auto interrupted = waitForTask(std::move(waiting));
    EXPECT_FALSE(interrupted.ok());
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    // The vault is read after the waiter has ended, so a token written late by the interrupted
    // refresh would show up here.
    EXPECT_EQ(storedToken(), std::nullopt);
}

TEST_F(CloudAccountStoreTest, ARefusedAccountIsRetriedWithoutTheBrowserWhileTheCredentialLives)
{
    refuseNextSignIn = true;
    makeStore(dependencies());
    store->signIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(store->state(), CloudAccountState::failed(GoogleFirebaseAuthError::of(GoogleFirebaseAuthError::Kind::cloudSyncAccessUnavailable).description()));
    ASSERT_TRUE(store->canRetryGoogleSignIn());
    ASSERT_TRUE(store->pendingGoogleSignIn());
    EXPECT_EQ(openedURLs.size(), 1u);

    // The first refusal cleared the flag, so this attempt reaches the emulator. The store still
    // holds the Google credential, so the browser count stays at 1.
    store->retryGoogleSignIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }));
    ASSERT_TRUE(signedIn()) << store->state().message;
    EXPECT_EQ(openedURLs.size(), 1u) << "the retry goes straight to the Firebase step";
    EXPECT_FALSE(store->canRetryGoogleSignIn());

    // Refused again; the window ends when the provider's one-hour token is 30 seconds from expiring, or at
    // half an hour on the continuous clock, whichever comes first.
    refuseNextSignIn = true;
    store->switchGoogleAccount();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }));
    ASSERT_TRUE(store->canRetryGoogleSignIn());
    EXPECT_EQ(openedURLs.size(), 2u);
    EXPECT_EQ(QUrlQuery(openedURLs.back()).queryItemValue("prompt"), "select_account");
    // Google's token would allow 3600 - 30 = 3570 seconds, so the half hour of 1800 is the limit
    // that applies. At 1799 the retry must still be offered.
    clock.advance(1799);
    // Pending timers get a turn first, so that a recheck which ended the window too early could
    // show itself.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(waitUntil([&] { return store->canRetryGoogleSignIn(); }, 200ms));
    // This brings the total to 1800.5 seconds, just past the limit. The recheck timer has to
    // notice it, because no method of the store that could end the window is called in between.
    clock.advance(1.5);
    EXPECT_TRUE(waitUntil([&] { return !store->canRetryGoogleSignIn(); }, 2s)) << "the expiry check ends it";
    EXPECT_FALSE(store->pendingGoogleSignIn());
    // The second refusal also used up its flag, so this attempt goes through the browser and then
    // signs in.
    store->retryGoogleSignIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(openedURLs.size(), 3u) << "without a credential the retry opens the browser again";
    EXPECT_TRUE(signedIn()) << store->state().message;
}

TEST_F(CloudAccountStoreTest, CancellingDuringTheWaitSignsOutAndClosesThePort)
{
    auto values = dependencies();
    // The opener reports success without visiting the page. No redirect ever arrives, so the
    // attempt stays in its wait until it is cancelled.
    values.openAuthorizationURL = [this](QUrl url) -> QCoro::Task<bool> {
        openedURLs.push_back(url);
        co_return true;
    };
    makeStore(std::move(values));
    store->signIn();
    ASSERT_TRUE(waitUntil([&] { return !openedURLs.empty(); }));
    // The listener's port is known only from the redirect address inside the authorization URL.
    // That value is percent-encoded in the query and has to be fully decoded before QUrl can read
    // a port from it.
    const QUrl redirect(QUrlQuery(openedURLs.front()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    const auto port = std::uint16_t(redirect.port());
    EXPECT_TRUE(TestPeers::isListening(port));
    store->cancelSignIn();
    // The state changes within cancelSignIn(), while the port and isSigningIn() may take a moment
    // longer, hence the waits below.
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    EXPECT_TRUE(waitUntil([&] { return !TestPeers::isListening(port); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return !store->isSigningIn(); }, 5s));
    // The loop runs once more after the attempt has ended, so that a late result overwriting the
    // signed-out state would be caught.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());

    // A browser that cannot be opened ends the attempt and closes the listener too.
    auto failing = dependencies();
    failing.openAuthorizationURL = [this](QUrl url) -> QCoro::Task<bool> {
        openedURLs.push_back(url);
        co_return false;
    };
    store.reset();
    makeStore(std::move(failing));
    store->signIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(store->state(), CloudAccountState::failed("無法建立 Google 登入網址。"));
    // openedURLs still holds the first attempt's address, so the last entry is the one that
    // belongs to this store.
    const QUrl second(QUrlQuery(openedURLs.back()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_TRUE(waitUntil([&] { return !TestPeers::isListening(std::uint16_t(second.port())); }, 5s));

    // No redirect within the wait: the listener's time-out text, and no retry offered.
    auto silent = dependencies();
    silent.openAuthorizationURL = [](QUrl) -> QCoro::Task<bool> { co_return true; };
    // This wait runs in real time, not on the virtual clock, so it is cut to 300 ms.
    silent.callbackTimeout = 300ms;
    store.reset();
    makeStore(std::move(silent));
    store->signIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(store->state(), CloudAccountState::failed("等待 Google 登入逾時，請重新嘗試。"));
    EXPECT_FALSE(store->canRetryGoogleSignIn());
}

TEST_F(CloudAccountStoreTest, SignOutThatCannotWriteTheVaultSaysSo)
{
    storeSessionFor("subject-immutable");
    makeStore(dependencies());
    waitForTask(store->restoreIfPossible(false));
    ASSERT_TRUE(signedIn()) << store->state().message;
    const std::string vaultFolder = folder.file("Secret Vault");
    // An immutable directory refuses new, renamed and removed entries even for root, whom ordinary
    // permission bits would not stop. Setting the flag itself needs that privilege and a file
    // system that supports it.
    ASSERT_EQ(TestSupport::runCommand({"chattr", "+i", vaultFolder}).status, 0) << "chattr (e2fsprogs) is needed";
    waitForTask(store->signOut());
    // The flag is cleared before the result is checked, so that the second sign-out below can
    // write to the folder.
    ASSERT_EQ(TestSupport::runCommand({"chattr", "-i", vaultFolder}).status, 0);
    EXPECT_EQ(store->state().kind, CloudAccountState::Kind::failed);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // message starts with this text. The size check after it requires a reason to follow.
    EXPECT_EQ(store->state().message.rfind("無法清除這台電腦的登入狀態：", 0), 0u) << store->state().message;
    EXPECT_GT(store->state().message.size(), std::string("無法清除這台電腦的登入狀態：").size());
    auto token = waitForTask(store->validIDToken());
    EXPECT_FALSE(token.ok()) << "the in-memory session is gone already";

    // cancelSignIn while signed in keeps the stored token: the next launch restores.
    waitForTask(store->signOut());
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    storeSessionFor("subject-kept");
    store.reset();
    makeStore(dependencies());
    waitForTask(store->restoreIfPossible(false));
    ASSERT_TRUE(signedIn());
    store->cancelSignIn();
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    EXPECT_TRUE(storedToken());
}

TEST_F(CloudAccountStoreTest, AnIsolatedBuildWipesTheStoredSessionOnce)
{
    storeSessionFor("subject-production");
    auto values = dependencies();
    values.info = {{"CorvaneDevelopmentMode", true}};
    // A legacy item is planted beside the vault's token. A signed-out result then shows that
    // neither of the two was used to restore a session.
    keychain->setItem(service, configuration().firebaseProjectID, byteView("legacy-token"));
    // The values are copied in, not moved, because the second launch below uses them again.
    makeStore(values);
    EXPECT_EQ(store->legacySessionImportPolicy(), CloudSessionLegacyImportPolicy::isolatedChannel);
    waitForTask(store->restoreIfPossible(false));
    EXPECT_EQ(store->state(), CloudAccountState::signedOut());
    EXPECT_EQ(storedToken(), std::nullopt);
    // The mark is kept in the defaults, outside the store. The next store reads the same defaults,
    // finds the wipe already done and leaves the newer session alone.
    EXPECT_EQ(defaults.boolValue(CloudSessionKeychainStore::isolatedChannelResetKey), true);

    // A session it signs in later survives its restarts.
    storeSessionFor("subject-development");
    store.reset();
    makeStore(values);
    waitForTask(store->restoreIfPossible(false));
    EXPECT_TRUE(signedIn()) << store->state().message;
}

// This test needs no peers and does not use the fixture. The http client and vault are left unset,
// and the calls below must still return without starting anything.
TEST(CloudAccountStoreWithoutConfiguration, IsUnavailableAndDoesNothing)
{
    ensureApplication();
    TestSupport::TemporaryDirectory folder;
    UserDefaults defaults(QString::fromStdString(folder.file("defaults.json")));
    SerialWorker worker("cloud-account-store-unavailable");
    CloudAccountStore::Dependencies values;
    values.defaults = &defaults;
    values.keychainWorker = &worker;
    values.info = {{"CorvaneCloudSyncServiceNotice", QString("  服務公告 \n")}};
    CloudAccountStore store(values);
    EXPECT_EQ(store.state(), CloudAccountState::unavailable("尚未加入 Corvane 雲端設定檔。純本機功能不受影響。"));
    // The notice comes from the info values and is trimmed at both ends. It is available even
    // though the store has no cloud configuration.
    EXPECT_EQ(store.cloudSyncServiceNotice(), "服務公告");
    EXPECT_EQ(store.firebaseProjectID().error(), CloudConfigurationError::of(CloudConfigurationError::Kind::invalidProjectID));
    waitForTask(store.restoreIfPossible(true));
    store.signIn();
    EXPECT_FALSE(store.isSigningIn());
    auto token = waitForTask(store.validIDToken());
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().description(), "尚未登入 Google 帳號。");
    waitForTask(store.signOut());
    // Signing out does not turn unavailable into signedOut; without a configuration the state
    // stays as it was constructed.
    EXPECT_EQ(store.state().kind, CloudAccountState::Kind::unavailable);
}

TEST(CloudAccountStoreRestoreRule, OnlyPassingFailuresAreTransient)
{
    using Auth = GoogleFirebaseAuthError;
    // For a refresh, status 429 and the range 500 to 599 count as passing, and 428 and 600 mark
    // the edges outside. The status alone does not decide: a 503 from the sign-in step is
    // permanent, because only refresh failures are judged by their number.
    const struct {
        CloudError error;
        bool transient;
    } cases[] = {
        {URLLoadingError{URLLoadingError::notConnectedToInternet}, true},
        {URLLoadingError{URLLoadingError::timedOut}, true},
        {URLLoadingError{URLLoadingError::networkConnectionLost}, true},
        {URLLoadingError{URLLoadingError::cannotConnectToHost}, true},
        {URLLoadingError{URLLoadingError::cannotFindHost}, true},
        {URLLoadingError{URLLoadingError::dnsLookupFailed}, true},
        {URLLoadingError{URLLoadingError::resourceUnavailable}, true},
        {URLLoadingError{URLLoadingError::cancelled}, false},
        {URLLoadingError{URLLoadingError::secureConnectionFailed}, false},
        {URLLoadingError{URLLoadingError::badServerResponse}, false},
        {Auth::firebaseRefreshFailed(429), true},
        {Auth::firebaseRefreshFailed(500), true},
        {Auth::firebaseRefreshFailed(599), true},
        {Auth::firebaseRefreshFailed(600), false},
        {Auth::firebaseRefreshFailed(428), false},
        {Auth::firebaseRefreshFailed(400), false},
        {Auth::firebaseSignInFailed(503), false},
        {Auth::of(Auth::Kind::invalidResponse), false},
        {TaskCancelled{}, false},
        {SecretStoreError(LocalSecretVaultError::missingRootKey), false},
        {SecretStoreError(KeychainStoreError::invalidData()), false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(CloudAccountStore::isTransientRestoreError(entry.error), entry.transient) << entry.error.description();
    }
}

// The real gio, with a test desktop whose http handler is a browser that follows the provider's 302.
TEST_F(CloudAccountStoreTest, SignsInThroughGioWithTheDesktopsHandler)
{
    namespace fs = std::filesystem;
    // canonical() gives an absolute path without symbolic links. The path is written into the
    // desktop entry and the environment, where a relative one would depend on the working
    // directory of the process that reads it.
    const std::string base = fs::canonical(folder.path()).string() + "/desktop";
    fs::create_directories(base + "/data/applications");
    fs::create_directories(base + "/config");
    const std::string browser = base + "/follow-redirects";
    // Python's URL opener follows redirects as a browser does.
    std::ofstream(browser) << "#!/bin/sh\nexec /usr/bin/python3 -c 'import sys, urllib.request; "
                              "urllib.request.urlopen(sys.argv[1], timeout=30).read()' \"$1\"\n";
    ::chmod(browser.c_str(), 0755);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything is launched. In the Exec line %u is replaced by the URL, which the script
    // receives as its first argument.
    std::ofstream(base + "/data/applications/corvane-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(base + "/config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=corvane-test-browser.desktop\n"
                                                     "x-scheme-handler/https=corvane-test-browser.desktop\n";
    // The home, data and config paths lead into the test folder, so the handler settings of the
    // person running the tests do not decide which browser opens.
    const std::map<std::string, std::string> desktop = {
        {"HOME", base}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"},
        {"XDG_DATA_HOME", base + "/data"}, {"XDG_CONFIG_HOME", base + "/config"},
        {"XDG_DATA_DIRS", base + "/data:/usr/share"}, {"XDG_CONFIG_DIRS", base + "/config"}};
    auto values = dependencies();
    // The map is captured by value, since the opener is called later, from inside the store. The
    // wait below is longer than usual because this path starts gio and Python as separate
    // processes.
    values.openAuthorizationURL = [desktop](QUrl url) { return CloudAccountStore::openInBrowser(std::move(url), DesktopLauncher(desktop)); };
    makeStore(std::move(values));
    store->signIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }, 60s));
    EXPECT_TRUE(signedIn()) << store->state().message;

    // No handler for http at all: gio fails, and so does the attempt.
    std::ofstream(base + "/config/mimeapps.list") << "[Default Applications]\n";
    fs::remove(base + "/data/applications/corvane-test-browser.desktop");
    auto lost = dependencies();
    std::map<std::string, std::string> bare = desktop;
    // The system's data directory is dropped as well. A browser installed there could otherwise be
    // found for http, and the launch would not fail.
    bare["XDG_DATA_DIRS"] = base + "/data";
    lost.openAuthorizationURL = [bare](QUrl url) { return CloudAccountStore::openInBrowser(std::move(url), DesktopLauncher(bare)); };
    store.reset();
    makeStore(std::move(lost));
    store->signIn();
    ASSERT_TRUE(waitUntil([&] { return !store->isSigningIn(); }, 60s));
    // The text is the same as for an opener that returns false, so a failed gio launch ends the
    // attempt in the same way.
    EXPECT_EQ(store->state(), CloudAccountState::failed("無法建立 Google 登入網址。"));
}
