// Adopting the cloud's hosts and groups once the activation found this computer's incompatible, on one
// computer in this process against the real Cloud Firestore and Firebase Auth emulators: the offer after a
// conflict met while joining (the new vault's key carried to the end), a vault changed since the activation,
// the private-key paths and passwords of the adopted hosts, and another computer's write before the read-back.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/UnifiedSyncActivationFixture.h"

#include "Support/Sync/PasswordSyncComputer.h"

using namespace ActivationTesting;

namespace {

// The tests compare this with the whole progress vector, so a step added, dropped or reordered
// fails them, and so would any step of the preceding activation still left in it.
const std::vector<std::string> adoptionProgress = {"正在備份本機資料並安全套用雲端版本…",
                                                   "正在採用雲端密碼並建立這台電腦的同步基線…",
                                                   "正在重新下載驗證完整同步結果…"};

// Keeps the second computer and the shared host id across the steps of a test. reachAdoption only
// returns early when one of its assertions fails, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
class UnifiedSyncAdoptionTest : public UnifiedSyncActivationTest {
protected:
    // The other computer's vault in the cloud with one host, and this computer holding that host with other
    // content: the activation stops, offering adoption.
    void reachAdoption(const HostProfile& cloudVersion, const HostProfile& localVersion)
    {
        // The order matters: the vault comes first because its key and envelope are used for the
        // record, and both sides are filled before prepareTo, whose check must find a cloud vault
        // for a restore.
        ASSERT_NO_FATAL_FAILURE(other->createVault(uid));
        ASSERT_NO_FATAL_FAILURE(putEnvelope(other->document));
        ASSERT_NO_FATAL_FAILURE(putRecord(*other, cloudVersion, 1));
        ASSERT_NO_FATAL_FAILURE(saveHost(localVersion));
        ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
        activate();
        ASSERT_EQ(finished(), UnifiedSyncSetupState(States::NeedsCloudAdoption{}));
    }

    // A pointer, so that a test looping over several cases can swap in a fresh computer for each
    // one.
    std::unique_ptr<OtherComputer> other = std::make_unique<OtherComputer>();
    // One id on both sides makes the two versions the same host with different content, which is a
    // conflict; different ids would simply merge as two hosts.
    const UUID sharedID = UUID::random();
};

} // namespace

TEST_F(UnifiedSyncAdoptionTest, AConflictMetWhileJoiningOffersAdoptionAndTheNewKeyStaysToTheEnd)
{
    const HostProfile mine = host("my version", sharedID);
    ASSERT_NO_FATAL_FAILURE(saveHost(mine, "local secret"));
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::create));
    // While this computer lists the cloud for the first merge, another one (restored from the new envelope)
    // writes the same host with other content.
    onState = [&](const UnifiedSyncSetupState& state) {
        // Armed on the state change, so requests sent before the merge pass freely and the next
        // listing is the one held.
        if (state == UnifiedSyncSetupState(States::Working{"正在安全合併主機與群組…"})) {
            relay->holdNext({"GET", listingTarget});
        }
    };
    activate();
    // Once the listing is held, the new master key is already stored here, and whatever is written
    // before release() will be in the answer.
    ASSERT_TRUE(waitUntilHeld());
    onState = nullptr;
    auto key = keys->load(uid, VaultMasterKey::currentVersion);
    ASSERT_TRUE(key.ok() && key->has_value());
    // This computer's new key is moved into the other one, which has created no vault of its own
    // here, so its record belongs to the same vault. The loaded copy must not be used after this.
    other->masterKey.emplace(std::move(**key));
    const HostProfile theirs = host("their version", sharedID);
    ASSERT_NO_FATAL_FAILURE(putRecord(*other, theirs, 1));
    relay->release();

    ASSERT_TRUE(std::holds_alternative<States::NeedsCloudAdoption>(finished()))
        << ::testing::PrintToString(setup->state());
    // Read before the adoption so the same key can be looked for at its end; a key made anew or
    // dropped on the way would show.
    const std::string recoveryKey = shownRecoveryKey();
    ASSERT_TRUE(openedByRecoveryKey(recoveryKey).has_value());
    EXPECT_FALSE(settings->metadataSyncEnabled());
    // The conflict is found before anything is applied, so there is no backup yet; the adoption
    // below makes the only one.
    EXPECT_EQ(backups(), 0u);

    adopt();
    ASSERT_TRUE(std::holds_alternative<States::Completed>(finished())) << ::testing::PrintToString(setup->state());
    EXPECT_EQ(progress, adoptionProgress);
    EXPECT_EQ(shownRecoveryKey(), recoveryKey);
    ASSERT_EQ(hostStore->hosts().size(), 1u);
    EXPECT_EQ(hostStore->hosts().front(), theirs);
    EXPECT_EQ(backups(), 1u);
    EXPECT_EQ(hostStore->lastNotice(), std::optional<std::string>("已從端對端加密同步套用雲端變更；套用前資料已備份。"));
    EXPECT_TRUE(settings->metadataSyncEnabled());
    EXPECT_TRUE(baselineHere());
}

