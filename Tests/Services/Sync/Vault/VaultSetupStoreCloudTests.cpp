// The vault setup store's check of the account's cloud vault document, against the real Firestore emulator:
// the envelope is written there by the real cloud vault client, and each test has a project of its own.
// Test labels: sync cloud peer

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirestoreEmulator.h"
#include "Services/Sync/Vault/VaultSetupStoreFixture.h"

#include <chrono>
#include <string>
#include <vector>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::StateKind;
using TestSupport::VaultComputer;
using TestSupport::waitForVault;
using Cloud = VaultCloudEnvelopeKind;
using Credential = VaultSetupStore::RestoreCredential;
namespace States = VaultSetupStates;

namespace {

const std::string passphrase = "correct horse battery";

// Continues a frozen emulator however the test ends, so that the tests after it find it answering.
struct ThawOnExit {
    FirestoreEmulator* emulator;
    ~ThawOnExit()
    {
        if (emulator->frozen()) emulator->thaw();
    }
};

class VaultSetupStoreCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
    }

    QUrl apiRoot() const { return QUrl(QString::fromStdString(emulator->apiRoot())); }
    FirestoreVaultBackend backend() const { return {project, &client, apiRoot()}; }
    std::unique_ptr<VaultComputer> computer() const { return std::make_unique<VaultComputer>(&client, apiRoot()); }

    // A fresh ID token of the account `uid`, signed in at the Auth emulator; none for no account.
    static std::string token(const std::string& uid)
    {
        return uid.empty() ? std::string() : TestSupport::FirebaseEmulators::shared().idToken(uid);
    }
    static std::string token(const VaultComputer& c) { return token(c.store->currentOwnerUID().value_or("")); }

    void upload(const LocalVaultEnvelopeDocument& document) const
    {
        const std::string idToken = token(document.ownerUID);
        auto fetched = TestSupport::run(backend().fetchEnvelope(document.ownerUID, idToken));
        ASSERT_TRUE(fetched.ok());
        const std::optional<std::string> updateTime = *fetched ? (*fetched)->updateTime : std::nullopt;
        ASSERT_TRUE(TestSupport::run(backend().upsertEnvelope(document, document.ownerUID, idToken, updateTime)).ok());
    }

    void check(VaultComputer& c) const { TestSupport::run(c.store->checkCloudEnvelope(project, token(c))); }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    mutable HTTPClient client;
};

LocalVaultEnvelopeDocument confirmedSample(const std::string& owner)
{
    LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(owner);
    document.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714567000000);
    return document;
}

} // namespace

TEST_F(VaultSetupStoreCloudTest, NoCloudCopyLeavesTheStateAlone)
{
    auto c = computer();
    c->saveDocument(confirmedSample("alice"));
    c->saveMasterKey("alice");
    ASSERT_NO_FATAL_FAILURE(c->refreshTo("alice"));
    ASSERT_EQ(TestSupport::kindOf(c->store->state()), StateKind::ready);
    const int stateSignals = c->stateSignals;
    c->cloudStates.clear();

    check(*c);
    EXPECT_EQ(c->cloudStates, (std::vector<Cloud>{Cloud::checking, Cloud::notFound}));
    TestSupport::settleKeychainWorker();
    EXPECT_EQ(c->stateSignals, stateSignals);
    EXPECT_TRUE(c->store->isReadyForSync());
}

TEST_F(VaultSetupStoreCloudTest, ACloudCopyIsKeptHereAndRestoredWithEitherSecret)
{
    // The first computer makes the vault (real Argon2id) and puts its envelope in the cloud.
    VaultComputer first;
    auto created = VaultSetupService::create("alice", SecretBytes::fromString(passphrase), first.envelopes(), *first.keys);
    ASSERT_TRUE(created.ok()) << created.error().description();
    const LocalVaultEnvelopeDocument document = created->document;
    const std::string recoveryText = stringOf(created->recoveryKey.view());
    ASSERT_NO_FATAL_FAILURE(upload(document));

    for (const Credential::Kind kind : {Credential::Kind::passphrase, Credential::Kind::recoveryKey}) {
        SCOPED_TRACE(kind == Credential::Kind::passphrase ? "with the passphrase" : "with the recovery key");
        auto c = computer();
        ASSERT_NO_FATAL_FAILURE(c->refreshTo("alice"));
        ASSERT_EQ(TestSupport::kindOf(c->store->state()), StateKind::notCreated);

        check(*c);
        EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::available);
        auto saved = c->envelopes().load("alice");
        ASSERT_TRUE(saved.ok() && saved->has_value());
        EXPECT_EQ(**saved, document);
        ASSERT_TRUE(waitForVault([&] { return TestSupport::kindOf(c->store->state()) != StateKind::notCreated; }));
        EXPECT_EQ(c->store->state(), VaultSetupState(States::MissingLocalMasterKey{VaultSetupStore::summary(document)}));

        c->store->restore({kind, SecretBytes::fromString(kind == Credential::Kind::passphrase ? passphrase : recoveryText)});
        ASSERT_TRUE(waitForVault([&] { return !c->store->isOperationRunning(); }));
        TestSupport::settleKeychainWorker();
        EXPECT_EQ(c->store->state(), VaultSetupState(States::Ready{VaultSetupStore::summary(document)}));
        EXPECT_TRUE(c->store->isReadyForSync());
    }
}

