// Switching sync on in one verified run, on one computer in this process against the real Cloud Firestore and
// Firebase Auth emulators: which sheet states start a run, a created vault's key through the end states, the
// vault created, verified and restored, the race for the cloud envelope lost at the re-check and at the
// upload, a creation over an earlier key cut off before its upload, a cloud vault changed since the check, a
// sign-out, a recent password change of another computer, and a read-back that finds what another computer wrote
// meanwhile.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/UnifiedSyncActivationFixture.h"

#include "Support/Sync/PasswordSyncComputer.h"

#include <algorithm>

using namespace ActivationTesting;

namespace {

const std::string ownerMismatchText = "本機加密保管庫不屬於目前登入的帳號。";

bool hasEntry(const SyncDiagnosticsJournal& journal, SyncDiagnosticsJournal::Event event)
{
    const auto& entries = journal.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const SyncDiagnosticsJournal::Entry& entry) {
        return entry.component == SyncDiagnosticsJournal::Component::lifecycle && entry.event == event;
    });
}

class UnifiedSyncActivationStoreTest : public UnifiedSyncActivationTest {};

} // namespace

TEST_F(UnifiedSyncActivationStoreTest, OnlyAWaitingSheetStartsARunAndOnlyOneAtATime)
{
    activate();
    adopt();
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(States::Idle{}));
    EXPECT_FALSE(setup->isActivating());

    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    activate();
    ASSERT_TRUE(setup->isActivating());
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(States::Working{"正在建立端對端加密保管庫…"}));
    const std::vector<std::string> started = progress;
    setup->activate(SecretBytes::fromString("another passphrase"), hostStore.get(), settings.get(), account.get(),
                    vaultSetup.get());
    setup->adoptCloudData(hostStore.get(), settings.get(), account.get(), vaultSetup.get());
    setup->prepare(account.get());
    EXPECT_EQ(progress, started);
    EXPECT_FALSE(setup->isPreparing());

    ASSERT_TRUE(std::holds_alternative<States::Completed>(finished())) << ::testing::PrintToString(setup->state());
    const std::string key = shownRecoveryKey();
    activate();
    adopt();
    EXPECT_EQ(shownRecoveryKey(), key);
    EXPECT_FALSE(setup->isActivating());
}

TEST_F(UnifiedSyncActivationStoreTest, ACreatedVaultCompletesWithAKeyThatOpensTheCloudEnvelope)
{
    auto servers = hostStore->createGroup("Servers", std::nullopt);
    ASSERT_TRUE(servers.ok());
    HostProfile web = host("web");
    web.groupID = servers->id;
    ASSERT_NO_FATAL_FAILURE(saveHost(web, "web-password"));
    int signalCount = 0;
    QObject::connect(setup.get(), &UnifiedSyncSetupStore::stateChanged, [&] { ++signalCount; });

    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    activate();
    ASSERT_TRUE(std::holds_alternative<States::Completed>(finished())) << ::testing::PrintToString(setup->state());
    EXPECT_EQ(progress, (std::vector<std::string>{"正在建立端對端加密保管庫…", "正在產生主金鑰與一次性復原金鑰…",
                                                  "正在安全合併主機與群組…", "正在端對端加密同步已儲存密碼…",
                                                  "正在重新下載驗證完整同步結果…"}));

    const std::string key = shownRecoveryKey();
    ASSERT_TRUE(key.starts_with("CORVANE-R1-")) << key;
    const auto opened = openedByRecoveryKey(key);
    ASSERT_TRUE(opened);
    const auto stored = keys->load(uid, VaultMasterKey::currentVersion);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_TRUE(*opened == **stored);

    // The envelope went up confirmed and equals this computer's; the group, the host and its password were
    // written; nothing was applied, since the merge is the host store's own inventory.
    const auto cloud = cloudEnvelope();
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(cloud->document.recoveryConfirmedAt.has_value());
    EXPECT_EQ(envelopes().load(uid).value(), std::optional(cloud->document));
    EXPECT_EQ(listedRecords().size(), 3u);
    EXPECT_TRUE(baselineHere());
    EXPECT_EQ(backups(), 0u);
    EXPECT_TRUE(settings->metadataSyncEnabled());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return vaultSetup->isReadyForSync(); }));
    EXPECT_TRUE(hasEntry(journal, SyncDiagnosticsJournal::Event::started));
    EXPECT_TRUE(hasEntry(journal, SyncDiagnosticsJournal::Event::completed));
    const std::string summary = journal.copyableSummary();
    EXPECT_EQ(summary.find(key), std::string::npos);
    EXPECT_EQ(summary.find(passphrase), std::string::npos);

    // Not ticked off, the key is shown again by a start (once the state is idle again), as the activation ended,
    // and put in front of the user once; not while the switch is off, when no activation has completed.
    setup->reset();
    int putUp = 0;
    QObject::connect(setup.get(), &UnifiedSyncSetupStore::recoveryKeyAwaitsConfirmation, [&] { ++putUp; });
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    setup->showUnconfirmedRecoveryKey(settings.get(), account.get());
    EXPECT_FALSE(setup->isLookingForRecoveryKey());
    ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());
    setup->showUnconfirmedRecoveryKey(settings.get(), account.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !setup->isLookingForRecoveryKey(); }));
    EXPECT_EQ(shownRecoveryKey(), key);
    EXPECT_EQ(putUp, 1);

    // Ticked off, the key goes, from the state (which says so once) and from the keyring, where it was kept
    // beside the master key until then.
    EXPECT_TRUE(recoveryKeyKept());
    const int before = signalCount;
    setup->confirmRecoveryKeySaved();
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(States::Completed{}));
    EXPECT_EQ(signalCount, before + 1);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !recoveryKeyKept(); }));
    setup->confirmRecoveryKeySaved();
    EXPECT_EQ(signalCount, before + 1);
    setup->reset();
    EXPECT_EQ(setup->state(), UnifiedSyncSetupState(States::Idle{}));
}