// Each case reaches the adoption offer in the same way, then changes one thing before adopt(). All
// four must end in the same failure with hosts, backups and baseline untouched.
TEST_F(UnifiedSyncAdoptionTest, AVaultChangedSinceTheActivationStopsTheAdoptionBeforeAnythingIsTouched)
{
    enum class Change { removed, replaced, confirmed, keyMissing };
    const std::pair<const char*, Change> cases[] = {
        {"the cloud envelope was removed", Change::removed},
        {"another vault replaced it", Change::replaced},
        {"its recovery confirmation moved", Change::confirmed},
        {"this computer lost the master key", Change::keyMissing},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(restart());
        // restart() begins the case afresh, so the previous case's vault and key must not carry
        // over.
        other = std::make_unique<OtherComputer>();
        ASSERT_NO_FATAL_FAILURE(reachAdoption(host("cloud", sharedID), host("local", sharedID)));
        switch (change) {
        case Change::removed:
            ASSERT_EQ(firestore->deleteDocument(project, "users/" + uid + "/vaultKeys/current").status, 200);
            break;
        case Change::replaced: {
            OtherComputer second;
            ASSERT_NO_FATAL_FAILURE(second.createVault(uid));
            ASSERT_NO_FATAL_FAILURE(putEnvelope(second.document));
            break;
        }
        case Change::confirmed: {
            // Only the confirmation time differs and the keys stay the same, so a comparison of
            // key material alone would miss this change.
            LocalVaultEnvelopeDocument moved = other->document;
            moved.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1'714'566'999'000);
            ASSERT_NO_FATAL_FAILURE(putEnvelope(moved));
            break;
        }
        case Change::keyMissing:
            // The cloud stays as it was here; only the local key entry goes, and the run still
            // ends with the text used for a changed cloud.
            ASSERT_TRUE(vault->remove(VaultMasterKeyStore::service,
                                      VaultMasterKeyStore::account(uid, VaultMasterKey::currentVersion))
                            .ok());
            break;
        }
        // A copy, so the later comparison is with the hosts as they were before adopt().
        const std::vector<HostProfile> before = hostStore->hosts();
        adopt();
        EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{cloudChangedText}));
        EXPECT_EQ(hostStore->hosts(), before);
        EXPECT_EQ(backups(), 0u);
        EXPECT_FALSE(baselineHere());
        EXPECT_FALSE(settings->metadataSyncEnabled());
        // Only a new activation offers adoption again.
        adopt();
        // A run that starts reports itself active right after the call, so no wait is needed to
        // see that the failed state refused this one.
        EXPECT_FALSE(setup->isActivating());
    }
}

