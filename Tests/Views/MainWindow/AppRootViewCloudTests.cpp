// Test labels: app sync peer cloud
// The root view with a real cloud behind it: the Firebase Auth emulator and oauth2-mock-server for the sign-in,
// the Cloud Firestore emulator (behind the tests' Date relay) for the records, all started once for the
// program. Signed in, both libraries sit on the account's partition and the switch and the account ask for
// the sync they should; the host pass's own writes of the cloud's changes ask for nothing; and the
// recent-overwrite question is put up, answered, refused and withdrawn over a real pass that found another
// computer's fresh change. Light and dark screenshots of the question go to the build folder. In everyday use,
// with the emulator's own replies (no Date header): a launch with sync on completes its first round while the
// vault's key is still being read, and quick edits all reach the cloud with no button pressed. A start that
// finishes an activation cut short after it made the vault puts the activation sheet up over the window with the
// vault's recovery key, which goes from the keyring once the user has ticked it off.

#include "Support/AppDataFolderEnvironment.h"
#include "Views/MainWindow/AppRootViewHarness.h"

#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/FileEnvironment.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Cloud/GoogleProviderPeer.h"
#include "Support/Cloud/LoopbackBrowser.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Cloud/RelayedFirestoreProject.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreDateRelay.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Sync/Partitions/AccountPartitionKey.h"
#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Setup/UnfinishedActivationMarker.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Views/MainWindow/RecentOverwriteConfirmation.h"
#include "Kelvary/Views/Settings/RecoveryKeyView.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include <QCheckBox>

using namespace AppTest;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;

namespace {

const auto* const appRootViewCloudDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const appRootViewCloudViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

const std::string offline(AccountPartitionKey::offline);

using TestSupport::FirebaseEmulators;
using TestSupport::GoogleProviderPeer;

using UITest::text;

class RootViewCloud : public ::testing::Test, protected TestSupport::RelayedFirestoreProject {
protected:
    static void SetUpTestSuite()
    {
        FirebaseEmulators::shared();
        GoogleProviderPeer::shared();
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openProject());
        ASSERT_TRUE(GoogleProviderPeer::shared().peer) << GoogleProviderPeer::shared().failure;
        relay->setServerDate(FirestoreDateRelay::Clock::now());
        harness = std::make_unique<RootViewHarness>(std::make_shared<TestSupport::InMemoryKeychainBackend>());
        CloudAccountStore::Dependencies dependencies = harness->accountDependencies(configuration());
        // The browser: opens the page and follows the provider's redirect to the loopback listener.
        dependencies.openAuthorizationURL = [](QUrl url) -> QCoro::Task<bool> {
            co_return TestSupport::visitFollowingRedirects(url);
        };
        makeSetupStore();
        AppRootView::Environment environment;
        environment.unifiedSyncSetup = setup.get();
        harness->build(std::move(dependencies), std::move(environment), QUrl(QString::fromStdString(apiRoot())));
    }

    void TearDown() override
    {
        if (harness && harness->coordinator) waitForRoundEnd();
        if (setup) waitUntil([&] { return !setup->isActivating(); });
        harness.reset();
        setup.reset();
        relay.reset();
    }

    // The store that switches sync on, over the harness's folders, keyring and journal.
    void makeSetupStore()
    {
        UnifiedSyncSetupDependencies dependencies;
        dependencies.session = &harness->http;
        dependencies.keys = harness->keys.get();
        dependencies.keychainWorker = &harness->worker;
        dependencies.syncFolder = harness->folder.file("Sync");
        dependencies.deviceIdentityFile = harness->folder.file("Sync/device-id");
        PasswordSyncService::Environment environment;
        environment.keychain = harness->passwords.get();
        environment.vault = harness->vault.get();
        environment.baselineStore = PasswordSyncBaselineStore{harness->folder.file("Sync")};
        environment.secretWorker = &harness->worker;
        environment.computeWorker = &harness->computeWorker;
        dependencies.passwordSync = environment;
        dependencies.journal = &harness->journal.journal;
        setup = std::make_unique<UnifiedSyncSetupStore>(std::move(dependencies));
    }

    CloudConfiguration configuration() const
    {
        CloudConfiguration value =
            TestSupport::emulatorCloudConfiguration(project, FirebaseEmulators::shared().auth->baseURL(), apiRoot());
        TestSupport::useGoogleProvider(value, GoogleProviderPeer::shared().peer->baseURL());
        return value;
    }

    void showAndLaunch()
    {
        harness->window->show();
        ASSERT_TRUE(waitUntil([&] { return harness->journal.launchRequested(); }, 30s));
    }