TEST_F(UnifiedSyncActivationStoreTest, ACreateWhoseUploadFailsShowsItsKeyAndTheNextRunVerifiesTheVault)
{
    ASSERT_NO_FATAL_FAILURE(saveHost(host("web")));
    ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());
    relay->answerNext({"PATCH", envelopeTarget}, 503);
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    activate();
    const auto* failed = std::get_if<States::Failed>(&finished());
    ASSERT_NE(failed, nullptr) << ::testing::PrintToString(setup->state());
    EXPECT_EQ(failed->message, FirestoreVaultBackendError::serverFailure(503).description());
    const std::string key = shownRecoveryKey();
    ASSERT_TRUE(key.starts_with("CORVANE-R1-"));
    EXPECT_FALSE(settings->metadataSyncEnabled());
    EXPECT_TRUE(masterKeyHere());
    EXPECT_TRUE(envelopeFileHere());
    EXPECT_FALSE(cloudEnvelope());

    // The vault stays this computer's: the next run verifies it, and only its own passphrase opens it. The key
    // was never ticked off (the sheet was reset, not left through its buttons), so the run that verifies the
    // vault ends with it shown again, until it is.
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    activate("a different passphrase");
    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{wrongPassphraseText}));
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    activate();
    ASSERT_TRUE(std::holds_alternative<States::Completed>(finished())) << ::testing::PrintToString(setup->state());
    EXPECT_EQ(shownRecoveryKey(), key);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "正在驗證既有保管庫與同步密語…"), progress.end());
    const auto cloud = cloudEnvelope();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(envelopes().load(uid).value(), std::optional(cloud->document));
    EXPECT_TRUE(openedByRecoveryKey(key).has_value());
    EXPECT_TRUE(settings->metadataSyncEnabled());
    setup->confirmRecoveryKeySaved();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !recoveryKeyKept(); }));
}

