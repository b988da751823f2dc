// The sync setup store's cloud check with real peers: a real account store signed in by restoring a session of
// the Firebase Auth emulator, and the real Cloud Firestore emulator behind a relay that can hold or refuse one
// request. Each test signs in its own account, so no two tests share a cloud document.
// Test labels: sync peer cloud

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <QCoroTimer>

#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/EventLoopWaiting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirestoreDateRelay.h"
#include "Services/Sync/Setup/UnifiedSyncSamples.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::run;

namespace {

using TestSupport::FirebaseEmulators;
using TestSupport::waitUntil;
using UnifiedSyncTesting::signedOutText;

// Asks only which alternative the state holds and ignores its payload. Where the failure text or
// the mode matters, the tests compare the whole state instead.
template <typename State>
bool holds(const UnifiedSyncSetupStore& store)
{
    return std::holds_alternative<State>(store.state());
}

// vault, keychain and openVault come from the InMemoryVault base, and a base is destroyed after
// the members, so the vault and keychain outlive the stores built on them.
class UnifiedSyncSetupStoreTest : public ::testing::Test, protected TestSupport::InMemoryVault {
protected:
    static void SetUpTestSuite()
    {
        TestSupport::ensureCoreApplication();
        FirebaseEmulators::shared();
    }

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        FirebaseEmulators& emulators = FirebaseEmulators::shared();
        // A fatal failure here makes gtest skip the test body, and it also keeps the next line
        // from using an emulator that did not start. TearDown still runs then, with accounts
        // empty.
        ASSERT_TRUE(emulators.running()) << emulators.failure;
        // Each test gets its own relay, so a hold or a prepared answer that one test leaves behind
        // cannot catch a request of the next.
        relay = std::make_unique<FirestoreDateRelay>(emulators.firestore->baseURL());
        openVault(folder.file("Secret Vault"));
    }

    void TearDown() override
    {
        // The setup store goes first because a check still running may be using the account store
        // it was given. The HTTP client, worker and relay are members and outlast both.
        setup.reset();
        accounts.reset();
    }

    // Only Firestore requests pass through the relay; sign-in and token requests go straight to
    // the Auth emulator. A held or refused request is therefore one for the cloud documents.
    CloudConfiguration configuration() const
    {
        const TestPeers::FirebaseAuthEmulator& auth = *FirebaseEmulators::shared().auth;
        return TestSupport::emulatorCloudConfiguration(auth.projectID(), auth.baseURL(), relay->baseURL() + "/v1");
    }

    // With configured false the account store gets no cloud configuration, which is how a test
    // reaches the unavailable state.
    CloudAccountStore::Dependencies dependencies(bool configured = true)
    {
        return TestSupport::accountStoreDependencies(configured ? std::optional(configuration()) : std::nullopt, http,
                                                     *vault, keychain, defaults, worker);
    }

    // An account store signed in to a fresh account of the Auth emulator, restored from its stored session.
    void signIn()
    {
        const std::string subject = "setup-" + UUID::random().lowercaseString();
        // The session has to be in the vault before the account store restores it, under the
        // project ID that store is configured with. The macro is needed because a fatal failure
        // inside a helper only returns from that helper.
        ASSERT_NO_FATAL_FAILURE(TestSupport::storeEmulatorSession(*FirebaseEmulators::shared().auth, *vault,
                                                                  configuration().firebaseProjectID, subject));
        accounts = std::make_unique<CloudAccountStore>(dependencies());
        ASSERT_NO_FATAL_FAILURE(TestSupport::restoreSignedIn(*accounts, uid));
        auto token = TestSupport::waitForTask(accounts->validIDToken());
        ASSERT_TRUE(token.ok()) << token.error().description();
        idToken = *token;
    }

    // Talks to the emulator directly, past the relay, so the test's own writes can neither be held
    // nor use up an answer meant for the setup store.
    FirestoreVaultBackend cloudVault()
    {
        return {configuration().firebaseProjectID, &http,
                QUrl(QString::fromStdString(FirebaseEmulators::shared().firestore->apiRoot()))};
    }

    // Also true before any check has begun, so it tells something only after prepare(), which sets
    // isPreparing() before it returns.
    bool settled() const { return !setup->isPreparing(); }

    // Whether the relay holds the request, while this thread's event loop sends it.
    bool waitUntilHeld()
    {
        // The relay's wait blocks this thread, and the same thread has to send the request being
        // waited for. Blocking for 1 ms at a time lets the event loop run between the polls.
        return waitUntil([this] { return relay->waitUntilHeld(1ms); });
    }