    // A session of the Auth emulator stored as a sign-in would store it, then restored by the launch.
    void signInAtLaunch(const std::string& subject)
    {
        ASSERT_NO_FATAL_FAILURE(
            TestSupport::storeEmulatorSession(*FirebaseEmulators::shared().auth, *harness->vault, project, subject));
        ASSERT_NO_FATAL_FAILURE(showAndLaunch());
        ASSERT_TRUE(harness->account->state().isSignedIn()) << harness->account->state().message;
        uid = harness->account->state().account.uid;
    }

    // This computer's vault for the account is ready: its envelope saved and its master key in the keyring.
    void makeVaultReady()
    {
        ASSERT_TRUE(harness->keys->save(masterKey, uid).ok());
        LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(uid);
        document.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714566900000);
        ASSERT_TRUE(harness->envelopes().save(document).ok());
        harness->vaultSetup->refresh(harness->account->state().account);
        ASSERT_TRUE(waitUntil([&] { return harness->vaultSetup->isReadyForSync(); }));
    }

    FirestoreMetadataBackend backend() const
    {
        return FirestoreMetadataBackend{project, &harness->http, QUrl(QString::fromStdString(apiRoot()))};
    }

    std::string idToken()
    {
        auto token = TestSupport::waitForTask(harness->account->validIDToken());
        EXPECT_TRUE(token.ok());
        return token ? *token : std::string();
    }

    // A host sealed as another computer writes it.
    EncryptedSyncRecord seal(const HostProfile& host, std::uint64_t revision) const
    {
        VaultRecordContext context;
        context.ownerUID = uid;
        context.recordID = host.id;
        context.recordType = SyncRecordType::host;
        context.keyVersion = masterKey.version();
        context.revision = revision;
        context.modifiedAt = Date::now();
        context.modifiedByDeviceID = otherComputer;
        auto record = MetadataSyncCodec::encrypt(host, context, masterKey);
        EXPECT_TRUE(record.ok());
        return *record;
    }

    // Another computer writes the host's next revision over the cloud's current one.
    void writeFromAnotherComputer(const HostProfile& host, std::uint64_t revision)
    {
        auto listed = TestSupport::waitForTask(backend().fetchSnapshot(uid, idToken()));
        ASSERT_TRUE(listed.ok());
        std::optional<std::string> updateTime;
        if (auto found = listed->updateTimeTexts.find(host.id); found != listed->updateTimeTexts.end())
            updateTime = found->second;
        auto written = TestSupport::waitForTask(backend().upsert(seal(host, revision), uid, idToken(), updateTime));
        ASSERT_TRUE(written.ok());
    }

    // A baseline in which this computer and the cloud agreed on each host at revision 1.
    void agreeOn(const std::vector<HostProfile>& hosts)
    {
        MetadataSyncBaseline baseline;
        baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(uid);
        baseline.createdAt = Date{std::floor(Date::now().timeIntervalSince1970)};
        auto device = SyncDeviceIdentityStore{harness->folder.file("Sync/device-id")}.loadOrCreate();
        ASSERT_TRUE(device.ok());
        baseline.deviceID = *device;
        for (const HostProfile& host : hosts) {
            const EncryptedSyncRecord record = seal(host, 1);
            auto written = TestSupport::waitForTask(backend().create(record, uid, idToken()));
            ASSERT_TRUE(written.ok());
            auto local = MetadataSyncCodec::contentDigest(host);
            auto remote = MetadataSyncCodec::encryptedRecordDigest(*written);
            ASSERT_TRUE(local.ok() && remote.ok());
            baseline.entries.push_back({host.id, SyncRecordType::host, 1, *local, *remote});
        }
        ASSERT_TRUE(MetadataSyncBaselineStore{harness->folder.file("Sync")}.save(baseline, uid).ok());
    }

    HostProfile saveHost(const std::string& name)
    {
        HostProfile host;
        host.name = name;
        host.hostname = "host-" + std::to_string(++hostsSaved) + ".example";
        host.username = "deploy";
        EXPECT_TRUE(harness->hostStore->save(host));
        return *harness->hostStore->profile(host.id);
    }

    void rename(HostProfile host, const std::string& name)
    {
        host.name = name;
        ASSERT_TRUE(harness->hostStore->save(host));
    }

    void switchSyncOn()
    {
        ASSERT_TRUE(harness->settings->setMetadataSyncEnabled(true).ok());
        settle();
    }

    void switchSyncOff()
    {
        ASSERT_TRUE(harness->settings->setMetadataSyncEnabled(false).ok());
        settle();
    }

    // Until no round runs; a `localChange` round's debounce is let elapse.
    void waitForRoundEnd()
    {
        ASSERT_TRUE(waitUntil([&] {
            harness->sleeps.elapse(AutomaticSyncTiming{}.debounce);
            return !harness->coordinator->isRunning();
        }, 60s)) << journalText();
    }

    std::string journalText() const
    {
        std::string text;
        for (const auto& entry : harness->journal.journal.entries()) {
            text += std::string(rawValue(entry.component)) + " " + std::string(rawValue(entry.event)) + " "
                  + (entry.trigger ? std::string(rawValue(*entry.trigger)) : "-") + "\n";
        }
        return text;
    }

    // Each host renamed here and, moments ago, on another computer (whose change the cloud dates now).
    void changeOnBothSides(const std::vector<HostProfile>& hosts)
    {
        for (const HostProfile& host : hosts) {
            ASSERT_NO_FATAL_FAILURE(rename(host, host.name + "-here"));
            HostProfile there = host;
            there.name = host.name + "-there";
            ASSERT_NO_FATAL_FAILURE(writeFromAnotherComputer(there, 2));
        }
        relay->setServerDate(FirestoreDateRelay::Clock::now());
    }

    // Hosts changed here and, moments ago, on another computer: the pass started by the switch asks.
    void askAbout(const std::vector<std::string>& names)
    {
        std::vector<HostProfile> hosts;
        for (const std::string& name : names) hosts.push_back(saveHost(name));
        ASSERT_NO_FATAL_FAILURE(agreeOn(hosts));
        ASSERT_NO_FATAL_FAILURE(changeOnBothSides(hosts));
        ASSERT_NO_FATAL_FAILURE(switchSyncOn());
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }, 60s))
            << harness->metadata->status().message();
        ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    }

    // What a previous run left for the account of `subject`: its vault (the key in the keyring, the envelope on
    // disk), an empty baseline and the sync switch on. Nothing of it is loaded yet, as after a restart.
    void leaveSyncOnFor(const std::string& subject)
    {
        auto& auth = *FirebaseEmulators::shared().auth;
        const auto reply =
            auth.signInWithGoogle(TestPeers::FirebaseAuthEmulator::googleIDToken(subject, subject + "@example.com"));
        ASSERT_TRUE(reply && reply->contains("localId"));
        uid = (*reply)["localId"].get<std::string>();
        ASSERT_TRUE(harness->keys->save(masterKey, uid).ok());
        LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(uid);
        document.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714566900000);
        ASSERT_TRUE(harness->envelopes().save(document).ok());
        ASSERT_NO_FATAL_FAILURE(agreeOn({}));
        harness->settings->setContext(SyncFeatureAvailability::ready, uid);
        ASSERT_TRUE(harness->settings->setMetadataSyncEnabled(true).ok());
        harness->settings->setContext(SyncFeatureAvailability::notConfigured, std::nullopt);
    }

    // How the coordinator's first round that `trigger` started (none: whatever started it) ended: the event of
    // its close, or none.
    std::optional<Event> endOfRound(std::optional<Trigger> trigger) const
    {
        std::optional<UUID> round;
        for (const auto& entry : harness->journal.journal.entries()) {
            if (entry.component != Component::coordinator) continue;
            if (!round && entry.event == Event::started && (!trigger || entry.trigger == trigger)) {
                round = entry.roundID;
                continue;
            }
            if (round && entry.roundID == round
                && (entry.event == Event::completed || entry.event == Event::incomplete)) {
                return entry.event;
            }
            if (round && entry.event == Event::cancelled) return entry.event;
        }
        return std::nullopt;
    }

    // The cloud's record of each host, by identifier.
    std::map<UUID, EncryptedSyncRecord> cloudHosts()
    {
        std::map<UUID, EncryptedSyncRecord> found;
        auto listed = TestSupport::waitForTask(backend().fetchSnapshot(uid, idToken()));
        EXPECT_TRUE(listed.ok());
        if (!listed) return found;
        for (const EncryptedSyncRecord& record : listed->records) {
            if (record.recordType == SyncRecordType::host) found.emplace(record.id, record);
        }
        return found;
    }

    void bothLibrariesTakePart()
    {
        const std::string partition = SnippetSyncPolicy::scope(project, uid);
        ASSERT_TRUE(harness->snippetStore->prepareUnifiedSync(partition, true).ok());
        ASSERT_TRUE(harness->bookmarkStore->prepareUnifiedSync(partition, true).ok());
        settle();
    }

    QMessageBox* dialog() const { return harness->root->recentOverwriteConfirmation().dialog(); }

    QPushButton* button(const char* name) const { return dialog()->findChild<QPushButton*>(QString::fromLatin1(name)); }

    QString informativeText() const
    {
        auto* label = dialog()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        return label ? label->text() : QString();
    }

    bool declinedOutcomeWritten() const
    {
        return harness->coordinator->metadataOutcome()
            == SyncAttemptOutcome::waiting(RecentOverwriteConfirmation::declinedOutcomeText);
    }

    std::string uid;
    std::unique_ptr<RootViewHarness> harness;
    std::unique_ptr<UnifiedSyncSetupStore> setup;
    VaultMasterKey masterKey = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
    UUID otherComputer = UUID::random();
    int hostsSaved = 0;
};

} // namespace