TEST_F(UnifiedSyncActivationStoreTest, ACreateThatLosesTheCloudToAnotherComputerRemovesWhatItMade)
{
    struct Case {
        const char* name;
        // The request held while the other computer puts its envelope up: the re-check or the upload.
        const char* method;
        bool earlierKeyEntry;
    };
    const Case cases[] = {
        {"lost at the re-check", "GET", false},
        {"lost at the upload", "PATCH", false},
        {"lost at the upload, an earlier key entry here", "PATCH", true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_NO_FATAL_FAILURE(restart());
        OtherComputer other;
        ASSERT_NO_FATAL_FAILURE(other.createVault(uid));
        std::optional<VaultMasterKey> earlier;
        if (each.earlierKeyEntry) {
            earlier.emplace(VaultMasterKey::generate(VaultMasterKey::currentVersion).value());
            ASSERT_TRUE(keys->save(*earlier, uid).ok());
        }
        ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
        onState = [&](const UnifiedSyncSetupState& state) {
            if (state == UnifiedSyncSetupState(States::Working{"正在產生主金鑰與一次性復原金鑰…"})) {
                relay->holdNext({each.method, envelopeTarget});
            }
        };
        activate();
        ASSERT_TRUE(waitUntilHeld());
        ASSERT_NO_FATAL_FAILURE(putEnvelope(other.document));
        relay->release();
        EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{cloudChangedText}));
        onState = nullptr;

        EXPECT_FALSE(envelopeFileHere());
        EXPECT_FALSE(recoveryKeyKept()) << "the lost vault's key opens nothing";
        auto key = keys->load(uid, VaultMasterKey::currentVersion);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(key->has_value(), each.earlierKeyEntry);
        if (earlier && key->has_value()) {
            EXPECT_TRUE(**key == *earlier);
        }
        EXPECT_EQ(cloudEnvelope()->document, other.document);
        EXPECT_FALSE(settings->metadataSyncEnabled());
        if (each.earlierKeyEntry) continue;

        // Nothing of the lost vault stands in the way of the winner's.
        ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
        activate();
        EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Completed{}));
        key = keys->load(uid, VaultMasterKey::currentVersion);
        ASSERT_TRUE(key.ok() && key->has_value());
        EXPECT_TRUE(**key == *other.masterKey);
    }
}

// A run created a vault over an earlier key and was cut off before its envelope reached the cloud (killed, as
// here, where the creation is all it did). The next run settles it: with the cloud still empty it verifies and
// uploads that vault, and lets the earlier key go; when another computer has put up the vault of the earlier
// key meanwhile, the creation is undone and that vault restores with the earlier key.
TEST_F(UnifiedSyncActivationStoreTest, ACreationCutOffOverAnEarlierKeyIsSettledByTheNextRun)
{
    // Each case signs in an account of its own.
    const auto keptAside = [&] {
        auto stored = vault->data(VaultSetupService::earlierKeyService,
                                  VaultMasterKeyStore::account(uid, VaultMasterKey::currentVersion));
        EXPECT_TRUE(stored.ok());
        return stored.ok() && stored->has_value();
    };
    for (const bool othersVaultUp : {false, true}) {
        SCOPED_TRACE(othersVaultUp ? "the earlier key's vault put up meanwhile" : "the cloud still empty");
        ASSERT_NO_FATAL_FAILURE(restart());
        OtherComputer other;
        ASSERT_NO_FATAL_FAILURE(other.createVault(uid));
        ASSERT_TRUE(keys->save(*other.masterKey, uid).ok());
        auto created = VaultSetupService::create(uid, SecretBytes::fromString(passphrase), envelopes(), *keys);
        ASSERT_TRUE(created.ok()) << created.error().description();
        ASSERT_TRUE(keptAside());
        if (othersVaultUp) {
            ASSERT_NO_FATAL_FAILURE(putEnvelope(other.document));
        }

        ASSERT_NO_FATAL_FAILURE(prepareTo(othersVaultUp ? UnifiedSyncSetupMode::restore : UnifiedSyncSetupMode::create));
        activate();
        EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Completed{}));
        EXPECT_FALSE(keptAside());
        const auto cloud = cloudEnvelope();
        ASSERT_TRUE(cloud);
        EXPECT_EQ(envelopes().load(uid).value(), std::optional(cloud->document));
        auto key = keys->load(uid, VaultMasterKey::currentVersion);
        ASSERT_TRUE(key.ok() && key->has_value());
        if (othersVaultUp) {
            EXPECT_EQ(cloud->document, other.document);
            EXPECT_TRUE(**key == *other.masterKey);
        } else {
            EXPECT_EQ(cloud->document.createdAt, created->document.createdAt);
            EXPECT_EQ(cloud->document.passphraseEnvelope, created->document.passphraseEnvelope);
            EXPECT_TRUE(openedByRecoveryKey(text(created->recoveryKey)).has_value());
        }
    }
}

