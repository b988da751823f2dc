#pragma once

// The settings window's sync stores against real peers: oauth2-mock-server as Google (PKCE S256), the
// Firebase Auth emulator behind a pass-through stand-in that can refuse the next sign-in with
// ADMIN_ONLY_OPERATION, and the Cloud Firestore emulator with a project of each test's own, behind the relay
// that adds the Date header the emulator leaves out. The browser
// follows the provider's redirect to the store's loopback listener. The account store runs on a
// clock the test moves. The three peers start once per test program.

#include "Views/Settings/SettingsWindowFixture.h"

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Threads/ContinuousClock.h"
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Cloud/GoogleProviderPeer.h"
#include "Support/Cloud/LoopbackBrowser.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/Cloud/RelayedFirestoreProject.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirestoreDateRelay.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace UITest {

using TestSupport::FirebaseEmulators;
using TestSupport::GoogleProviderPeer;

// Wall and continuous time of the account store, moved by the test; both start at the real ones.
struct VirtualCloudClock {
    double wall = Kelvary::Date::now().timeIntervalSince1970;
    double continuous = Kelvary::continuousClockSeconds();

    void reset()
    {
        wall = Kelvary::Date::now().timeIntervalSince1970;
        continuous = Kelvary::continuousClockSeconds();
    }
    Kelvary::CloudClock clock()
    {
        return Kelvary::CloudClock{[this] { return Kelvary::Date{wall}; }, [this] { return continuous; }};
    }
};

class AccountSyncPeerTest : public SettingsWindowTest, protected TestSupport::RelayedFirestoreProject {
protected:
    static void SetUpTestSuite()
    {
        GoogleProviderPeer::shared();
        FirebaseEmulators::shared();
    }

    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(GoogleProviderPeer::shared().peer) << GoogleProviderPeer::shared().failure;
        ASSERT_NO_FATAL_FAILURE(openProject());
        relay->setServerDate(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
        authBase = FirebaseEmulators::shared().auth->baseURL();
        passThrough = std::make_unique<TestSupport::LoopbackHTTPServer>([this](const TestSupport::StandInRequest& request) {
            if (request.path().find("accounts:signInWithIdp") != std::string::npos && refuseNextSignIn.exchange(false)) {
                return TestSupport::StandInReply::json(400, R"({"error":{"code":400,"message":"ADMIN_ONLY_OPERATION"}})");
            }
            return TestSupport::forwardRequest(authBase, request);
        });
        browser = [this](QUrl url) -> QCoro::Task<bool> {
            openedURLs.push_back(url);
            co_return TestSupport::visitFollowingRedirects(url);
        };
    }

    Kelvary::CloudConfiguration configuration() const
    {
        Kelvary::CloudConfiguration value =
            TestSupport::emulatorCloudConfiguration(project, passThrough->baseURL(), apiRoot());
        TestSupport::useGoogleProvider(value, GoogleProviderPeer::shared().peer->baseURL());
        return value;
    }

    // The sync stores against the peers, the account store on the test's clock.
    void makeConfiguredStores(Kelvary::SyncFeatureAvailability availability = Kelvary::SyncFeatureAvailability::ready,
                              Kelvary::AppInfoValues info = {})
    {
        makeSyncStores(configuration(), availability, clock.clock(), std::move(info));
    }

    // A Google ID token as the Auth emulator reads it (unsigned), with the claims given.
    static std::string googleIDToken(const std::string& subject, const std::optional<std::string>& email,
                                     const std::optional<std::string>& name)
    {
        nlohmann::json payload = {{"iss", "https://accounts.google.com"}, {"sub", subject}, {"aud", "corvane-tests"}};
        if (email) {
            payload["email"] = *email;
            payload["email_verified"] = true;
        }
        if (name) payload["name"] = *name;
        const auto encoded = [](const std::string& text) {
            return Kelvary::Base64::encodeURLSafeUnpadded(
                Kelvary::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        };
        return encoded(R"({"alg":"none","typ":"JWT"})") + "." + encoded(payload.dump()) + ".";
    }

    // Signs a new account in at the Auth emulator and stores its refresh token where a sign-in of this project
    // keeps it; the account store restores it at the next restore.
    void storeSession(const std::optional<std::string>& email, const std::optional<std::string>& name)
    {
        const std::string subject = "settings-" + Kelvary::UUID::random().lowercaseString();
        auto reply = FirebaseEmulators::shared().auth->signInWithGoogle(googleIDToken(subject, email, name));
        ASSERT_TRUE(reply && reply->contains("refreshToken")) << (reply ? reply->dump() : "no reply");
        ASSERT_TRUE(Kelvary::CloudSessionKeychainStore::save(*vault, project,
                                                             Kelvary::SecretBytes::fromString((*reply)["refreshToken"].get<std::string>())).ok());
    }

    // A new account, restored into the account store.
    void signIn(const std::string& email = "settings.tester@example.com")
    {
        ASSERT_NO_FATAL_FAILURE(storeSession(email, std::nullopt));
        TestSupport::waitForTask(cloudAccount->restoreIfPossible(false));
        ASSERT_TRUE(cloudAccount->state().isSignedIn()) << cloudAccount->state().message;
        uid = cloudAccount->state().account.uid;
        // What the application's sync requests do for every account change: the switch follows the account.
        metadataSync->updateAvailability(*syncSettings, *cloudAccount);
    }

    // The signed-in account's envelope in the cloud, as another computer that created the vault left it.
    void uploadCloudEnvelope()
    {
        Kelvary::FirestoreVaultBackend backend{project, &http, emulatorAPIRoot()};
        auto token = TestSupport::waitForTask(cloudAccount->validIDToken());
        ASSERT_TRUE(token.ok()) << token.error().description();
        auto written = TestSupport::run(backend.upsertEnvelope(TestSupport::sampleVaultDocument(uid), uid, *token,
                                                               std::nullopt));
        ASSERT_TRUE(written.ok());
    }

    std::string authBase;
    std::string uid;
    VirtualCloudClock clock;
    std::atomic<bool> refuseNextSignIn{false};
    std::unique_ptr<TestSupport::LoopbackHTTPServer> passThrough;
    std::vector<QUrl> openedURLs;
};

} // namespace UITest