// Signed in through the browser: both libraries move to the account's partition and the context is the
// account's digest; the switch asks for `availability` when turned on and refreshes, then asks for
// `foreground`, when turned off; signing out puts both libraries back on no partition.
TEST_F(RootViewCloud, SignedInBothLibrariesSitOnTheAccountAndTheSwitchAndAccountAsk)
{
    ASSERT_NO_FATAL_FAILURE(showAndLaunch());
    std::size_t mark = harness->journal.mark();
    harness->account->signIn();
    ASSERT_TRUE(waitUntil([&] { return harness->account->state().isSignedIn(); }, 60s))
        << harness->account->state().message;
    uid = harness->account->state().account.uid;
    ASSERT_FALSE(uid.empty());
    settle();
    std::vector<Request> requests = harness->journal.requests(mark);
    ASSERT_FALSE(requests.empty());
    for (const Request& request : requests) EXPECT_EQ(request, disabled(Trigger::availability));

    EXPECT_EQ(AppRootView::scope(*harness->account), MetadataSyncBaselineStore::ownerDigest(uid));
    // Only a library bound to exactly that partition can join the account's sync.
    const std::string partition = SnippetSyncPolicy::scope(project, uid);
    EXPECT_EQ(BookmarkSyncPolicy::scope(project, uid), partition);
    EXPECT_TRUE(harness->snippetStore->prepareUnifiedSync(partition, true).ok());
    EXPECT_TRUE(harness->bookmarkStore->prepareUnifiedSync(partition, true).ok());
    EXPECT_EQ(harness->snippetStore->activeScope(), partition);
    EXPECT_EQ(harness->bookmarkStore->activeScope(), partition);
    settle();
    EXPECT_EQ(harness->settings->ownerUID(), uid);
    EXPECT_EQ(harness->settings->availability(), SyncFeatureAvailability::ready);

    mark = harness->journal.mark();
    ASSERT_NO_FATAL_FAILURE(switchSyncOn());
    EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{requested(Trigger::availability)});
    EXPECT_TRUE(harness->coordinator->isEnabled());
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());

    mark = harness->journal.mark();
    ASSERT_NO_FATAL_FAILURE(switchSyncOff());
    EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{disabled(Trigger::foreground)});
    EXPECT_EQ(harness->metadata->status(), AutomaticMetadataSyncStatus::disabled()) << "refreshed first";

    mark = harness->journal.mark();
    TestSupport::waitForTask(harness->account->signOut());
    settle();
    requests = harness->journal.requests(mark);
    ASSERT_FALSE(requests.empty());
    for (const Request& request : requests) EXPECT_EQ(request, disabled(Trigger::availability));
    EXPECT_EQ(AppRootView::scope(*harness->account), MetadataSyncBaselineStore::ownerDigest("signed-out"));
    EXPECT_FALSE(harness->snippetStore->prepareUnifiedSync(partition, true).ok());
    EXPECT_FALSE(harness->bookmarkStore->prepareUnifiedSync(partition, true).ok());
    EXPECT_EQ(harness->bookmarkStore->activeScope(), offline);
}