TEST_F(UnifiedSyncActivationStoreTest, ARestoreRefusesAWrongPassphraseAndAnotherKeyOfTheSameVersion)
{
    OtherComputer other;
    ASSERT_NO_FATAL_FAILURE(other.createVault(uid));
    ASSERT_NO_FATAL_FAILURE(putEnvelope(other.document));
    const auto cloudBefore = cloudEnvelope();

    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
    activate("not the passphrase at all");
    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{wrongPassphraseText}));
    EXPECT_NE(std::find(progress.begin(), progress.end(), "正在驗證同步密語並還原主金鑰…"), progress.end());
    EXPECT_FALSE(masterKeyHere());
    EXPECT_FALSE(envelopeFileHere());
    EXPECT_FALSE(baselineHere());
    EXPECT_EQ(cloudEnvelope(), cloudBefore);
    EXPECT_TRUE(listedRecords().empty());

    const VaultMasterKey mine = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
    ASSERT_TRUE(keys->save(mine, uid).ok());
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
    activate();
    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{ownerMismatchText}));
    auto kept = keys->load(uid, VaultMasterKey::currentVersion);
    ASSERT_TRUE(kept.ok() && kept->has_value());
    EXPECT_TRUE(**kept == mine);
    EXPECT_EQ(cloudEnvelope(), cloudBefore);
}

TEST_F(UnifiedSyncActivationStoreTest, TheCloudVaultMustStayAsTheCheckSawIt)
{
    enum class Change { appeared, replaced, removed, confirmed };
    struct Case {
        const char* name;
        Change change;
        UnifiedSyncSetupMode nextMode;
    };
    const Case cases[] = {
        {"an envelope appeared", Change::appeared, UnifiedSyncSetupMode::restore},
        {"the envelope was replaced", Change::replaced, UnifiedSyncSetupMode::restore},
        {"the envelope was removed", Change::removed, UnifiedSyncSetupMode::create},
        {"the recovery confirmation moved", Change::confirmed, UnifiedSyncSetupMode::restore},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_NO_FATAL_FAILURE(restart());
        OtherComputer first;
        ASSERT_NO_FATAL_FAILURE(first.createVault(uid));
        if (each.change != Change::appeared) {
            ASSERT_NO_FATAL_FAILURE(putEnvelope(first.document));
        }
        ASSERT_NO_FATAL_FAILURE(prepareTo(each.change == Change::appeared ? UnifiedSyncSetupMode::create
                                                                         : UnifiedSyncSetupMode::restore));
        switch (each.change) {
        case Change::appeared: ASSERT_NO_FATAL_FAILURE(putEnvelope(first.document)); break;
        case Change::replaced: {
            OtherComputer second;
            ASSERT_NO_FATAL_FAILURE(second.createVault(uid));
            ASSERT_NO_FATAL_FAILURE(putEnvelope(second.document));
            break;
        }
        case Change::removed:
            ASSERT_EQ(firestore->deleteDocument(project, "users/" + uid + "/vaultKeys/current").status, 200);
            break;
        case Change::confirmed: {
            LocalVaultEnvelopeDocument moved = first.document;
            moved.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1'714'566'999'000);
            ASSERT_NO_FATAL_FAILURE(putEnvelope(moved));
            break;
        }
        }
        ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());
        activate();
        EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{cloudChangedText}));
        EXPECT_FALSE(settings->metadataSyncEnabled());
        EXPECT_FALSE(masterKeyHere());
        EXPECT_FALSE(envelopeFileHere());
        ASSERT_NO_FATAL_FAILURE(prepareTo(each.nextMode));
    }
}

TEST_F(UnifiedSyncActivationStoreTest, ASignOutAfterTheCheckEndsWithTheSignedOutText)
{
    ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    TestSupport::waitForTask(account->signOut());
    activate();
    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{signedOutText}));
    EXPECT_FALSE(settings->metadataSyncEnabled());
    EXPECT_FALSE(masterKeyHere());
    EXPECT_TRUE(hasEntry(journal, SyncDiagnosticsJournal::Event::failed));
}

