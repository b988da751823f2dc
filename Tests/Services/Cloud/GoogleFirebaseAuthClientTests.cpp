// Test labels: cloud peer
// The sign-in client against real peers: oauth2-mock-server as Google's endpoints (PKCE, nonce, audience)
// and the Firebase Auth emulator (sign-in, refresh, lookup, disabled accounts, accounts that need
// confirmation or a second factor). A stand-in answers only what they never do: ADMIN_ONLY_OPERATION, codes
// with free text, 5xx, oversized and malformed bodies, bad lifetimes, a foreign user id. No text a server sent,
// and no token, reaches an error's description.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrlQuery>

#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Cloud/OAuthSecurity.h"
#include "Kelvary/Platform/Threads/ContinuousClock.h"
#include "Kelvary/Services/Cloud/GoogleFirebaseAuthClient.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/Cloud/PlainHTTP.h"
#include "Support/TaskWaiting.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/OAuthProviderPeer.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Kind = GoogleFirebaseAuthError::Kind;
using TestSupport::LoopbackHTTPServer;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;
using TestSupport::waitForTask;

namespace {

// Qt's event handling needs one application object per process, so an existing one is kept and
// repeated calls do nothing.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
    // static. The object itself is never deleted and lasts until the process ends.
    static int argc = 1;
    static char name[] = "google-firebase-auth-client-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// The configuration, the authorization request and the hand-made credentials all use this one
// value. The provider's token is issued for the client that asked, so a different value in one
// place would break the audience check.
constexpr const char* clientID = "corvane-tests.apps.googleusercontent.com";
constexpr const char* canary = "CANARY-7c1f-SECRET";

// The authorization and token endpoints share one base, while the two Firebase services have their
// own. A test can therefore point each group at a real peer, or all of them at one local server.
CloudConfiguration configurationFor(const std::string& googleBase, const std::string& toolkitBase,
                                    const std::string& secureTokenBase, const std::string& projectID)
{
    CloudConfiguration configuration;
    configuration.googleDesktopClientID = clientID;
    configuration.googleDesktopClientSecret = "GOCSPX-test-secret";
    configuration.firebaseAPIKey = "AIzaTestKey";
    configuration.firebaseProjectID = projectID;
    configuration.endpoints.googleAuthorizationBase = QUrl(QString::fromStdString(googleBase));
    configuration.endpoints.googleTokenBase = QUrl(QString::fromStdString(googleBase));
    configuration.endpoints.identityToolkitBase = QUrl(QString::fromStdString(toolkitBase));
    configuration.endpoints.secureTokenBase = QUrl(QString::fromStdString(secureTokenBase));
    return configuration;
}

// Holds what the token exchange must repeat or check after the redirect: the code, the verifier
// behind the challenge, the nonce expected in the ID token, and the same redirect URI. No server
// has to listen at that address, because authorize() reads the redirect and does not follow it.
struct Authorization {
    std::string code;
    std::string verifier;
    std::string nonce;
    QUrl redirectURI{QStringLiteral("http://127.0.0.1:40999/oauth2/callback")};
};

// What the browser does at the provider: the authorization request, answered with a 302 to the redirect URI.
std::optional<Authorization> authorize(const TestPeers::OAuthProviderPeer& provider)
{
    Authorization authorization;
    // The verifier stays here and only its S256 challenge goes into the request. The provider
    // compares the two when the code is exchanged, so a test can provoke a refusal by presenting
    // another verifier.
    authorization.verifier = *OAuthSecureRandom::base64URL(64);
    authorization.nonce = *OAuthSecureRandom::base64URL(32);
    const std::string state = *OAuthSecureRandom::base64URL(32);
    QUrlQuery query;
    query.addQueryItem("client_id", clientID);
    query.addQueryItem("redirect_uri", authorization.redirectURI.toString());
    query.addQueryItem("response_type", "code");
    query.addQueryItem("scope", "openid email profile");
    query.addQueryItem("code_challenge", QString::fromStdString(OAuthPKCE::challenge(authorization.verifier)));
    query.addQueryItem("code_challenge_method", "S256");
    query.addQueryItem("state", QString::fromStdString(state));
    query.addQueryItem("nonce", QString::fromStdString(authorization.nonce));
    // Full encoding matters because the query becomes part of the HTTP request line, where the
    // spaces in "openid email profile" would end the target early.
    const auto reply = TestSupport::plainHTTP(provider.port(), "GET",
                                              "/o/oauth2/v2/auth?" + query.toString(QUrl::FullyEncoded).toStdString());
    if (!reply || reply->status != 302) return std::nullopt;
    for (const auto& [name, value] : reply->headers) {
        // HTTP header names are case-insensitive, so "location" must match as well.
        if (QString::fromStdString(name).compare("Location", Qt::CaseInsensitive) != 0) continue;
        const QUrlQuery redirect(QUrl(QString::fromStdString(value)).query());
        authorization.code = redirect.queryItemValue("code").toStdString();
        // A redirect with a different state does not answer this request, so its code is not used.
        if (redirect.queryItemValue("state").toStdString() != state) return std::nullopt;
        return authorization;
    }
    // Reached when a 302 carried no Location header.
    return std::nullopt;
}

// Both servers start once, on the first call of shared(), and serve every test of the fixture
// until the process ends. State that one test leaves in them is therefore visible to the next
// unless it is cleared.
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
        // The emulator starts only after the provider did, so a failed provider start keeps its
        // own message in the shared failure text.
        if (provider) emulator = TestPeers::FirebaseAuthEmulator::start("demo-corvane-client", &failure);
    }
};