// The pass writes a host that only the cloud has into the host store: that is no local edit and asks for
// nothing, though the host's recency is still brought in line with the audit log, which already knew a
// connection to it. A user's edit afterwards asks again.
TEST_F(RootViewCloud, TheHostPassesOwnWritesAskForNoSyncButStillReconcileRecency)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("applying"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    ASSERT_NO_FATAL_FAILURE(agreeOn({}));
    // The snippet and bookmark libraries already take part, so that their passes move nothing into the
    // account (which would be a change of their own, asking for sync).
    const std::string partition = SnippetSyncPolicy::scope(project, uid);
    ASSERT_TRUE(harness->snippetStore->prepareUnifiedSync(partition, true).ok());
    ASSERT_TRUE(harness->bookmarkStore->prepareUnifiedSync(partition, true).ok());
    settle();
    HostProfile arrived;
    arrived.name = "arrived";
    arrived.hostname = "arrived.example";
    arrived.username = "deploy";
    auto created = TestSupport::waitForTask(backend().create(seal(arrived, 1), uid, idToken()));
    ASSERT_TRUE(created.ok());

    const UUID session = UUID::random();
    harness->auditStore->begin(session, arrived, "deploy");
    const Date connected{std::floor(Date::now().timeIntervalSince1970) - 30};
    harness->auditStore->markConnected(session, connected);
    const auto& dates = harness->hostStore->connectionRecency().lastConnectedAtByHostID;
    EXPECT_FALSE(dates.contains(arrived.id.uuidString())) << "not a saved host yet";

    int appliedChanges = 0;
    QObject::connect(harness->hostStore.get(), &HostStore::hostsChanged, harness->window.get(), [&] {
        if (harness->metadata->isApplyingRemoteChanges()) ++appliedChanges;
    });
    const std::size_t mark = harness->journal.mark();
    ASSERT_NO_FATAL_FAILURE(switchSyncOn());
    ASSERT_TRUE(waitUntil([&] { return harness->hostStore->profile(arrived.id).has_value(); }, 60s))
        << harness->metadata->status().message();
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    EXPECT_GE(appliedChanges, 1);
    for (const Request& request : harness->journal.requests(mark)) EXPECT_NE(request.trigger, Trigger::localChange);
    const auto& after = harness->hostStore->connectionRecency().lastConnectedAtByHostID;
    ASSERT_TRUE(after.contains(arrived.id.uuidString()));
    EXPECT_EQ(after.at(arrived.id.uuidString()), connected);

    const std::size_t afterPass = harness->journal.mark();
    saveHost("typed-here");
    settle();
    EXPECT_EQ(harness->journal.requests(afterPass), std::vector<Request>{requested(Trigger::localChange)});
}

