#pragma once

// One computer for the tests of switching sync on, in this process: a fresh application-support root with its
// real host store and saved passwords over an in-memory keyring, an account signed in at the real Firebase
// Auth emulator, the sync switch, the vault setup store, and the setup store itself with a keychain worker and
// journal of the test's own. The cloud is a project of its own in the real Cloud Firestore emulator behind the
// Date relay (which can hold or refuse one request). "Another computer" writes straight to the emulator with
// a vault of its own.

#include "Support/Sync/AutomaticSyncPassTesting.h"
#include "Services/Sync/Setup/SyncComputerFixture.h"
#include "Services/Sync/Setup/UnifiedSyncSamples.h"

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/RecoveryKeyOpening.h"
#include "Support/Hosts/HostStoreFixture.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Kelvary::UnifiedSyncSetupStates {
inline void PrintTo(const AwaitingPassphrase& state, std::ostream* out)
{
    *out << (state.mode == UnifiedSyncSetupMode::create ? "awaitingPassphrase(create)" : "awaitingPassphrase(restore)");
}
inline void PrintTo(const Working& state, std::ostream* out) { *out << "working(" << state.message << ")"; }
inline void PrintTo(const Completed& state, std::ostream* out)
{
    *out << (state.recoveryKey ? "completed(with a recovery key)" : "completed");
}
inline void PrintTo(const Failed& state, std::ostream* out)
{
    *out << "failed(" << state.message << (state.recoveryKey ? ", with a recovery key)" : ")");
}
inline void PrintTo(const Idle&, std::ostream* out) { *out << "idle"; }
inline void PrintTo(const Checking&, std::ostream* out) { *out << "checking"; }
inline void PrintTo(const NeedsCloudAdoption& state, std::ostream* out)
{
    *out << (state.recoveryKey ? "needsCloudAdoption(with a recovery key)" : "needsCloudAdoption");
}
} // namespace Kelvary::UnifiedSyncSetupStates

namespace ActivationTesting {

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
namespace States = UnifiedSyncSetupStates;

using namespace UnifiedSyncTesting;

inline const std::string passphrase = "correct horse battery";

inline std::string text(const SecretBytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Another computer of the same account: a vault of its own (an in-memory keyring, an envelope folder) whose
// envelope and records it writes straight to the emulator.
struct OtherComputer {
    OtherComputer()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
    }

    // A new vault under `secret`; its master key is kept.
    void createVault(const std::string& owner, const std::string& secret = passphrase)
    {
        auto created = VaultSetupService::create(owner, SecretBytes::fromString(secret), envelopes(), *keys);
        ASSERT_TRUE(created.ok()) << created.error().description();
        document = created->document;
        auto key = keys->load(owner, VaultMasterKey::currentVersion);
        ASSERT_TRUE(key.ok() && key->has_value());
        masterKey.emplace(std::move(**key));
    }

    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{folder.file("Sync")}; }

    TestSupport::TemporaryDirectory folder;
    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<VaultMasterKeyStore> keys;
    LocalVaultEnvelopeDocument document;
    std::optional<VaultMasterKey> masterKey;
    UUID deviceID = UUID::random();
};