// Alpha uses a key on both sides, beta only here, gamma on neither, and one more host exists only
// here. Names and login kind come from the cloud; a local key path survives only where the adopted
// host still uses a key.
TEST_F(UnifiedSyncAdoptionTest, AdoptedHostsKeepThisComputersKeyPathsAndTakeTheCloudsPasswords)
{
    const UUID alphaID = sharedID;
    const UUID betaID = UUID::random();
    ASSERT_NO_FATAL_FAILURE(other->createVault(uid));
    ASSERT_NO_FATAL_FAILURE(putEnvelope(other->document));
    const HostProfile alpha = keyHost("alpha", "/home/them/.ssh/id_alpha", alphaID);
    const HostProfile beta = host("beta", betaID);
    const HostProfile gamma = host("gamma");
    for (const HostProfile& each : {alpha, beta, gamma}) ASSERT_NO_FATAL_FAILURE(putRecord(*other, each, 1));
    // Saved passwords belong to hosts that log in with one.
    TestSupport::PasswordSyncComputer theirs;
    theirs.hosts = {alpha, beta, gamma};
    theirs.setPassword(gamma.id, "cloud secret");
    ASSERT_TRUE(theirs.pass(cloudRecords(), uid, idToken, *other->masterKey).ok());

    // Both name and path differ from the cloud's alpha: the result must be the name "alpha" with
    // the /home/me path, not /home/them.
    ASSERT_NO_FATAL_FAILURE(saveHost(keyHost("alpha, renamed here", "/home/me/.ssh/id_alpha", alphaID)));
    // The cloud's beta has no key, so this path must end up empty although the id matches.
    ASSERT_NO_FATAL_FAILURE(saveHost(keyHost("beta", "/home/me/.ssh/id_beta", betaID)));
    ASSERT_NO_FATAL_FAILURE(saveHost(host("gamma, as this computer has it", gamma.id), "local secret"));
    const HostProfile dropped = host("only here");
    ASSERT_NO_FATAL_FAILURE(saveHost(dropped, "dropped secret"));
    ASSERT_NO_FATAL_FAILURE(prepareTo(UnifiedSyncSetupMode::restore));
    activate();
    ASSERT_EQ(finished(), UnifiedSyncSetupState(States::NeedsCloudAdoption{}));

    adopt();
    ASSERT_EQ(finished(), UnifiedSyncSetupState(States::Completed{}));
    EXPECT_EQ(progress, adoptionProgress);
    ASSERT_EQ(hostStore->hosts().size(), 3u);
    EXPECT_EQ(hostStore->profile(alphaID)->name, "alpha");
    EXPECT_EQ(hostStore->profile(alphaID)->privateKeyPath, "/home/me/.ssh/id_alpha");
    EXPECT_EQ(hostStore->profile(betaID)->privateKeyPath, "");
    EXPECT_EQ(hostStore->profile(gamma.id)->privateKeyPath, "");
    EXPECT_FALSE(hostStore->profile(dropped.id).has_value());
    // The dropped host's password may go shortly after the run completes, hence the wait; gamma's
    // new password must already be there.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !passwordOf(dropped.id).has_value(); }));
    EXPECT_EQ(passwordOf(gamma.id), std::optional<std::string>("cloud secret"));
    EXPECT_EQ(backups(), 1u);
    EXPECT_TRUE(baselineHere());
    // Passwords have a baseline file of their own, apart from the one baselineHere() looks for.
    EXPECT_TRUE(PrivateFile::exists(PasswordSyncBaselineStore{syncFolder()}.fileURL(uid)));
    EXPECT_TRUE(settings->metadataSyncEnabled());
    // No host or group record was written.
    for (const EncryptedSyncRecord& record : listedRecords()) {
        if (record.recordType == SyncRecordType::host) {
            // An upload from here would carry this computer's device id, so even a rewrite with
            // identical content would be noticed.
            EXPECT_EQ(record.modifiedByDeviceID, other->deviceID);
        }
    }
}

TEST_F(UnifiedSyncAdoptionTest, AnotherComputersWriteBeforeTheReadBackFailsTheAdoptionAndTheAppliedInventoryStays)
{
    const HostProfile cloudVersion = host("cloud", sharedID);
    ASSERT_NO_FATAL_FAILURE(reachAdoption(cloudVersion, host("local", sharedID)));
    onState = [&](const UnifiedSyncSetupState& state) {
        // By this state the cloud version has been applied here, so a change made while the
        // listing is held reaches the run too late to be adopted.
        if (state == UnifiedSyncSetupState(States::Working{"正在採用雲端密碼並建立這台電腦的同步基線…"})) {
            relay->holdNext({"GET", listingTarget});
        }
    };
    adopt();
    ASSERT_TRUE(waitUntilHeld());
    onState = nullptr;
    HostProfile renamed = cloudVersion;
    renamed.name = "renamed elsewhere";
    renamed.updatedAt = Date::fromTimeIntervalSince1970(1'700'000'900);
    // Same id, new name, and 2 where reachAdoption wrote 1: a later version of the record just
    // applied, which the read-back must find different.
    ASSERT_NO_FATAL_FAILURE(putRecord(*other, renamed, 2));
    relay->release();

    EXPECT_EQ(finished(), UnifiedSyncSetupState(States::Failed{verificationText}));
    ASSERT_EQ(hostStore->hosts().size(), 1u);
    // The host is neither the old "local" nor "renamed elsewhere": a failed read-back does not
    // roll back what was applied, and does not take in the newer write.
    EXPECT_EQ(hostStore->hosts().front(), cloudVersion);
    EXPECT_EQ(backups(), 1u);
    EXPECT_TRUE(baselineHere());
    EXPECT_TRUE(PrivateFile::exists(PasswordSyncBaselineStore{syncFolder()}.fileURL(uid)));
    // Both baselines exist by now, yet sync stays off because the run did not complete.
    EXPECT_FALSE(settings->metadataSyncEnabled());
}