// One record's question names it; three records' question counts them. A new confirmation while the
// question is up only changes its text. Screenshots of both.
TEST_F(RootViewCloud, TheQuestionNamesOneRecordOrCountsSeveral)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("naming"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    ASSERT_NO_FATAL_FAILURE(askAbout({"<b>web</b>"}));
    const QString sentence = text("在最近五分鐘內已由另一台電腦更新。若選擇「更新並同步」，將以這台電腦目前的內容建立下一個版本並同步到雲端。");
    EXPECT_EQ(dialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog()->parentWidget(), harness->window.get());
    EXPECT_EQ(dialog()->text(), text("雲端資料剛在其他裝置更新"));
    // A name that looks like markup is shown as it is.
    EXPECT_EQ(informativeText(), text("<b>web</b>-here") + sentence);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);
    ASSERT_NE(button("confirm"), nullptr);
    ASSERT_NE(button("decline"), nullptr);
    EXPECT_EQ(button("confirm")->text(), text("更新並同步"));
    EXPECT_EQ(button("decline")->text(), text("不更新"));
    EXPECT_EQ(dialog()->defaultButton(), button("confirm"));
    UITest::screenshots(*dialog(), "recent-overwrite", "one");

    // Two more hosts changed on both sides: an explicit sync asks about all three in the same box.
    QMessageBox* shown = dialog();
    std::vector<HostProfile> more = {saveHost("db"), saveHost("cache")};
    ASSERT_NO_FATAL_FAILURE(agreeOn(more));
    ASSERT_NO_FATAL_FAILURE(changeOnBothSides(more));
    harness->coordinator->request(Trigger::manual);
    ASSERT_TRUE(waitUntil([&] { return harness->metadata->pendingConfirmation()->recordNames.size() == 3; },
                                       60s));
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    EXPECT_EQ(dialog(), shown) << "the same box, with new text";
    EXPECT_EQ(informativeText(), text("3 筆同步資料") + sentence);
    UITest::screenshots(*dialog(), "recent-overwrite", "three");
}