TEST_F(UnifiedSyncActivationStoreTest, ARecentPasswordChangeOfAnotherComputerStopsTheRunAfterTheMerge)
{
    OtherComputer other;
    ASSERT_NO_FATAL_FAILURE(other.createVault(uid));
    ASSERT_NO_FATAL_FAILURE(putEnvelope(other.document));
    // The same host on both computers (as this one's store holds it, saved just now).
    ASSERT_NO_FATAL_FAILURE(saveHost(host("shared"), "my password"));
    const HostProfile shared = hostStore->hosts().front();
    ASSERT_NO_FATAL_FAILURE(putRecord(other, shared, 1));
    TestSupport::PasswordSyncComputer theirs;
    theirs.hosts = {shared};
    theirs.setPassword(shared.id, "their password");
    auto uploaded = theirs.pass(cloudRecords(), uid, idToken, *other.masterKey);
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().localizedDescription();

    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
    activate();
    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{"這台電腦與雲端有近期密碼衝突；請先執行同步功能檢測。"}));
    EXPECT_FALSE(settings->metadataSyncEnabled());
    // What came before the password step stands.
    EXPECT_TRUE(baselineHere());
    EXPECT_TRUE(envelopeFileHere());
    EXPECT_EQ(passwordOf(shared.id), std::optional<std::string>("my password"));
}

TEST_F(UnifiedSyncActivationStoreTest, AReadBackThatFindsAnotherComputersWriteFailsAndKeepsTheNewKeyShown)
{
    ASSERT_NO_FATAL_FAILURE(saveHost(host("web")));
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    onState = [&](const UnifiedSyncSetupState& state) {
        if (state == UnifiedSyncSetupState(States::Working{"正在重新下載驗證完整同步結果…"})) {
            relay->holdNext({"GET", listingTarget});
        }
    };
    activate();
    ASSERT_TRUE(waitUntilHeld());
    // Another computer of the account, restored meanwhile, adds a host.
    OtherComputer other;
    auto key = keys->load(uid, VaultMasterKey::currentVersion);
    ASSERT_TRUE(key.ok() && key->has_value());
    other.masterKey.emplace(std::move(**key));
    ASSERT_NO_FATAL_FAILURE(putRecord(other, host("theirs"), 1));
    relay->release();

    const auto* failed = std::get_if<States::Failed>(&finished());
    ASSERT_NE(failed, nullptr) << ::testing::PrintToString(setup->state());
    EXPECT_EQ(failed->message, verificationText);
    EXPECT_TRUE(openedByRecoveryKey(shownRecoveryKey()).has_value());
    EXPECT_FALSE(settings->metadataSyncEnabled());
    EXPECT_EQ(hostStore->hosts().size(), 1u);

    setup->reset();
    EXPECT_EQ(shownRecoveryKey(), "");
}

TEST_F(UnifiedSyncActivationStoreTest, CloudRecordsAreAppliedOnceWithABackupAndTheHostStoreNotice)
{
    OtherComputer other;
    ASSERT_NO_FATAL_FAILURE(other.createVault(uid));
    ASSERT_NO_FATAL_FAILURE(putEnvelope(other.document));
    // The same host on both computers (as this one's store holds it), one only in the cloud, one only here.
    ASSERT_NO_FATAL_FAILURE(saveHost(keyHost("shared", "/home/me/.ssh/id_shared")));
    const HostProfile shared = hostStore->hosts().front();
    ASSERT_NO_FATAL_FAILURE(putRecord(other, shared, 1));
    const HostProfile theirs = host("theirs");
    ASSERT_NO_FATAL_FAILURE(putRecord(other, theirs, 1));
    ASSERT_NO_FATAL_FAILURE(saveHost(host("mine")));

    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
    activate();
    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Completed{}));
    EXPECT_EQ(hostStore->hosts().size(), 3u);
    EXPECT_EQ(hostStore->profile(shared.id)->privateKeyPath, "/home/me/.ssh/id_shared");
    EXPECT_TRUE(hostStore->profile(theirs.id).has_value());
    EXPECT_EQ(backups(), 1u);
    EXPECT_EQ(hostStore->lastNotice(), std::optional<std::string>("已從端對端加密同步套用雲端變更；套用前資料已備份。"));
    EXPECT_EQ(listedRecords().size(), 3u);
    EXPECT_TRUE(settings->metadataSyncEnabled());
}
