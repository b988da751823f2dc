#pragma once

// What the tests of the automatic passes start from: the real Cloud Firestore emulator (one project per test)
// behind the Date relay, an account signed in at the real Firebase Auth emulator and restored in a real account
// store, the sync switch on, and a vault that is ready (its envelope saved, its master key in an in-memory
// keyring), on a temporary root. Both emulators start once per test program.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/EventLoopWaiting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/Cloud/RelayedFirestoreProject.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirestoreDateRelay.h"

namespace TestSupport {

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;

class AutomaticSyncPassTest : public ::testing::Test, protected InMemoryVault, protected RelayedFirestoreProject {
protected:
    static void SetUpTestSuite() { FirebaseEmulators::shared(); }

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(openProject());
        setServerDate(serverDate);
        openVault(root.file("Secret Vault"));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);

        account = std::make_unique<CloudAccountStore>(accountDependencies());
        ASSERT_NO_FATAL_FAILURE(signIn("pass-" + project));
        settings = std::make_unique<SyncSettingsStore>(defaults, SyncFeatureAvailability::ready);
        settings->setContext(SyncFeatureAvailability::ready, uid);
        ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());

        auto generated = VaultMasterKey::generate(1);
        ASSERT_TRUE(generated.ok());
        key.emplace(std::move(*generated));
        ASSERT_TRUE(keys->save(*key, uid).ok());
        ASSERT_TRUE(envelopes().save(readyDocument()).ok());
        vaultSetup = std::make_unique<VaultSetupStore>(
            VaultSetupStore::Dependencies{envelopes(), keys.get(), &http, QUrl(QString::fromStdString(apiRoot()))});
        vaultSetup->refresh(account->state().account);
        ASSERT_TRUE(waitUntil([&] { return vaultSetup->isReadyForSync(); }));
    }

    // The test's own HTTP client, keys, journal, device identity file and this computer's clock.
    AutomaticSyncPassDependencies passDependencies() const
    {
        return AutomaticSyncPassDependencies{&http, keys.get(), nullptr, &journal, root.file("Sync/device-id"),
                                             [this] { return localNow.value_or(Date::now()); }};
    }

    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{root.file("Sync")}; }

    // The account's envelope, its recovery key confirmed (the bytes open nothing: the key is saved apart).
    LocalVaultEnvelopeDocument readyDocument() const
    {
        LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(uid);
        document.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714566900000);
        return document;
    }

    CloudAccountStore::Dependencies accountDependencies()
    {
        return accountStoreDependencies(
            emulatorCloudConfiguration(project, FirebaseEmulators::shared().auth->baseURL(), apiRoot()), http, *vault,
            keychain, defaults, worker);
    }

    // Signs `subject` in at the Auth emulator and restores that session in the account store; `idToken` is then
    // the session's, for the test's own reads and writes as this account.
    void signIn(const std::string& subject)
    {
        ASSERT_NO_FATAL_FAILURE(signInAtEmulator(*FirebaseEmulators::shared().auth, *vault, project, subject, *account, uid));
        auto token = waitForTask(account->validIDToken());
        ASSERT_TRUE(token.ok()) << token.error().description();
        idToken = *token;
    }

    void setServerDate(Date date)
    {
        relay->setServerDate(FirestoreDateRelay::Clock::time_point(
            std::chrono::seconds(static_cast<std::int64_t>(date.timeIntervalSince1970))));
    }

    TestSupport::TemporaryDirectory root;
    // The cloud's clock, in whole seconds as the header carries it.
    Date serverDate{std::floor(Date::now().timeIntervalSince1970)};
    UserDefaults defaults{QString::fromStdString(root.file("user-defaults.json"))};
    mutable SyncDiagnosticsJournal journal{root.file("Sync Diagnostics/events.json")};
    SerialWorker worker{"automatic-pass-tests"};
    mutable HTTPClient http{HTTPClient::Options{10'000ms}};
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::optional<VaultMasterKey> key;
    std::unique_ptr<CloudAccountStore> account;
    std::string uid;
    std::string idToken;
    std::unique_ptr<SyncSettingsStore> settings;
    std::unique_ptr<VaultSetupStore> vaultSetup;
    UUID roundID = UUID::random();
    // This computer's clock as the passes read it; the real one when none.
    std::optional<Date> localNow;
};

} // namespace TestSupport
