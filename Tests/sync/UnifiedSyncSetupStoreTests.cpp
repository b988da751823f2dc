// The sync setup store's cloud check with real peers: a real account store signed in by restoring a session of
// the Firebase Auth emulator, and the real Cloud Firestore emulator behind a relay that can hold or refuse one
// request. Each test signs in its own account, so no two tests share a cloud document.
// Test labels: peer cloud

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTimer>

#include "Kelvary/Platform/SerialWorker.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/UnifiedSyncSetupStore.h"
#include "Support/CloudTesting.h"
#include "Support/InMemoryKeychainBackend.h"
#include "Support/LoopbackHTTPServer.h"
#include "Support/TemporaryDirectory.h"
#include "Support/VaultEnvelopeSamples.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreDateRelay.h"
#include "peers/FirestoreEmulator.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::run;

namespace {

const std::string signedOutText = "請先登入要用來同步的 Google 帳戶。";

// Tests the condition first and the deadline after it, so a condition that already holds succeeds
// without running the event loop. Requests and coroutines advance only while this loop pumps
// events. With a condition that is never true it serves to run the event loop for a fixed time,
// and the false result is then expected.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The 20 ms are an upper bound: the call returns sooner when no events are pending, and
        // the condition is looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The emulators shared by the tests of this process, started when shared() is first called. A
// failed start throws nothing: it leaves a null pointer and a text in failure, which SetUp turns
// into a test failure.
class Peers {
public:
    static Peers& shared()
    {
        static Peers peers;
        return peers;
    }
    std::string failure;
    FirestoreEmulator* firestore = nullptr;
    std::unique_ptr<TestPeers::FirebaseAuthEmulator> auth;

private:
    Peers()
    {
        TestSupport::ensureCoreApplication();
        firestore = FirestoreEmulator::shared(&failure);
        // Started only when Firestore is up, so that failure keeps the text of the first thing
        // that went wrong.
        if (firestore) auth = TestPeers::FirebaseAuthEmulator::start("demo-corvane-setup", &failure);
    }
};

template <typename State>
bool holds(const UnifiedSyncSetupStore& store)
{
    return std::holds_alternative<State>(store.state());
}

class UnifiedSyncSetupStoreTest : public ::testing::Test {
protected:
    // Starts the emulators before the first test rather than during it.
    static void SetUpTestSuite() { Peers::shared(); }

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        Peers& peers = Peers::shared();
        // A fatal failure here keeps the test body from running, so the tests may use both
        // emulators without checking them again.
        ASSERT_TRUE(peers.firestore && peers.auth) << peers.failure;
        // A new relay for each test, so a request one test asked to hold or refuse cannot affect
        // the next. It must exist before configuration() is called, which reads its address.
        relay = std::make_unique<FirestoreDateRelay>(peers.firestore->baseURL());
        LocalSecretVaultStore::Configuration vaultConfiguration;
        vaultConfiguration.keychain = keychain;
        vaultConfiguration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(vaultConfiguration));
    }

    void TearDown() override
    {
        // The setup store goes first because a check may still be using the account store it was
        // given. Both go while the HTTP client, vault, defaults and worker they were handed by
        // pointer are still alive.
        setup.reset();
        accounts.reset();
    }

    // Sends sign-in and token requests to the Auth emulator and Firestore requests to the relay.
    // The project ID is the emulator's own, so that sessions and documents belong to the same
    // project.
    CloudConfiguration configuration() const
    {
        const std::string base = "http://127.0.0.1:" + std::to_string(Peers::shared().auth->port());
        CloudConfiguration value;
        value.googleDesktopClientID = "corvane-tests.apps.googleusercontent.com";
        value.googleDesktopClientSecret = "GOCSPX-test-secret";
        value.firebaseAPIKey = "AIzaTestKey";
        value.firebaseProjectID = Peers::shared().auth->projectID();
        value.endpoints.identityToolkitBase = QUrl(QString::fromStdString(base + "/identitytoolkit.googleapis.com"));
        value.endpoints.secureTokenBase = QUrl(QString::fromStdString(base + "/securetoken.googleapis.com"));
        // The check's requests pass through the relay, which is what lets holdNext and answerNext
        // act on them.
        value.endpoints.firestoreAPIRoot = QUrl(QString::fromStdString(relay->baseURL() + "/v1"));
        return value;
    }

    CloudAccountStore::Dependencies dependencies(bool configured = true)
    {
        CloudAccountStore::Dependencies values;
        // Without a configuration the account store starts as unavailable instead of signed out.
        if (configured) values.configuration = configuration();
        values.http = &http;
        values.vault = vault.get();
        values.legacyKeychain = keychain;
        values.defaults = &defaults;
        values.keychainWorker = &worker;
        // The default browser opener reports failure at once; signed-in tests restore a session
        // instead of going through a browser.
        values.openAuthorizationURL = [](QUrl) -> QCoro::Task<bool> { co_return false; };
        return values;
    }

    // An account store signed in to a fresh account of the Auth emulator, restored from its stored session.
    void signIn()
    {
        // A random subject makes a new account for each call, so the cloud holds no envelope for
        // it until the test uploads one.
        const std::string subject = "setup-" + UUID::random().lowercaseString();
        auto reply = Peers::shared().auth->signInWithGoogle(
            TestPeers::FirebaseAuthEmulator::googleIDToken(subject, subject + "@example.com"));
        ASSERT_TRUE(reply && reply->contains("refreshToken"));
        // The token must be in the vault before the restore below, which reads the session from
        // there and exchanges it at the emulator.
        ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, configuration().firebaseProjectID,
                                                    (*reply)["refreshToken"].get<std::string>())
                        .ok());
        accounts = std::make_unique<CloudAccountStore>(dependencies());
        TestSupport::waitForTask(accounts->restoreIfPossible(false));
        ASSERT_TRUE(accounts->state().isSignedIn()) << accounts->state().message;
        uid = accounts->state().account.uid;
    }

    // Talks to the emulator directly and not through the relay, so a test's own upload neither
    // meets nor uses up an instruction given to the relay.
    FirestoreVaultBackend cloudVault()
    {
        return {configuration().firebaseProjectID, &http, QUrl(QString::fromStdString(Peers::shared().firestore->apiRoot()))};
    }

    // Also true before a check has started. Waiting on it works because prepare() enters the
    // checking state before it returns.
    bool settled() const { return !setup->isPreparing(); }

    // Whether the relay holds the request, while this thread's event loop sends it.
    bool waitUntilHeld()
    {
        // The relay is asked for 1 ms at a time. A long blocking wait here would stop the event
        // loop, and the request it waits for would never be sent.
        return waitUntil([this] { return relay->waitUntilHeld(1ms); });
    }

    // The order of these members matters. The folder comes first because the defaults file lies in
    // it, and members are destroyed in reverse, so the stores at the end go before the client,
    // worker and vault they point to.
    TestSupport::TemporaryDirectory folder;
    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    UserDefaults defaults{QString::fromStdString(folder.file("user-defaults.json"))};
    SerialWorker worker{"unified-sync-setup-tests"};
    HTTPClient http{HTTPClient::Options{20'000ms}};
    std::unique_ptr<FirestoreDateRelay> relay;
    std::unique_ptr<CloudAccountStore> accounts;
    std::string uid;
    std::unique_ptr<UnifiedSyncSetupStore> setup = std::make_unique<UnifiedSyncSetupStore>(&http);
};

} // namespace