// "不更新" refuses once: the store pauses with the refused set remembered, and the coordinator shows the refusal
// in its outcome and message; nothing is asked for.
TEST_F(RootViewCloud, DecliningRefusesOnce)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("declining"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    ASSERT_NO_FATAL_FAILURE(askAbout({"web"}));
    const std::string asked = harness->metadata->pendingConfirmation()->id;
    int outcomeChanges = 0;
    QObject::connect(harness->coordinator.get(), &AutomaticSyncCoordinator::outcomesChanged, [&] { ++outcomeChanges; });
    const std::size_t mark = harness->journal.mark();

    QTest::mouseClick(button("decline"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(harness->metadata->pendingConfirmation().has_value());
    EXPECT_EQ(harness->metadata->suppressedConfirmationID(), asked);
    EXPECT_EQ(harness->metadata->status(), AutomaticMetadataSyncStatus::paused("已選擇不更新；這台電腦的變更尚未同步。"));
    EXPECT_TRUE(declinedOutcomeWritten());
    EXPECT_EQ(outcomeChanges, 1);
    EXPECT_EQ(harness->coordinator->message(), "同步尚未全部完成");
    EXPECT_TRUE(harness->journal.requests(mark).empty());

    // The next pass over the same changes does not ask again.
    harness->coordinator->request(Trigger::foreground);
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
}

// Escape refuses as "不更新" does, and so does closing the box; an explicit sync asks again in between.
TEST_F(RootViewCloud, EscapeAndClosingTheBoxRefuse)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("escaping"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    ASSERT_NO_FATAL_FAILURE(askAbout({"web"}));
    const std::string asked = harness->metadata->pendingConfirmation()->id;
    QTest::keyClick(dialog(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(harness->metadata->suppressedConfirmationID(), asked);
    EXPECT_TRUE(declinedOutcomeWritten());
    EXPECT_EQ(harness->coordinator->message(), "同步尚未全部完成");

    harness->coordinator->request(Trigger::manual);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }, 60s)) << harness->metadata->status().message();
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    EXPECT_FALSE(declinedOutcomeWritten()) << "the new round's outcome";
    EXPECT_TRUE(dialog()->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(harness->metadata->suppressedConfirmationID(), asked);
    EXPECT_TRUE(declinedOutcomeWritten());
}

// "更新並同步" asks for exactly one confirmed round and writes no outcome or message of its own; that round
// overwrites the cloud's fresh change with this computer's.
TEST_F(RootViewCloud, ConfirmingAsksForOneOverwritingRound)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("confirming"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    ASSERT_NO_FATAL_FAILURE(askAbout({"web"}));
    const std::optional<SyncAttemptOutcome> waiting = harness->coordinator->metadataOutcome();
    const std::size_t mark = harness->journal.mark();

    QTest::mouseClick(button("confirm"), Qt::LeftButton);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{requested(Trigger::confirmedRecentOverwrite)});
    EXPECT_FALSE(harness->metadata->pendingConfirmation().has_value());
    EXPECT_FALSE(harness->metadata->suppressedConfirmationID().has_value());
    EXPECT_EQ(harness->coordinator->metadataOutcome(), waiting) << "no outcome written";
    EXPECT_EQ(harness->coordinator->message(), "正在同步…") << "the round's message, not a refusal's";

    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    EXPECT_EQ(harness->coordinator->metadataOutcome(), SyncAttemptOutcome::completed())
        << harness->metadata->status().message();
    auto listed = TestSupport::waitForTask(backend().fetchAll(uid, idToken()));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    auto opened = MetadataSyncCodec::decrypt(listed->front(), uid, masterKey);
    ASSERT_TRUE(opened.ok());
    ASSERT_NE(opened->host(), nullptr);
    EXPECT_EQ(opened->host()->name, "web-here");
    EXPECT_EQ(listed->front().revision, 3u);
}

// Switching sync off while the question is up withdraws it: the box closes and nothing is refused.
TEST_F(RootViewCloud, SyncSwitchedOffWhileAskingClosesTheQuestionWithoutARefusal)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("withdrawing"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    ASSERT_NO_FATAL_FAILURE(askAbout({"web"}));
    ASSERT_NO_FATAL_FAILURE(switchSyncOff());
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(harness->metadata->pendingConfirmation().has_value());
    EXPECT_FALSE(harness->metadata->suppressedConfirmationID().has_value());
    EXPECT_EQ(harness->metadata->status(), AutomaticMetadataSyncStatus::disabled());
    EXPECT_FALSE(declinedOutcomeWritten());
}

// A restart with sync on: the launch round waits until the vault's key has been read from the keyring (on the
// keychain worker) instead of finding the vault not ready, and completes; a host saved afterwards reaches the
// cloud with no user action. The cloud's replies carry no Date header, as the emulator's own do.
TEST_F(RootViewCloud, ARestartWithSyncOnCompletesItsLaunchRoundAndAnEditReachesTheCloudUnasked)
{
    relay->setServerDate(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(leaveSyncOnFor("restart"));
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("restart"));
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    // The launch and the restored session's availability both ask; whichever runs first must complete.
    EXPECT_EQ(endOfRound(std::nullopt), Event::completed) << journalText();
    EXPECT_EQ(harness->coordinator->message(), "同步完成");
    EXPECT_TRUE(harness->coordinator->lastSuccessfulSyncAt().has_value());

    const HostProfile web = saveHost("web");
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    const auto hosts = cloudHosts();
    ASSERT_TRUE(hosts.contains(web.id)) << journalText();
    EXPECT_FALSE(hosts.at(web.id).deleted);
    for (const Request& request : harness->journal.requests()) EXPECT_NE(request.trigger, Trigger::manual);
}

// Ten hosts deleted one after another, nine of them while the round of the first runs: the round stops on the
// edits made meanwhile, and the one more round they get takes all ten to the cloud.
TEST_F(RootViewCloud, TenQuickDeletionsAllReachTheCloudWithNoButtonPressed)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("deletions"));
    ASSERT_NO_FATAL_FAILURE(makeVaultReady());
    std::vector<HostProfile> hosts;
    for (int index = 0; index < 10; ++index) hosts.push_back(saveHost("host-" + std::to_string(index)));
    ASSERT_NO_FATAL_FAILURE(agreeOn(hosts));
    ASSERT_NO_FATAL_FAILURE(bothLibrariesTakePart());
    ASSERT_NO_FATAL_FAILURE(switchSyncOn());
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    ASSERT_EQ(harness->coordinator->message(), "同步完成") << journalText();

    ASSERT_TRUE(harness->hostStore->deleteHost(hosts.front()).ok());
    settle();
    harness->sleeps.elapse(AutomaticSyncTiming{}.debounce);
    ASSERT_TRUE(waitUntil([&] { return harness->metadata->status() == AutomaticMetadataSyncStatus::syncing(); }, 30s));
    for (std::size_t index = 1; index < hosts.size(); ++index) {
        ASSERT_TRUE(harness->hostStore->deleteHost(hosts[index]).ok());
    }
    ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());

    const auto cloud = cloudHosts();
    for (const HostProfile& host : hosts) {
        ASSERT_TRUE(cloud.contains(host.id));
        EXPECT_TRUE(cloud.at(host.id).deleted) << host.name << "\n" << journalText();
    }
    EXPECT_EQ(harness->coordinator->message(), "同步完成");
    for (const Request& request : harness->journal.requests()) EXPECT_NE(request.trigger, Trigger::manual);
}

