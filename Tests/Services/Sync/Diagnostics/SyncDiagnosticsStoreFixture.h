#pragma once

// One computer whose hosts, groups and saved passwords were synchronised, for the tests of the sync self-test:
// a private application-support root (its "Sync" folder is the one the self-test reads by default), a real
// host store, the real local secret vault over an in-memory keyring, an account signed in at the real Firebase
// Auth emulator and restored in a real account store (on a clock the test moves), the sync switch on, the real
// automatic host and password sync store and vault setup store, and in the real Cloud Firestore emulator (one
// project per test, reached through the Date relay, which can hold or answer a request) the account's vault
// envelope written by the real vault backend and its host, group and password records sealed by the real
// codecs and written by the real metadata backend and password sync. Both emulators start once per test
// program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QUrl>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Kelvary/Models/Cloud/CloudClock.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/Diagnostics/SyncDiagnosticResult.h"
#include "Kelvary/Platform/Threads/ContinuousClock.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/Cloud/CloudFailureText.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/EventLoopWaiting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/Cloud/RelayedFirestoreProject.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "Support/Hosts/HostsTestRoot.h"
#include "peers/FirestoreDateRelay.h"

namespace Kelvary {

inline void PrintTo(SyncDiagnosticLevel level, std::ostream* out)
{
    static const char* const names[] = {"passed", "warning", "failed"};
    *out << names[static_cast<int>(level)];
}

inline void PrintTo(const SyncDiagnosticResult& row, std::ostream* out)
{
    *out << "{" << row.id << ", " << row.title << ", ";
    PrintTo(row.level, out);
    *out << ", \"" << row.detail << "\"}";
}

} // namespace Kelvary

namespace SyncDiagnosticsTesting {

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using Level = SyncDiagnosticLevel;
using TestSupport::FirebaseEmulators;
using Rows = std::vector<SyncDiagnosticResult>;

// The fixture's waits, with a longer limit than the shared default.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s)
{
    return TestSupport::waitUntil(done, limit);
}

// Turns the event loop a while, so that anything still on its way arrives.
inline void settle(std::chrono::milliseconds duration = 300ms)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Wall and continuous time of the account store, moved together by the test.
struct MovableClock {
    double offset = 0;
    CloudClock clock()
    {
        return CloudClock{[this] { return Date::now().addingSeconds(offset); },
                          [this] { return continuousClockSeconds() + offset; }};
    }
};

// The rows of a run that found everything in order, up to the automatic sync stage.
struct ExpectedRows {
    static SyncDiagnosticResult account()
    {
        return {"google-account", "Google 帳號", "已登入目前用於跨裝置同步的 Google 帳號。", Level::passed};
    }
    static SyncDiagnosticResult token()
    {
        return {"login-token", "登入憑證", "Google 登入憑證有效，可以安全存取這個帳號的同步資料。", Level::passed};
    }
    static SyncDiagnosticResult vault()
    {
        return {"local-vault", "本機加密保管庫", "加密封套、復原狀態與系統金鑰圈主金鑰均可正常讀取。", Level::passed};
    }
    static SyncDiagnosticResult envelope()
    {
        return {"cloud-envelope", "雲端加密封套", "本機與雲端封套一致。", Level::passed};
    }
    static SyncDiagnosticResult records(int hostRecords, int passwordRecords)
    {
        return {"encrypted-records", "端對端加密資料",
                "已驗證 " + std::to_string(hostRecords) + " 筆主機／群組與 " + std::to_string(passwordRecords) +
                    " 筆密碼紀錄，全部可由這台電腦正確解密。",
                Level::passed};
    }
    static SyncDiagnosticResult baseline()
    {
        return {"metadata-baseline", "主機與群組同步基線", "本機、雲端與同步基線一致。", Level::passed};
    }
    static SyncDiagnosticResult passwords(int count)
    {
        return {"password-sync", "密碼同步",
                "已驗證 " + std::to_string(count) + " 組系統金鑰圈密碼與雲端加密紀錄一致。", Level::passed};
    }
    static SyncDiagnosticResult logs(int records)
    {
        return {"connection-logs", "連線紀錄同步",
                "已驗證 " + std::to_string(records) + " 筆雲端連線紀錄，全部可由這台電腦正確解密。", Level::passed};
    }
    static SyncDiagnosticResult failed(std::string id, std::string title, std::string detail)
    {
        return {std::move(id), std::move(title), std::move(detail), Level::failed};
    }
};

class SyncDiagnosticsTest : public ::testing::Test,
                            protected TestSupport::InMemoryVault,
                            protected TestSupport::RelayedFirestoreProject {
protected:
    static void SetUpTestSuite() { FirebaseEmulators::shared(); }

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(openProject());
        // The cloud's clock, so that the connection-log stage has no missing date to mention.
        relay->setServerDate(FirestoreDateRelay::Clock::now());
        HostsTest::resetRoot();
        std::filesystem::create_directories(syncFolder());
        std::ofstream(deviceIdentityFile()) << deviceID.lowercaseString() << "\n";

        openVault(scratch.file("Secret Vault"));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
        hostPasswords = std::make_unique<KeychainHostPasswords>(*passwords);
        hostStore = std::make_unique<HostStore>(*hostPasswords);

        account = std::make_unique<CloudAccountStore>(accountDependencies());
        ASSERT_NO_FATAL_FAILURE(signIn("diagnostics-" + project));
        settings = std::make_unique<SyncSettingsStore>(defaults, SyncFeatureAvailability::ready);
        settings->setContext(SyncFeatureAvailability::ready, uid);
        ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());