TEST_F(UnifiedSyncSetupStoreTest, EveryStateButSignedInEndsTheCheckWithTheSignedOutText)
{
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    EXPECT_FALSE(setup->isPreparing());
    EXPECT_FALSE(setup->isActivating());
    EXPECT_FALSE(setup->preparedRemoteEnvelope());

    // Nothing pumps the event loop between the call and the checks, so without a signed-in account
    // the check must fail inside prepare() itself. The same setup store serves all the cases, so
    // later ones start from the failed state left by the one before.
    const auto checkFails = [&](const char* name) {
        SCOPED_TRACE(name);
        setup->prepare(accounts.get());
        EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::Failed{signedOutText}));
        EXPECT_FALSE(setup->isPreparing());
    };

    accounts = std::make_unique<CloudAccountStore>(dependencies(false));
    ASSERT_EQ(accounts->state().kind, CloudAccountState::Kind::unavailable);
    checkFails("unavailable");

    accounts = std::make_unique<CloudAccountStore>(dependencies());
    ASSERT_EQ(accounts->state(), CloudAccountState::signedOut());
    checkFails("signed out");

    // The browser answers only after a moment, so the sign-in is seen running; it then fails.
    auto values = dependencies();
    // Waits 200 ms on the event loop and then reports that the browser did not open. Returning
    // false at once could end the sign-in before its running state was seen.
    values.openAuthorizationURL = [](QUrl) -> QCoro::Task<bool> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(200ms);
        co_await timer;
        co_return false;
    };
    accounts = std::make_unique<CloudAccountStore>(std::move(values));
    accounts->signIn();
    ASSERT_EQ(accounts->state(), CloudAccountState::signingIn());
    checkFails("signing in");
    // The opener's false result ends the sign-in as failed, which gives the next case its state.
    ASSERT_TRUE(waitUntil([&] { return accounts->state().kind == CloudAccountState::Kind::failed; }));
    checkFails("failed");

    // A token service that never answers keeps the restore running.
    TestSupport::LoopbackHTTPServer silent([](const TestSupport::StandInRequest&) { return TestSupport::StandInReply::silence(); });
    // A restore needs a stored session to exchange. Its text does not matter, since the server it
    // is sent to never replies.
    ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, configuration().firebaseProjectID, "refresh-token").ok());
    values = dependencies();
    CloudConfiguration silentTokens = configuration();
    // Only the token service is replaced; the other endpoints stay those of the emulator and the
    // relay.
    silentTokens.endpoints.secureTokenBase = QUrl(QString::fromStdString(silent.baseURL() + "/securetoken.googleapis.com"));
    values.configuration = silentTokens;
    accounts = std::make_unique<CloudAccountStore>(std::move(values));
    // The task is kept and not awaited here, because it cannot finish while the server is silent.
    auto restoring = accounts->restoreIfPossible(false);
    ASSERT_TRUE(waitUntil([&] { return accounts->state() == CloudAccountState::restoring(); }));
    checkFails("restoring");
    // Cancelling lets the hanging restore end. Waiting for its task then makes sure that it is no
    // longer running when the local server is destroyed.
    accounts->cancelSignIn();
    TestSupport::waitForTask(std::move(restoring));

    setup->prepare(nullptr);
    EXPECT_FALSE(setup->isPreparing()) << "without an account store the check ends at once";
}