    // Must stay above defaults, whose initializer asks it for a path.
    TestSupport::TemporaryDirectory folder;
    UserDefaults defaults{QString::fromStdString(folder.file("user-defaults.json"))};
    SerialWorker worker{"unified-sync-setup-tests"};
    HTTPClient http{HTTPClient::Options{20'000ms}};
    std::unique_ptr<FirestoreDateRelay> relay;
    std::unique_ptr<CloudAccountStore> accounts;
    std::string uid;
    // The signed-in session's ID token, for the test's own writes of the cloud.
    std::string idToken;
    // Takes the address of http, so it must be declared after it; standing last, it is also the
    // first member destroyed.
    std::unique_ptr<UnifiedSyncSetupStore> setup = std::make_unique<UnifiedSyncSetupStore>(&http);
};

} // namespace

TEST_F(UnifiedSyncSetupStoreTest, EveryStateButSignedInEndsTheCheckWithTheSignedOutText)
{
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    EXPECT_FALSE(setup->isPreparing());
    EXPECT_FALSE(setup->isActivating());
    EXPECT_FALSE(setup->preparedRemoteEnvelope());

    // Nothing runs the event loop between prepare() and the expectations, so the check has to fail
    // within the call itself.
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
    // The lambda captures nothing, so the coroutine does not depend on the closure's lifetime, and
    // the timer lives in the coroutine's own frame. The 200 ms leave time to see signingIn; the
    // false returned afterwards turns the sign-in into a failure.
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
    ASSERT_TRUE(waitUntil([&] { return accounts->state().kind == CloudAccountState::Kind::failed; }));
    checkFails("failed");

    // A token service that never answers keeps the restore running.
    TestSupport::LoopbackHTTPServer silent([](const TestSupport::StandInRequest&) { return TestSupport::StandInReply::silence(); });
    // Gives the restore a session to work on, under the same project ID as the configuration. The
    // token's content does not matter, since the server never replies to it.
    ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, configuration().firebaseProjectID, SecretBytes::fromString("refresh-token")).ok());
    values = dependencies();
    CloudConfiguration silentTokens = configuration();
    silentTokens.endpoints.secureTokenBase = QUrl(QString::fromStdString(silent.baseURL() + "/securetoken.googleapis.com"));
    values.configuration = silentTokens;
    accounts = std::make_unique<CloudAccountStore>(std::move(values));
    // The task is kept so that the test can wait for its end below.
    auto restoring = accounts->restoreIfPossible(false);
    ASSERT_TRUE(waitUntil([&] { return accounts->state() == CloudAccountState::restoring(); }));
    checkFails("restoring");
    // The restore would not end by itself against a silent server. It is cancelled and awaited
    // here because the server is a local that goes away with the test body.
    accounts->cancelSignIn();
    TestSupport::waitForTask(std::move(restoring));

    setup->prepare(nullptr);
    EXPECT_FALSE(setup->isPreparing()) << "without an account store the check ends at once";
}

// One store goes through four outcomes: no envelope gives create, a stored one gives restore, a
// refused request gives a failure that keeps the envelope, and reset() drops it.
TEST_F(UnifiedSyncSetupStoreTest, TheCloudEnvelopeDecidesTheModeAndIsKept)
{
    signIn();
    setup->prepare(accounts.get());
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Checking>(*setup));
    EXPECT_TRUE(setup->isPreparing());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::create}));
    EXPECT_FALSE(setup->preparedRemoteEnvelope()) << "the cloud answered 404";

    const LocalVaultEnvelopeDocument envelope = TestSupport::sampleVaultDocument(uid);
    ASSERT_TRUE(run(cloudVault().upsertEnvelope(envelope, uid, idToken, std::nullopt)).ok());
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
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::Failed{
                                  FirestoreVaultBackendError::permissionDenied().description()}));
    EXPECT_EQ(setup->preparedRemoteEnvelope(), envelope);

    setup->reset();
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    EXPECT_FALSE(setup->preparedRemoteEnvelope());
    EXPECT_FALSE(setup->isPreparing());
}

TEST_F(UnifiedSyncSetupStoreTest, ACheckInFlightRefusesAnotherAndAResetSilencesIt)
{
    signIn();
    // With an envelope in the cloud, a cancelled check that still published would show up as a
    // restore state and a prepared envelope.
    ASSERT_TRUE(run(cloudVault().upsertEnvelope(TestSupport::sampleVaultDocument(uid), uid, idToken,
                                                std::nullopt))
                    .ok());
    int changes = 0;
    QObject::connect(setup.get(), &UnifiedSyncSetupStore::stateChanged, [&] { ++changes; });

    // Has to be set before prepare(), or the request could pass the relay unheld.
    relay->holdNext({"GET", "vaultKeys"});
    setup->prepare(accounts.get());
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
    // The condition is never true, so this just runs the event loop for 500 ms, giving a late
    // reply the chance to arrive. The result is ignored on purpose.
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(holds<UnifiedSyncSetupStates::Idle>(*setup));
    EXPECT_FALSE(setup->preparedRemoteEnvelope());
    // One change from Idle to Checking and one back to Idle by the reset; the refused call and the
    // released request add none.
    EXPECT_EQ(changes, 2);

    // A new check after the reset runs normally.
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::restore}));
}

TEST_F(UnifiedSyncSetupStoreTest, AStoreGoneDuringTheCheckEndsItWithoutEffect)
{
    signIn();
    relay->holdNext({"GET", "vaultKeys"});
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntilHeld());
    // Destroys the store while its request is held. Nothing is left to compare afterwards, so this
    // half passes if the released reply arrives without touching the destroyed store.
    setup.reset();
    relay->release();
    waitUntil([] { return false; }, 500ms);

    // The account store going away first leaves the setup store waiting for nothing.
    setup = std::make_unique<UnifiedSyncSetupStore>(&http);
    relay->holdNext({"GET", "vaultKeys"});
    setup->prepare(accounts.get());
    ASSERT_TRUE(waitUntilHeld());
    relay->release();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The mode is create because this test writes no envelope for its account.
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::create}));
}