class GoogleFirebaseAuthClientPeerTest : public ::testing::Test {
protected:
    // Starts the peers ahead of the first test. The outcome is not checked here; SetUp does that
    // for each test.
    static void SetUpTestSuite() { Peers::shared(); }

    void SetUp() override
    {
        ensureApplication();
        Peers& peers = Peers::shared();
        ASSERT_TRUE(peers.provider && peers.emulator) << peers.failure;
        // The emulator is shared, so accounts left by an earlier test, perhaps disabled or with a
        // phone factor, would change how the same identity signs in now.
        ASSERT_TRUE(peers.emulator->wipeAccounts());
        client = std::make_unique<GoogleFirebaseAuthClient>(
            configurationFor(peers.provider->baseURL(), peers.emulator->identityToolkitBase(),
                             peers.emulator->secureTokenBase(), peers.emulator->projectID()),
            http);
    }

    // Valid only after SetUp has asserted that the emulator started.
    TestPeers::FirebaseAuthEmulator& emulator() { return *Peers::shared().emulator; }

    // A credential for a Google identity as the emulator reads it, made as prepareSignIn makes one.
    GoogleSignInRetryCredential credentialFor(const std::string& googleIDToken) const
    {
        // Client ID and project come from the same values as the client's configuration, so
        // completeSignIn accepts the context. The expiry lies an hour ahead, and the creation time
        // is given on both the wall clock and the continuous clock.
        return GoogleSignInRetryCredential(QUrl("http://127.0.0.1:40999/oauth2/callback"), googleIDToken, clientID,
                                           client->configuration().firebaseProjectID,
                                           Date::now().addingSeconds(3600), Date::now(), continuousClockSeconds());
    }

    // Starts at the second step of a sign-in, without a code exchange at the provider, so the test
    // chooses the subject, the address and whether that address is verified.
    Result<FirebaseSession, CloudError> complete(const std::string& googleIDToken)
    {
        return waitForTask(client->completeSignIn(credentialFor(googleIDToken)));
    }

    // Declared before the client, so it is destroyed after the client that was built with it.
    HTTPClient http{HTTPClient::Options{5'000ms}};
    std::unique_ptr<GoogleFirebaseAuthClient> client;
};

} // namespace

TEST_F(GoogleFirebaseAuthClientPeerTest, AnAuthorizationCodeBecomesAFirebaseSessionThatRefreshes)
{
    const auto authorization = authorize(*Peers::shared().provider);
    ASSERT_TRUE(authorization);
    auto credential = waitForTask(client->prepareSignIn(authorization->code, authorization->redirectURI,
                                                        authorization->verifier, authorization->nonce));
    ASSERT_TRUE(credential.ok()) << credential.error().description();
    EXPECT_EQ(credential->requestURI(), authorization->redirectURI);
    EXPECT_EQ(credential->projectID(), "demo-corvane-client");
    // The remaining life is asked for with both clocks, matching the two times a credential
    // records. Only a lower bound is checked, since the exchange itself has used up some of it.
    const auto left = credential->remainingLifetime(Date::now(), continuousClockSeconds());
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 1700);

    auto session = waitForTask(client->completeSignIn(*credential));
    ASSERT_TRUE(session.ok()) << session.error().description();
    EXPECT_FALSE(session->account.uid.empty());
    EXPECT_EQ(session->account.email, "corvane.tester@example.com");
    // The slack of 30 seconds covers the time the requests take: if the clock reads 1000 now, an
    // expiry from 4570 to 4630 passes.
    EXPECT_NEAR(session->expiresAt.timeIntervalSince1970, Date::now().timeIntervalSince1970 + 3600, 30);