TEST_F(VaultSetupStoreCloudTest, ACopyThatDiffersOnlyInItsCreationTimeIsAConflict)
{
    const LocalVaultEnvelopeDocument local = confirmedSample("carol");
    LocalVaultEnvelopeDocument cloud = local;
    cloud.createdAt = Date::fromMillisecondsSince1970(local.createdAt.millisecondsSince1970() + 1000);
    ASSERT_NO_FATAL_FAILURE(upload(cloud));

    auto c = computer();
    c->saveDocument(local);
    c->saveMasterKey("carol");
    ASSERT_NO_FATAL_FAILURE(c->refreshTo("carol"));
    ASSERT_TRUE(c->store->isReadyForSync());
    const std::string path = c->envelopes().documentURL("carol").value();
    const std::string fileBefore = TestSupport::readFile(path);
    const int stateSignals = c->stateSignals;

    check(*c);
    EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::conflict);
    TestSupport::settleKeychainWorker();
    EXPECT_EQ(c->stateSignals, stateSignals);
    EXPECT_EQ(TestSupport::kindOf(c->store->state()), StateKind::ready);
    EXPECT_EQ(TestSupport::readFile(path), fileBefore);
    EXPECT_FALSE(c->store->isReadyForSync());

    // A refresh for the same account keeps the conflict, and with it the passes stopped.
    ASSERT_NO_FATAL_FAILURE(c->refreshTo("carol"));
    EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::conflict);
    EXPECT_FALSE(c->store->isReadyForSync());

    // Once the cloud holds this computer's document again, a check clears it.
    ASSERT_NO_FATAL_FAILURE(upload(local));
    check(*c);
    EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::available);
    TestSupport::settleKeychainWorker();
    EXPECT_TRUE(c->store->isReadyForSync());

    // Another account starts unchecked.
    ASSERT_NO_FATAL_FAILURE(c->refreshTo("dave"));
    EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::notChecked);
}

// The emulator is stopped (SIGSTOP) while alice's request is out, and continued after the switch to bob.
TEST_F(VaultSetupStoreCloudTest, AnAnswerForTheAccountBeforeASwitchIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(upload(TestSupport::sampleVaultDocument("alice")));
    auto c = computer();

    // Without an owner a check does not even start.
    check(*c);
    EXPECT_EQ(c->cloudSignals, 0);

    ASSERT_NO_FATAL_FAILURE(c->refreshTo("alice"));
    c->cloudStates.clear();
    ThawOnExit thaw{emulator};
    emulator->freeze();
    QCoro::Task<void> alicesCheck = c->store->checkCloudEnvelope(project, token(*c));
    ASSERT_EQ(c->store->cloudEnvelopeState().kind, Cloud::checking);
    // A second check while one runs returns at once.
    check(*c);
    EXPECT_EQ(c->cloudStates, (std::vector<Cloud>{Cloud::checking}));
    // Let the request go out before the switch.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    waitForVault([&] { return std::chrono::steady_clock::now() > until; });

    ASSERT_NO_FATAL_FAILURE(c->refreshTo("bob"));
    EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::notChecked);
    QCoro::Task<void> bobsCheck = c->store->checkCloudEnvelope(project, token(*c));
    emulator->thaw();
    TestSupport::waitForTask(std::move(alicesCheck));
    TestSupport::waitForTask(std::move(bobsCheck));
    TestSupport::settleKeychainWorker();

    EXPECT_EQ(c->cloudStates, (std::vector<Cloud>{Cloud::checking, Cloud::notChecked, Cloud::checking, Cloud::notFound}));
    EXPECT_EQ(TestSupport::kindOf(c->store->state()), StateKind::notCreated);
    // Had alice's answer been taken, her cloud copy would have been saved here.
    EXPECT_FALSE(c->hasDocument("alice"));
    ASSERT_NO_FATAL_FAILURE(c->refreshTo("alice"));
    check(*c);
    EXPECT_EQ(c->store->cloudEnvelopeState().kind, Cloud::available);
    EXPECT_TRUE(c->hasDocument("alice"));
}