// Turning sync on, over a library of a few hosts: the activation's own work (vault, merge, passwords, read-back)
// is followed by exactly one round. The switch, the vault's refresh, the envelope check and the snippet and
// bookmark libraries joining the account all ask for sync while that round runs, and it covers every one.
TEST_F(RootViewCloud, TurningSyncOnRunsOneRoundNotTwo)
{
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("turning-on"));
    for (int index = 0; index < 5; ++index) saveHost("host-" + std::to_string(index));
    settle();
    setup->prepare(harness->account.get());
    ASSERT_TRUE(waitUntil([&] { return !setup->isPreparing(); }, 60s));
    const std::size_t mark = harness->journal.mark();
    setup->activate(SecretBytes::fromString("turning sync on once"), harness->hostStore.get(), harness->settings.get(),
                    harness->account.get(), harness->vaultSetup.get());
    ASSERT_TRUE(waitUntil([&] { return !setup->isActivating(); }, 120s));
    ASSERT_TRUE(std::holds_alternative<UnifiedSyncSetupStates::Completed>(setup->state()));
    // Whatever the activation's end still asks for arrives within a few turns; a debounced round is let run.
    for (int again = 0; again < 3; ++again) {
        settle();
        ASSERT_NO_FATAL_FAILURE(waitForRoundEnd());
    }

    std::size_t started = 0;
    std::size_t covered = 0;
    const auto& entries = harness->journal.journal.entries();
    for (std::size_t index = mark; index < entries.size(); ++index) {
        if (entries[index].component != Component::coordinator) continue;
        if (entries[index].event == Event::started) ++started;
        if (entries[index].event == Event::covered) ++covered;
    }
    EXPECT_EQ(started, 1u) << journalText();
    EXPECT_GE(covered, 1u) << journalText();
    EXPECT_EQ(endOfRound(Trigger::availability), Event::completed) << journalText();
    EXPECT_EQ(cloudHosts().size(), 5u);
}

// A start after an activation that the application ended in the middle of takes it up again by itself once the
// account is restored; here the cloud has lost the vault since, so it says that only a new activation can go on.
TEST_F(RootViewCloud, AStartTakesUpAnActivationLeftUnfinished)
{
    auto& auth = *FirebaseEmulators::shared().auth;
    const auto reply = auth.signInWithGoogle(TestPeers::FirebaseAuthEmulator::googleIDToken("resuming", "resuming@example.com"));
    ASSERT_TRUE(reply && reply->contains("localId"));
    const UnfinishedActivationMarker unfinished{harness->folder.file("Sync")};
    ASSERT_TRUE(unfinished.save((*reply)["localId"].get<std::string>()).ok());
    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("resuming"));
    ASSERT_TRUE(waitUntil([&] { return setup->resumeNotice().has_value() && !setup->isActivating(); }, 60s));
    EXPECT_EQ(*setup->resumeNotice(),
              UnifiedSyncSetupStore::resumeStoppedText
                  + UnifiedSyncSetupFailure(UnifiedSyncSetupError::cloudChanged).localizedDescription());
    EXPECT_FALSE(unfinished.contains(uid));
    EXPECT_FALSE(harness->settings->metadataSyncEnabled());
}