    // The refresh gets a copy of the token to consume, which leaves the first session whole for
    // the comparison below.
    auto refreshed = waitForTask(client->refresh(session->refreshToken.duplicate()));
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().description();
    EXPECT_EQ(refreshed->account, session->account);
    EXPECT_FALSE(refreshed->idToken.empty());
    EXPECT_FALSE(refreshed->refreshToken.empty());
    EXPECT_NEAR(refreshed->expiresAt.timeIntervalSince1970, Date::now().timeIntervalSince1970 + 3600, 30);

    // The same credential may be used again while it lives.
    EXPECT_TRUE(waitForTask(client->completeSignIn(*credential)).ok());
}

TEST_F(GoogleFirebaseAuthClientPeerTest, TheProvidersRefusalsShowOnlyTheirStandardCode)
{
    auto authorization = authorize(*Peers::shared().provider);
    ASSERT_TRUE(authorization);
    // A verifier that does not belong to the challenge: the provider's 400 with its own description.
    auto wrongVerifier = waitForTask(client->prepareSignIn(authorization->code, authorization->redirectURI,
                                                           *OAuthSecureRandom::base64URL(64), authorization->nonce));
    ASSERT_FALSE(wrongVerifier.ok());
    // The type is asserted before as<>() is dereferenced; a different kind of error then fails the
    // test with its description and does not crash it.
    ASSERT_TRUE(wrongVerifier.error().is<GoogleFirebaseAuthError>()) << wrongVerifier.error().description();
    EXPECT_EQ(*wrongVerifier.error().as<GoogleFirebaseAuthError>(),
              GoogleFirebaseAuthError::googleTokenExchangeFailed(400, "invalid_request"));
    // Comparing the whole sentence proves that nothing else from the provider's reply got in: only
    // the status and the standard code appear.
    EXPECT_EQ(wrongVerifier.error().description(), "Google 登入交換失敗（HTTP 400，invalid_request）。");

    // The nonce signed into the token is the one the authorization request carried.
    authorization = authorize(*Peers::shared().provider);
    ASSERT_TRUE(authorization);
    // The verifier is right this time, so the provider does issue a token. The refusal comes from
    // the client's own nonce check, hence the different error type, and by then the code has been
    // used up.
    auto wrongNonce = waitForTask(client->prepareSignIn(authorization->code, authorization->redirectURI,
                                                        authorization->verifier, "another-nonce"));
    ASSERT_FALSE(wrongNonce.ok());
    ASSERT_TRUE(wrongNonce.error().is<OAuthSecurityError>()) << wrongNonce.error().description();
    EXPECT_EQ(*wrongNonce.error().as<OAuthSecurityError>(), OAuthSecurityError::of(OAuthSecurityError::Kind::invalidNonce));

    // A code used once is spent.
    auto spent = waitForTask(client->prepareSignIn(authorization->code, authorization->redirectURI,
                                                   authorization->verifier, authorization->nonce));
    ASSERT_FALSE(spent.ok());
    EXPECT_TRUE(spent.error().is<GoogleFirebaseAuthError>()) << spent.error().description();
}