TEST_F(UnifiedSyncSetupStoreTest, TheCloudEnvelopeDecidesTheModeAndIsKept)
{
    signIn();
    setup->prepare(accounts.get());
    // Read straight after the call: the checking state is set before any request has been
    // answered.
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Checking>(*setup));
    EXPECT_TRUE(setup->isPreparing());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // A new account has no envelope document, so the passphrase asked for is that of a vault still
    // to be created.
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::create}));
    EXPECT_FALSE(setup->preparedRemoteEnvelope()) << "the cloud answered 404";

    const LocalVaultEnvelopeDocument envelope = TestSupport::sampleVaultDocument(uid);
    // Uploads the envelope under this account's uid with the emulator's owner token, past the
    // setup store, which must find it by asking the cloud again.
    ASSERT_TRUE(run(cloudVault().upsertEnvelope(envelope, uid, FirestoreEmulator::ownerToken, std::nullopt)).ok());
    // The check runs again from any state.
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::restore}));
    ASSERT_TRUE(setup->preparedRemoteEnvelope());
    EXPECT_EQ(*setup->preparedRemoteEnvelope(), envelope);

    // A failed check shows the backend's own text and keeps the envelope it found before.
    relay->answerNext({"GET", "vaultKeys"}, 403);
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The 403 answered by the relay reaches the store as permissionDenied, so the expected text is
    // taken from that error.
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::Failed{
                                  FirestoreVaultBackendError::permissionDenied().description()}));
    EXPECT_EQ(setup->preparedRemoteEnvelope(), envelope);

    // Clears the envelope too, which the failed check above had left in place.
    setup->reset();
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    EXPECT_FALSE(setup->preparedRemoteEnvelope());
    EXPECT_FALSE(setup->isPreparing());
}

TEST_F(UnifiedSyncSetupStoreTest, ACheckInFlightRefusesAnotherAndAResetSilencesIt)
{
    signIn();
    // With an envelope in the cloud, a check that was not silenced would end in restore mode and
    // keep the envelope, and the checks after the reset would see it.
    ASSERT_TRUE(run(cloudVault().upsertEnvelope(TestSupport::sampleVaultDocument(uid), uid, FirestoreEmulator::ownerToken,
                                                std::nullopt))
                    .ok());
    // The expected count runs: the first prepare makes it 1, the refused second leaves 1, the
    // reset makes it 2, and the released request must leave 2.
    int changes = 0;
    QObject::connect(setup.get(), &UnifiedSyncSetupStore::stateChanged, [&] { ++changes; });

    relay->holdNext({"GET", "vaultKeys"});
    setup->prepare(accounts.get());
    // The request must have reached the relay before going on, or the second prepare and the reset
    // would not meet a check that is really in flight.
    ASSERT_TRUE(waitUntilHeld());
    setup->prepare(accounts.get());
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Checking>(*setup));
    EXPECT_TRUE(setup->isPreparing());
    EXPECT_EQ(changes, 1) << "the second call changed nothing";

    setup->reset();
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    relay->release();
    // The cancelled check publishes nothing, whatever its request ends with.
    QTimer::singleShot(500ms, [] {});
    // Runs the event loop for half a second, so that a late reply has time to arrive and show any
    // effect.
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    EXPECT_FALSE(setup->preparedRemoteEnvelope());
    EXPECT_EQ(changes, 2);

    // A new check after the reset runs normally.
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The envelope is found this time, so the cancelled check left nothing behind that blocks a
    // new one.
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::restore}));
}

TEST_F(UnifiedSyncSetupStoreTest, AStoreGoneDuringTheCheckEndsItWithoutEffect)
{
    signIn();
    relay->holdNext({"GET", "vaultKeys"});
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntilHeld());
    // Destroys the setup store while its request is held, so the reply comes back to a check whose
    // store no longer exists.
    setup.reset();
    relay->release();
    // There is no state left to inspect. The loop runs so that anything still touching the
    // destroyed store would do so here, within the test.
    waitUntil([] { return false; }, 500ms);

    // The account store going away first leaves the setup store waiting for nothing.
    setup = std::make_unique<UnifiedSyncSetupStore>(&http);
    relay->holdNext({"GET", "vaultKeys"});
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntilHeld());
    relay->release();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Nothing was uploaded for this account, so the held request finds no envelope once it is let
    // through, and the mode is create.
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::create}));
}