class UnifiedSyncActivationTest : public TestSupport::EmulatedCloudTest, protected TestSupport::InMemoryVault {
protected:
    // The stores' client of the cloud too; its uid and ID token are the signed-in account's.
    UnifiedSyncActivationTest() : EmulatedCloudTest(HTTPClient::Options{20'000ms}) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openDatedProject());

        HostsTest::resetRoot();
        ASSERT_TRUE(AppPaths::prepare().ok());
        openVault(HostsTest::rootFile("Secret Vault"));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
        hostPasswords = std::make_unique<KeychainHostPasswords>(*passwords);
        hostStore = std::make_unique<HostStore>(*hostPasswords);

        account = std::make_unique<CloudAccountStore>(accountDependencies());
        ASSERT_NO_FATAL_FAILURE(signIn());
        settings = std::make_unique<SyncSettingsStore>(defaults, SyncFeatureAvailability::ready);
        settings->setContext(SyncFeatureAvailability::ready, uid);
        vaultSetup = std::make_unique<VaultSetupStore>(
            VaultSetupStore::Dependencies{envelopes(), keys.get(), &http, QUrl(QString::fromStdString(apiRoot()))});
        vaultSetup->refresh(account->state().account);
        makeSetupStore();
    }

    void TearDown() override
    {
        setup.reset();
        settleWorkers();
        vaultSetup.reset();
        account.reset();
        hostStore.reset();
        AppPaths::releaseRoot();
    }

    // A fresh computer and project, for the next case of a table.
    void restart()
    {
        TearDown();
        SetUp();
    }

    void makeSetupStore()
    {
        UnifiedSyncSetupDependencies dependencies;
        dependencies.session = &http;
        dependencies.keys = keys.get();
        dependencies.keychainWorker = &worker;
        dependencies.syncFolder = syncFolder();
        dependencies.deviceIdentityFile = syncFolder() + "/device-id";
        PasswordSyncService::Environment environment;
        environment.keychain = passwords.get();
        environment.vault = vault.get();
        environment.baselineStore = PasswordSyncBaselineStore{syncFolder()};
        environment.secretWorker = &worker;
        environment.computeWorker = &computeWorker;
        dependencies.passwordSync = environment;
        dependencies.journal = &journal;
        setup = std::make_unique<UnifiedSyncSetupStore>(std::move(dependencies));
        QObject::connect(setup.get(), &UnifiedSyncSetupStore::stateChanged, [this] {
            if (const auto* working = std::get_if<States::Working>(&setup->state())) progress.push_back(working->message);
            if (onState) onState(setup->state());
        });
    }

    CloudAccountStore::Dependencies accountDependencies()
    {
        return TestSupport::accountStoreDependencies(
            TestSupport::emulatorCloudConfiguration(project, TestSupport::FirebaseEmulators::shared().auth->baseURL(),
                                                    apiRoot()),
            http, *vault, keychain, defaults, accountWorker);
    }

    void signIn()
    {
        ASSERT_NO_FATAL_FAILURE(TestSupport::signInAtEmulator(*TestSupport::FirebaseEmulators::shared().auth, *vault,
                                                              project, "activation-" + project, *account, uid));
        auto token = TestSupport::waitForTask(account->validIDToken());
        ASSERT_TRUE(token.ok()) << token.error().description();
        idToken = *token;
    }

    // Work queued on the workers ends before the stores it uses go.
    void settleWorkers()
    {
        for (SerialWorker* each : {&worker, &computeWorker, &keychainWorker()}) {
            auto reached = std::make_shared<std::atomic<bool>>(false);
            each->post([reached] { reached->store(true); });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return reached->load(); }));
        }
        QCoreApplication::processEvents();
    }

    std::string syncFolder() const { return HostsTest::rootFile("Sync"); }
    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{syncFolder()}; }

    // The cloud, read and written straight at the emulator as the signed-in account.
    void putEnvelope(const LocalVaultEnvelopeDocument& document) const
    {
        const auto current = cloudEnvelope();
        auto put = TestSupport::run(cloudVault().upsertEnvelope(document, uid, idToken,
                                                                current ? current->updateTime : std::nullopt));
        ASSERT_TRUE(put.ok());
    }
    std::vector<EncryptedSyncRecord> listedRecords() const { return cloud().records; }

    // The other computer's record of a host, over whatever the cloud holds of it.
    void putRecord(const OtherComputer& other, const HostProfile& value, std::uint64_t revision) const
    {
        VaultRecordContext context;
        context.ownerUID = uid;
        context.recordID = value.id;
        context.recordType = SyncRecordType::host;
        context.keyVersion = VaultMasterKey::currentVersion;
        context.revision = revision;
        context.modifiedAt = value.updatedAt;
        context.modifiedByDeviceID = other.deviceID;
        auto record = MetadataSyncCodec::encrypt(value, context, *other.masterKey);
        ASSERT_TRUE(record.ok());
        auto listed = TestSupport::run(cloudRecords().fetchSnapshot(uid, idToken));
        ASSERT_TRUE(listed.ok());
        const auto time = listed->updateTimeTexts.find(value.id);
        auto written = TestSupport::run(cloudRecords().upsert(
            *record, uid, idToken,
            time == listed->updateTimeTexts.end() ? std::nullopt : std::optional(time->second)));
        ASSERT_TRUE(written.ok());
    }

    void saveHost(const HostProfile& value, std::optional<std::string> password = std::nullopt)
    {
        const SecretBytes secret = SecretBytes::fromString(password.value_or(""));
        auto saved = hostStore->save(value, password ? &secret : nullptr);
        ASSERT_TRUE(saved.ok()) << saved.error().localizedDescription();
    }

    std::optional<std::string> passwordOf(const UUID& id) const
    {
        auto stored = vault->data(KeychainStore::service, id.uuidString());
        EXPECT_TRUE(stored.ok());
        if (!stored.ok() || !stored->has_value()) return std::nullopt;
        return text(**stored);
    }

    // The check, which must end awaiting the passphrase in `mode`.
    void prepareTo(UnifiedSyncSetupMode mode)
    {
        setup->reset();
        setup->prepare(account.get());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !setup->isPreparing(); }));
        ASSERT_EQ(setup->state(), UnifiedSyncSetupState(States::AwaitingPassphrase{mode}));
    }

    void activate(const std::string& secret = passphrase)
    {
        progress.clear();
        setup->activate(SecretBytes::fromString(secret), hostStore.get(), settings.get(), account.get(), vaultSetup.get());
    }

    void adopt()
    {
        progress.clear();
        setup->adoptCloudData(hostStore.get(), settings.get(), account.get(), vaultSetup.get());
    }

    // Waits until the running flow has ended.
    const UnifiedSyncSetupState& finished()
    {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !setup->isActivating(); }, 180s)) << "the flow did not end";
        return setup->state();
    }

    // Whether the relay holds the request, while this thread's event loop sends it.
    bool waitUntilHeld()
    {
        return TestSupport::waitUntil([this] { return relay->waitUntilHeld(1ms); });
    }

    bool masterKeyHere() const
    {
        auto key = keys->load(uid, VaultMasterKey::currentVersion);
        EXPECT_TRUE(key.ok());
        return key.ok() && key->has_value();
    }
    // The keyring's entry of a recovery key the user has not yet confirmed as saved.
    bool recoveryKeyKept() const
    {
        auto kept = vault->contains(VaultSetupService::unconfirmedRecoveryKeyService,
                                    VaultMasterKeyStore::account(uid, VaultMasterKey::currentVersion));
        EXPECT_TRUE(kept.ok());
        return kept.ok() && *kept;
    }
    bool envelopeFileHere() const { return PrivateFile::exists(envelopes().documentURL(uid).value()); }
    bool baselineHere() const { return PrivateFile::exists(MetadataSyncBaselineStore{syncFolder()}.fileURL(uid)); }
    std::size_t backups() const
    {
        std::error_code ignored;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(HostsTest::rootFile("Sync Backups"), ignored)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    // The recovery key the state shows, as text; empty when it shows none.
    std::string shownRecoveryKey() const
    {
        return std::visit(
            [](const auto& held) -> std::string {
                if constexpr (requires { held.recoveryKey; }) {
                    return held.recoveryKey ? text(*held.recoveryKey) : std::string();
                } else {
                    return {};
                }
            },
            setup->state());
    }

    // The master key the cloud envelope's recovery wrapping gives for that recovery key.
    std::optional<VaultMasterKey> openedByRecoveryKey(const std::string& recoveryKey) const
    {
        const auto cloud = cloudEnvelope();
        if (!cloud) return std::nullopt;
        return TestSupport::masterKeyOpenedByRecoveryKey(cloud->document, uid, recoveryKey);
    }

    TestSupport::TemporaryDirectory scratch;
    UserDefaults defaults{QString::fromStdString(scratch.file("user-defaults.json"))};
    SyncDiagnosticsJournal journal{scratch.file("Sync Diagnostics/events.json")};
    SerialWorker worker{"activation-tests-keychain"};
    SerialWorker computeWorker{"activation-tests-passwords"};
    SerialWorker accountWorker{"activation-tests-account"};
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::unique_ptr<KeychainHostPasswords> hostPasswords;
    std::unique_ptr<HostStore> hostStore;
    std::unique_ptr<CloudAccountStore> account;
    std::unique_ptr<SyncSettingsStore> settings;
    std::unique_ptr<VaultSetupStore> vaultSetup;
    std::unique_ptr<UnifiedSyncSetupStore> setup;
    // The progress lines of the running flow, in order.
    std::vector<std::string> progress;
    // Called on every state the setup store publishes, before its flow goes on.
    std::function<void(const UnifiedSyncSetupState&)> onState;
};

} // namespace ActivationTesting