TEST_F(GoogleFirebaseAuthClientPeerTest, TheEmulatorsAccountRulesMapToTheirCases)
{
    // A disabled account can neither sign in again nor refresh its session.
    const std::string disabledToken = TestPeers::FirebaseAuthEmulator::googleIDToken("subject-disabled", "off@example.com");
    auto session = complete(disabledToken);
    ASSERT_TRUE(session.ok()) << session.error().description();
    ASSERT_TRUE(emulator().disableUser(session->account.uid));
    auto again = complete(disabledToken);
    ASSERT_FALSE(again.ok());
    ASSERT_TRUE(again.error().is<GoogleFirebaseAuthError>()) << again.error().description();
    EXPECT_EQ(*again.error().as<GoogleFirebaseAuthError>(), GoogleFirebaseAuthError::of(Kind::accountDisabled));
    // This refresh token was issued while the account was still enabled.
    auto refreshed = waitForTask(client->refresh(session->refreshToken.duplicate()));
    ASSERT_FALSE(refreshed.ok());
    ASSERT_TRUE(refreshed.error().is<GoogleFirebaseAuthError>()) << refreshed.error().description();
    // A refused refresh reports just the HTTP status. Unlike the sign-in above, it does not say
    // that the account is disabled.
    EXPECT_EQ(*refreshed.error().as<GoogleFirebaseAuthError>(), GoogleFirebaseAuthError::firebaseRefreshFailed(400));

    // An e-mail account exists, and Google vouches for that address without having verified it.
    ASSERT_TRUE(emulator().createEmailAccount("shared@example.com", "password-123456"));
    // The last argument marks the address as unverified. The emulator then does not link the
    // Google identity to the existing e-mail account, and asks for confirmation.
    auto confirmation = complete(TestPeers::FirebaseAuthEmulator::googleIDToken("subject-unverified", "shared@example.com", false));
    ASSERT_FALSE(confirmation.ok());
    ASSERT_TRUE(confirmation.error().is<GoogleFirebaseAuthError>()) << confirmation.error().description();
    EXPECT_EQ(*confirmation.error().as<GoogleFirebaseAuthError>(),
              GoogleFirebaseAuthError::of(Kind::accountConfirmationRequired));

    // An enrolled phone factor asks for a second step this client cannot take.
    const std::string factorToken = TestPeers::FirebaseAuthEmulator::googleIDToken("subject-mfa", "mfa@example.com");
    // The first sign-in creates the account, because a factor can be enrolled only for a uid that
    // exists. The second sign-in with the same token then meets the factor.
    auto first = complete(factorToken);
    ASSERT_TRUE(first.ok()) << first.error().description();
    ASSERT_TRUE(emulator().enrollPhoneFactor(first->account.uid, "+15555550100"));
    auto second = complete(factorToken);
    ASSERT_FALSE(second.ok());
    ASSERT_TRUE(second.error().is<GoogleFirebaseAuthError>()) << second.error().description();
    EXPECT_EQ(*second.error().as<GoogleFirebaseAuthError>(),
              GoogleFirebaseAuthError::of(Kind::additionalVerificationRequired));

    // A refresh token the service never issued.
    auto garbage = waitForTask(client->refresh(SecretBytes::fromString("not-a-refresh-token")));
    ASSERT_FALSE(garbage.ok());
    ASSERT_TRUE(garbage.error().is<GoogleFirebaseAuthError>()) << garbage.error().description();
    // The result equals that of the disabled account above, so a caller cannot tell the two cases
    // apart by this error.
    EXPECT_EQ(*garbage.error().as<GoogleFirebaseAuthError>(), GoogleFirebaseAuthError::firebaseRefreshFailed(400));
}

TEST_F(GoogleFirebaseAuthClientPeerTest, ACredentialOfAnotherContextOrPastItsLifeSendsNothing)
{
    // This server would answer any request with 200 and count it, so a request sent by mistake
    // shows up in the final count.
    LoopbackHTTPServer standIn([](const StandInRequest&) { return StandInReply::json(200, "{}"); });
    GoogleFirebaseAuthClient counted(configurationFor(standIn.baseURL(), standIn.baseURL(), standIn.baseURL(),
                                                      "corvane-sync"),
                                     http);
    // The client ID matches and the life is long enough; only the project, "corvane-other" against
    // "corvane-sync", is foreign.
    const GoogleSignInRetryCredential foreign(QUrl("http://127.0.0.1:1/oauth2/callback"), "id", clientID,
                                              "corvane-other", Date::now().addingSeconds(3600), Date::now(),
                                              continuousClockSeconds());
    auto mismatch = waitForTask(counted.completeSignIn(foreign));
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(*mismatch.error().as<GoogleSignInRetryError>(), GoogleSignInRetryError{GoogleSignInRetryError::Kind::contextMismatch});

    // The credential still has 20 seconds to live and is refused as expired all the same, so the
    // client demands a margin larger than that before it starts a sign-in.
    const GoogleSignInRetryCredential stale(QUrl("http://127.0.0.1:1/oauth2/callback"), "id", clientID, "corvane-sync",
                                            Date::now().addingSeconds(20), Date::now(), continuousClockSeconds());
    auto expired = waitForTask(counted.completeSignIn(stale));
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(*expired.error().as<GoogleSignInRetryError>(), GoogleSignInRetryError{GoogleSignInRetryError::Kind::expired});

    CancellationToken cancelled;
    // Cancelled before the call, with a credential that is otherwise valid, so the cancellation
    // alone must stop the sign-in.
    cancelled.cancel();
    const GoogleSignInRetryCredential fresh(QUrl("http://127.0.0.1:1/oauth2/callback"), "id", clientID, "corvane-sync",
                                            Date::now().addingSeconds(3600), Date::now(), continuousClockSeconds());
    auto stopped = waitForTask(counted.completeSignIn(fresh, cancelled));
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(stopped.error().isTaskCancellation());
    // The count covers all three attempts: each must be refused before anything reaches the
    // network.
    EXPECT_EQ(standIn.requestCount(), 0u);
}