        AutomaticMetadataSyncStore::Dependencies automaticDependencies(
            AutomaticSyncPassDependencies{&http, keys.get(), &worker, &journal, deviceIdentityFile(), {}});
        automaticDependencies.passwordSync.emplace(passwordSync());
        automaticDependencies.clock = [this] { return automaticClock; };
        automatic = std::make_unique<AutomaticMetadataSyncStore>(defaults, std::move(automaticDependencies));
        vaultSetup = std::make_unique<VaultSetupStore>(
            VaultSetupStore::Dependencies{envelopes(), keys.get(), &http, QUrl(QString::fromStdString(apiRoot()))});

        diagnostics = std::make_unique<SyncDiagnosticsStore>(
            SyncDiagnosticsStore::Dependencies{&http, keys.get(), &worker, {}, [] { return Date::now(); }});
    }

    void TearDown() override
    {
        if (firestore && firestore->frozen()) firestore->thaw();
        if (FirebaseEmulators::shared().auth) FirebaseEmulators::shared().auth->resume();
        if (relay) relay->release();
        if (previousZone) {
            icu::TimeZone::adoptDefault(previousZone.release());
            QLocale::setDefault(previousLocale);
        }
        diagnostics.reset();
        settle(50ms);
        automatic.reset();
        vaultSetup.reset();
        hostStore.reset();
        AppPaths::releaseRoot();
    }

    CloudAccountStore::Dependencies accountDependencies()
    {
        CloudConfiguration configuration =
            TestSupport::emulatorCloudConfiguration(project, FirebaseEmulators::shared().auth->baseURL(), apiRoot());
        CloudAccountStore::Dependencies values =
            TestSupport::accountStoreDependencies(configuration, authHTTP, *vault, keychain, defaults, worker);
        values.clock = accountClock.clock();
        return values;
    }

    // Signs `subject` in at the Auth emulator and restores that session in the account store.
    void signIn(const std::string& subject)
    {
        ASSERT_NO_FATAL_FAILURE(
            TestSupport::signInAtEmulator(*FirebaseEmulators::shared().auth, *vault, project, subject, *account, uid));
        auto token = TestSupport::waitForTask(account->validIDToken());
        ASSERT_TRUE(token.ok()) << token.error().description();
        idToken = *token;
    }

    // ---- This computer and the cloud ----

    std::string syncFolder() const { return AppPaths::pathInRoot(AppPaths::syncFolderName); }
    std::string deviceIdentityFile() const { return syncFolder() + "/device-id"; }
    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{syncFolder()}; }
    MetadataSyncBaselineStore hostBaselines() const { return MetadataSyncBaselineStore{syncFolder()}; }
    PasswordSyncBaselineStore passwordBaselines() const { return PasswordSyncBaselineStore{syncFolder()}; }
    // Straight to the emulator, past the relay.
    FirestoreVaultBackend vaultBackend() { return {project, &http, emulatorAPIRoot()}; }
    FirestoreMetadataBackend metadataBackend() { return {project, &http, emulatorAPIRoot()}; }

    // The account's envelope with its recovery key confirmed, the same on every call (its bytes open nothing:
    // the key is saved apart).
    LocalVaultEnvelopeDocument confirmedDocument()
    {
        if (!vaultDocument) {
            vaultDocument = TestSupport::sampleVaultDocument(uid);
            vaultDocument->recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714566900000);
        }
        return *vaultDocument;
    }

    // The vault in place: the master key in the vault, the envelope here and in the cloud.
    void createVault()
    {
        auto saved = keys->save(masterKey, uid);
        ASSERT_TRUE(saved.ok()) << TestSupport::describe(saved);
        ASSERT_TRUE(envelopes().save(confirmedDocument()).ok());
        ASSERT_NO_FATAL_FAILURE(uploadEnvelope(confirmedDocument()));
    }

    void uploadEnvelope(const LocalVaultEnvelopeDocument& document)
    {
        auto current = TestSupport::waitForTask(vaultBackend().fetchEnvelope(uid, idToken));
        ASSERT_TRUE(current.ok()) << TestSupport::describe(current);
        std::optional<std::string> updateTime;
        if (*current) updateTime = (*current)->updateTime;
        auto written = TestSupport::waitForTask(vaultBackend().upsertEnvelope(document, uid, idToken, updateTime));
        ASSERT_TRUE(written.ok()) << TestSupport::describe(written);
    }

    VaultRecordContext context(const UUID& id, SyncRecordType type, std::uint64_t revision, bool deleted = false) const
    {
        VaultRecordContext value;
        value.ownerUID = uid;
        value.recordID = id;
        value.recordType = type;
        value.keyVersion = masterKey.version();
        value.revision = revision;
        value.modifiedAt = Date::fromTimeIntervalSince1970(1'700'000'100);
        value.modifiedByDeviceID = deviceID;
        value.deleted = deleted;
        return value;
    }

    EncryptedSyncRecord seal(const HostGroup& group, const VaultMasterKey& key) const
    {
        auto record = MetadataSyncCodec::encrypt(group, context(group.id, SyncRecordType::group, 1), key);
        EXPECT_TRUE(record.ok());
        return record.value();
    }

    EncryptedSyncRecord seal(const HostProfile& host, const VaultMasterKey& key) const
    {
        auto record = MetadataSyncCodec::encrypt(host, context(host.id, SyncRecordType::host, 1), key);
        EXPECT_TRUE(record.ok());
        return record.value();
    }

    // Writes the record through the metadata backend; the record as the cloud stored it.
    EncryptedSyncRecord upload(const EncryptedSyncRecord& record)
    {
        auto written = TestSupport::waitForTask(metadataBackend().create(record, uid, idToken));
        EXPECT_TRUE(written.ok()) << TestSupport::describe(written);
        return written.ok() ? *written : record;
    }

    static HostProfile makeHost(const std::string& name, std::optional<UUID> groupID, AuthenticationMethod method)
    {
        HostProfile host;
        host.name = name;
        host.hostname = name + ".example.net";
        host.username = "admin";
        host.groupID = groupID;
        host.authenticationMethod = method;
        host.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
        host.updatedAt = host.createdAt;
        return host;
    }

    // A group with a password host and a key host here, all three in the cloud and in the baseline.
    void holdSyncedInventory()
    {
        auto servers = hostStore->createGroup("Servers", std::nullopt);
        ASSERT_TRUE(servers.ok());
        HostProfile web = makeHost("web", servers->id, AuthenticationMethod::privateKey);
        web.privateKeyPath = "/home/admin/.ssh/id_ed25519";
        ASSERT_TRUE(hostStore->save(makeHost("db", servers->id, AuthenticationMethod::password)).ok());
        ASSERT_TRUE(hostStore->save(web).ok());

        std::vector<EncryptedSyncRecord> stored;
        for (const HostGroup& group : hostStore->groups()) stored.push_back(upload(seal(group, masterKey)));
        for (const HostProfile& host : hostStore->hosts()) stored.push_back(upload(seal(host, masterKey)));
        auto baseline = MetadataSyncBaselinePlanner::makeBaseline(hostStore->groups(), hostStore->hosts(), stored, uid,
                                                                  masterKey, deviceID,
                                                                  Date::fromTimeIntervalSince1970(1'700'000'500));
        ASSERT_TRUE(baseline.ok()) << baseline.error().localizedDescription();
        ASSERT_TRUE(hostBaselines().save(*baseline, uid).ok());
    }

    HostProfile hostNamed(const std::string& name) const
    {
        for (const HostProfile& host : hostStore->hosts()) {
            if (host.name == name) return host;
        }
        ADD_FAILURE() << "no host " << name;
        return {};
    }

    void savePassword(const std::string& hostName, std::string_view password)
    {
        ASSERT_TRUE(passwords->save(SecretBytes(byteView(password)), hostNamed(hostName).id).ok());
    }

    // The real password sync over this computer's vault.
    PasswordSyncService passwordSync()
    {
        PasswordSyncService::Environment environment;
        environment.keychain = passwords.get();
        environment.vault = vault.get();
        environment.baselineStore = passwordBaselines();
        environment.secretWorker = &worker;
        environment.computeWorker = &computeWorker;
        return PasswordSyncService(std::move(environment));
    }

    // The real password sync, as this computer's last pass: uploads the saved passwords, writes the baseline.
    void synchronizePasswords()
    {
        auto listed = TestSupport::waitForTask(metadataBackend().fetchSnapshot(uid, idToken));
        ASSERT_TRUE(listed.ok()) << TestSupport::describe(listed);
        PasswordSyncService service = passwordSync();
        PasswordSyncService::Request request;
        request.hosts = hostStore->hosts();
        request.snapshot = std::move(*listed);
        request.backend = metadataBackend();
        request.ownerUID = uid;
        request.idToken = idToken;
        request.deviceID = deviceID;
        auto outcome = TestSupport::waitForTask(service.synchronize(std::move(request), masterKey.duplicate()));
        ASSERT_TRUE(outcome.ok()) << outcome.error().localizedDescription();
    }

    // Vault, inventory and one saved password, all in step with the cloud.
    void setUpSyncedComputer()
    {
        ASSERT_NO_FATAL_FAILURE(createVault());
        ASSERT_NO_FATAL_FAILURE(holdSyncedInventory());
        ASSERT_NO_FATAL_FAILURE(savePassword("db", "correct horse battery staple"));
        ASSERT_NO_FATAL_FAILURE(synchronizePasswords());
    }

    // ---- The automatic pass ----

    // The vault setup store sees the vault ready, as the automatic pass requires.
    void prepareAutomaticSync()
    {
        vaultSetup->refresh(account->state().account);
        ASSERT_TRUE(waitUntil([&] { return vaultSetup->isReadyForSync(); }));
        automatic->updateAvailability(*settings, *account);
    }

    QCoro::Task<SyncAttemptOutcome> automaticPass(SyncRoundContext round = {UUID::random(), AutomaticSyncTrigger::manual, {}})
    {
        return automatic->synchronize(std::move(round), *hostStore, *settings, *account, *vaultSetup);
    }

    // The user's locale is Taiwanese Mandarin and the computer's time zone Taipei, until the test ends.
    void useTaiwaneseLocale()
    {
        if (!previousZone) {
            previousZone.reset(icu::TimeZone::createDefault());
            previousLocale = QLocale();
        }
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8("Asia/Taipei")));
    }

    // ---- Running the self-test ----

    void startRun() { diagnostics->run(hostStore.get(), settings.get(), account.get(), automatic.get()); }

    // Runs the self-test to its end and gives its rows.
    Rows runToEnd()
    {
        startRun();
        EXPECT_TRUE(waitUntil([&] { return diagnostics->didFinish(); })) << "the run did not end";
        EXPECT_FALSE(diagnostics->isRunning());
        EXPECT_EQ(diagnostics->currentStage(), "");
        return diagnostics->results();
    }

    TestSupport::TemporaryDirectory scratch;
    UserDefaults defaults{QString::fromStdString(scratch.file("user-defaults.json"))};
    SerialWorker worker{"diagnostics-tests-keychain"};
    SerialWorker computeWorker{"diagnostics-tests-compute"};
    HTTPClient http{HTTPClient::Options{60'000ms}};
    // The account's own, so that a silent Auth emulator fails a refresh soon.
    HTTPClient authHTTP{HTTPClient::Options{5'000ms}};
    MovableClock accountClock;
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::unique_ptr<KeychainHostPasswords> hostPasswords;
    std::unique_ptr<HostStore> hostStore;
    std::unique_ptr<CloudAccountStore> account;
    std::string uid;
    std::string idToken;
    std::unique_ptr<SyncSettingsStore> settings;
    SyncDiagnosticsJournal journal{scratch.file("Sync Diagnostics/events.json")};
    Date automaticClock = Date::fromTimeIntervalSince1970(1'797'372'909);
    std::unique_ptr<AutomaticMetadataSyncStore> automatic;
    std::unique_ptr<VaultSetupStore> vaultSetup;
    std::unique_ptr<SyncDiagnosticsStore> diagnostics;
    std::optional<LocalVaultEnvelopeDocument> vaultDocument;
    std::unique_ptr<icu::TimeZone> previousZone;
    QLocale previousLocale;
    VaultMasterKey masterKey = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
    UUID deviceID = UUID::random();
};

} // namespace SyncDiagnosticsTesting