// The activation that made this computer's vault was cut short once the vault was in the cloud (the application
// ended, as a kill would end it), before its recovery key was ever shown. The start that finishes it by itself
// puts the activation sheet up over the window with that key, which opens the cloud's vault; the sheet lets the
// key go only once ticked off, and then the keyring keeps it no longer.
TEST_F(RootViewCloud, AStartThatFinishesAnInterruptedCreationShowsItsRecoveryKey)
{
    auto& auth = *FirebaseEmulators::shared().auth;
    const auto reply = auth.signInWithGoogle(TestPeers::FirebaseAuthEmulator::googleIDToken("creating", "creating@example.com"));
    ASSERT_TRUE(reply && reply->contains("localId") && reply->contains("idToken"));
    uid = (*reply)["localId"].get<std::string>();
    // What the interrupted run left: the vault here, its envelope in the cloud, the note that it is under way.
    auto created = VaultSetupService::create(uid, SecretBytes::fromString("an interrupted creation"), harness->envelopes(),
                                             *harness->keys, Date::now,
                                             VaultSetupService::RecoveryKeyKeeping::untilConfirmed);
    ASSERT_TRUE(created.ok()) << created.error().description();
    auto confirmed = VaultSetupService::confirmRecoveryKey(uid, harness->envelopes());
    ASSERT_TRUE(confirmed.ok());
    const FirestoreVaultBackend vaultBackend{project, &harness->http, QUrl(QString::fromStdString(apiRoot()))};
    ASSERT_TRUE(TestSupport::waitForTask(vaultBackend.upsertEnvelope(*confirmed, uid, (*reply)["idToken"].get<std::string>(),
                                                                    std::nullopt)).ok());
    ASSERT_TRUE(UnfinishedActivationMarker{harness->folder.file("Sync")}.save(uid).ok());
    const QString key = QString::fromStdString(stringOf(created->recoveryKey.view()));
    const auto kept = [&] {
        auto entry = harness->vault->contains(VaultSetupService::unconfirmedRecoveryKeyService,
                                              VaultMasterKeyStore::account(uid, VaultMasterKey::currentVersion));
        EXPECT_TRUE(entry.ok());
        return entry.ok() && *entry;
    };

    ASSERT_NO_FATAL_FAILURE(signInAtLaunch("creating"));
    ASSERT_TRUE(waitUntil([&] { return harness->root->recoveryKeySheet() != nullptr; }, 120s))
        << (setup->resumeNotice() ? *setup->resumeNotice() : std::string("no resume notice"));
    UnifiedSyncActivationView& sheet = *harness->root->recoveryKeySheet();
    EXPECT_TRUE(harness->settings->metadataSyncEnabled());
    EXPECT_EQ(sheet.parentWidget(), harness->window.get());
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_NE(sheet.recoveryKey(), nullptr);
    EXPECT_EQ(sheet.recoveryKey()->shownText(), key);
    const QStringList texts = sheet.contentTexts();
    EXPECT_EQ(texts.value(0), text("跨裝置同步已成功啟用"));
    EXPECT_TRUE(texts.contains(text("請保存這把一次性復原金鑰")));
    EXPECT_TRUE(kept());
    UITest::screenshots(sheet, "recovery-key-at-start", "key");

    // The key shown opens the cloud's vault.
    auto cloud = TestSupport::waitForTask(vaultBackend.fetchEnvelope(uid, idToken()));
    ASSERT_TRUE(cloud.ok() && cloud->has_value());
    auto recoveryKey = VaultSetupService::parseRecoveryKeyText(created->recoveryKey);
    ASSERT_TRUE(recoveryKey.ok());
    auto opened = VaultKeyEnvelopeCrypto::openWithRecoveryKey((*cloud)->document.recoveryEnvelope, uid, *recoveryKey);
    ASSERT_TRUE(opened.ok());
    auto stored = harness->keys->load(uid, VaultMasterKey::currentVersion);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_TRUE(*opened == **stored);

    QPushButton* done = sheet.footerButton(text("完成"));
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->isEnabled());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible()) << "not before the key is ticked off";
    sheet.recoveryKeySavedBox()->click();
    done->click();
    ASSERT_TRUE(waitUntil([&] { return harness->root->recoveryKeySheet() == nullptr; }));
    EXPECT_TRUE(std::holds_alternative<UnifiedSyncSetupStates::Idle>(setup->state()));
    EXPECT_TRUE(waitUntil([&] { return !kept(); })) << "confirmed, the key is kept no longer";
    EXPECT_TRUE(harness->settings->metadataSyncEnabled());
}
