// Switching sync on across two computers of one Google account: each computer is a process of the sync
// computer driver with its own data and config folders and its own gnome-keyring on a private bus; both sign
// in as the same subject at the real Firebase Auth emulator and share one project of the real Cloud Firestore
// emulator, behind the Date relay that can hold or refuse one request. Covered: a vault created on one and
// restored on the other, a wrong passphrase, two computers creating at once, a failed first record write, the
// adoption of the cloud's hosts, a cloud of deleted records only, an edit made while a merge write waits, and
// automatic passes that carry changes both ways once sync is on.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/SyncComputerFixture.h"
#include "Services/Sync/Setup/UnifiedSyncSamples.h"

#include "Support/Sync/RecoveryKeyOpening.h"

#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <memory>
#include <string>
#include <thread>

using namespace Kelvary;
using namespace std::chrono_literals;
using nlohmann::json;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TwoComputerTesting::SyncComputerProcess;
using namespace UnifiedSyncTesting;

namespace {

const std::string passphrase = "two computers, one vault";

std::string message(const json& answer)
{
    const json& value = answer["state"]["message"];
    return value.is_string() ? value.get<std::string>() : "";
}

std::string recoveryKey(const json& answer)
{
    const json& value = answer["state"]["recoveryKey"];
    return value.is_string() ? value.get<std::string>() : "";
}

class UnifiedSyncTwoComputersTest : public TwoComputerTesting::SyncComputerTest {
protected:
    UnifiedSyncTwoComputersTest() : SyncComputerTest(HTTPClient::Options{20'000ms}) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openAccount("two-computers-"));
        ASSERT_NO_FATAL_FAILURE(startComputer(a, "A"));
        ASSERT_NO_FATAL_FAILURE(startComputer(b, "B"));
    }

    using SyncComputerTest::activate;
    // Starts the activation with the test's passphrase and answers once it has ended.
    static json activate(SyncComputerProcess& computer) { return activate(computer, passphrase); }

    static json activateWithRecoveryKey(SyncComputerProcess& computer, const std::string& key)
    {
        call(computer, {{"op", "activate"}, {"recoveryKey", key}});
        return call(computer, {{"op", "wait"}});
    }

    static void saveHost(SyncComputerProcess& computer, const HostProfile& value,
                         std::optional<std::string> password = std::nullopt)
    {
        json command = {{"op", "saveHost"}, {"host", encodeJSON(value, inventoryDateCoding())}};
        if (password) command["password"] = *password;
        call(computer, command);
    }

    static std::vector<HostProfile> hosts(SyncComputerProcess& computer)
    {
        std::vector<HostProfile> values;
        const json inventory = call(computer, {{"op", "inventory"}});
        for (const json& each : inventory["hosts"]) {
            auto decoded = decodeHostProfile(each, inventoryDateCoding());
            EXPECT_TRUE(decoded.ok());
            if (decoded) values.push_back(*decoded);
        }
        return values;
    }

    static std::optional<HostProfile> hostNamed(SyncComputerProcess& computer, const UUID& id)
    {
        for (HostProfile& each : hosts(computer)) {
            if (each.id == id) return each;
        }
        return std::nullopt;
    }

    static json password(SyncComputerProcess& computer, const UUID& id)
    {
        return call(computer, {{"op", "password"}, {"id", id.uuidString()}})["password"];
    }

    static json files(SyncComputerProcess& computer) { return call(computer, {{"op", "files"}}); }

    // One automatic host, group and password pass of a `manual` round; its outcome.
    static std::string round(SyncComputerProcess& computer)
    {
        const json answer = call(computer, {{"op", "round"}});
        EXPECT_EQ(answer.value("text", ""), "") << computer.name();
        return answer.value("outcome", "(none)");
    }

    FirestoreMetadataSnapshot listing() const { return cloud(); }

    // The master key that the cloud envelope's recovery wrapping gives for this recovery key.
    std::optional<VaultMasterKey> openedByRecoveryKey(const std::string& key) const
    {
        const auto cloud = cloudEnvelope();
        if (!cloud) return std::nullopt;
        return TestSupport::masterKeyOpenedByRecoveryKey(cloud->document, uid, key);
    }

    // Polls until the computer's state is `wanted` (the other computer keeps working meanwhile).
    static json waitForKind(SyncComputerProcess& computer, const std::string& wanted)
    {
        json answer;
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        do {
            answer = call(computer, {{"op", "state"}});
            if (kind(answer) == wanted) return answer;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << computer.name() << " never reached " << wanted << ": " << answer.dump();
        return answer;
    }

    std::unique_ptr<SyncComputerProcess> a;
    std::unique_ptr<SyncComputerProcess> b;
};

} // namespace

TEST_F(UnifiedSyncTwoComputersTest, OneComputerCreatesTheVaultAndTheOtherRestoresItWithTheInventoriesMerged)
{
    const HostProfile first = host("first");
    const HostProfile second = host("second");
    saveHost(*a, first, "first secret");
    saveHost(*b, second, "second secret");

    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    const json created = activate(*a);
    ASSERT_EQ(kind(created), "completed") << created.dump();
    // The key shown opens the cloud envelope's recovery wrapping, and what it opens reads the records.
    const auto key = openedByRecoveryKey(recoveryKey(created));
    ASSERT_TRUE(key);
    const FirestoreMetadataSnapshot afterA = listing();
    ASSERT_EQ(afterA.records.size(), 2u);
    for (const EncryptedSyncRecord& record : afterA.records) {
        if (record.recordType != SyncRecordType::host) continue;
        auto opened = MetadataSyncCodec::decrypt(record, uid, *key);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(opened->host()->name, "first");
    }
    EXPECT_EQ(files(*a)["syncOn"], true);

    // A wrong passphrase writes nothing, here or in the cloud.
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    const json refused = activate(*b, "not the passphrase of that vault");
    EXPECT_EQ(kind(refused), "failed");
    EXPECT_EQ(message(refused), wrongPassphraseText);
    const json untouched = files(*b);
    EXPECT_EQ(untouched["envelope"], false);
    EXPECT_EQ(untouched["masterKey"], false);
    EXPECT_EQ(untouched["baseline"], false);
    EXPECT_EQ(untouched["backups"], 0);
    EXPECT_EQ(untouched["syncOn"], false);
    EXPECT_EQ(listing().records.size(), afterA.records.size());

    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    const json restored = activate(*b);
    ASSERT_EQ(kind(restored), "completed") << restored.dump();
    EXPECT_EQ(recoveryKey(restored), "");
    EXPECT_EQ(restored["progress"][1], "正在驗證同步密語並還原主金鑰…");
    EXPECT_EQ(hosts(*b).size(), 2u);
    EXPECT_EQ(hostNamed(*b, first.id), hostNamed(*a, first.id));
    EXPECT_EQ(password(*b, first.id), "first secret");
    EXPECT_EQ(password(*b, second.id), "second secret");
    EXPECT_EQ(listing().records.size(), 4u);
    const json joined = files(*b);
    EXPECT_EQ(joined["syncOn"], true);
    EXPECT_EQ(joined["backups"], 1);
}

// Whoever forgot the passphrase restores the vault on a second computer with the recovery key the first one
// showed: another key of the right form is refused in its own words and writes nothing; the right one opens
// the vault, and the second computer's hosts join the cloud's.
TEST_F(UnifiedSyncTwoComputersTest, TheRecoveryKeyRestoresTheVaultOnASecondComputer)
{
    const HostProfile first = host("first");
    const HostProfile second = host("second");
    saveHost(*a, first, "first secret");
    saveHost(*b, second);
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    const json created = activate(*a);
    ASSERT_EQ(kind(created), "completed") << created.dump();
    const std::string key = recoveryKey(created);
    ASSERT_TRUE(key.starts_with("CORVANE-R1-"));

    // Another vault's key: the same form, another secret.
    std::string other = key;
    other[20] = other[20] == 'A' ? 'B' : 'A';
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    const json refused = activateWithRecoveryKey(*b, other);
    EXPECT_EQ(kind(refused), "failed");
    EXPECT_EQ(message(refused), wrongRecoveryKeyText);
    const json untouched = files(*b);
    EXPECT_EQ(untouched["envelope"], false);
    EXPECT_EQ(untouched["masterKey"], false);
    EXPECT_EQ(untouched["syncOn"], false);

    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    const json restored = activateWithRecoveryKey(*b, key);
    ASSERT_EQ(kind(restored), "completed") << restored.dump();
    EXPECT_EQ(restored["progress"][1], "正在驗證復原金鑰並還原主金鑰…");
    EXPECT_EQ(recoveryKey(restored), "") << "no new key: the vault is the first computer's";
    EXPECT_EQ(hostNamed(*b, first.id), hostNamed(*a, first.id));
    EXPECT_EQ(password(*b, first.id), "first secret");
    EXPECT_EQ(files(*b)["syncOn"], true);
    EXPECT_EQ(listing().records.size(), 3u) << "both hosts and the first one's password";
}

TEST_F(UnifiedSyncTwoComputersTest, TwoComputersCreatingAtOnceEndWithOneVaultAndTheLoserRestoresIt)
{
    saveHost(*a, host("on A"));
    saveHost(*b, host("on B"));
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "create"));
    // The first upload waits in the relay, so that the other's goes up first and the waiting one meets the
    // server's refusal.
    relay->holdNext({"PATCH", envelopeTarget});
    call(*a, {{"op", "activate"}, {"passphrase", passphrase}});
    call(*b, {{"op", "activate"}, {"passphrase", passphrase}});
    ASSERT_TRUE(relay->waitUntilHeld(240s));

    json winner;
    SyncComputerProcess* loser = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!loser && std::chrono::steady_clock::now() < deadline) {
        for (SyncComputerProcess* each : {a.get(), b.get()}) {
            const json state = call(*each, {{"op", "state"}});
            if (kind(state) == "completed") {
                winner = state;
                loser = each == a.get() ? b.get() : a.get();
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(loser, nullptr) << "neither computer completed";
    relay->release();
    const json lost = call(*loser, {{"op", "wait"}});
    EXPECT_EQ(kind(lost), "failed");
    EXPECT_EQ(message(lost), cloudChangedText);
    EXPECT_EQ(recoveryKey(lost), "");
    const json left = files(*loser);
    EXPECT_EQ(left["envelope"], false);
    EXPECT_EQ(left["masterKey"], false);
    EXPECT_EQ(left["syncOn"], false);
    EXPECT_TRUE(openedByRecoveryKey(recoveryKey(winner)).has_value());

    ASSERT_NO_FATAL_FAILURE(prepare(*loser, "restore"));
    const json restored = activate(*loser);
    EXPECT_EQ(kind(restored), "completed") << restored.dump();
    EXPECT_EQ(hosts(*loser).size(), 2u);
    EXPECT_EQ(files(*loser)["masterKey"], true);
}

TEST_F(UnifiedSyncTwoComputersTest, ACreateWhoseFirstRecordWriteFailsShowsTheKeyInItsFailure)
{
    saveHost(*a, host("web"));
    // The commit of the records, not the one of the vault's mark alone before the envelope.
    relay->answerNext({"POST", "/documents:commit", "\"recordType\""}, 503);
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    const json failed = activate(*a);
    std::string seen;
    for (const auto& request : relay->requests()) seen += request.method + " " + request.target + "\n";
    ASSERT_EQ(kind(failed), "failed") << failed.dump() << seen;
    EXPECT_EQ(message(failed), FirestoreMetadataBackendError::serverFailure(503).description());
    EXPECT_TRUE(openedByRecoveryKey(recoveryKey(failed)).has_value());
    EXPECT_EQ(files(*a)["syncOn"], false);

    // The envelope went up before the merge: the next run restores this computer's own vault, and shows the key
    // of the failure again, which nobody ticked off; once it is, the keyring keeps it no longer.
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "restore"));
    const json restored = activate(*a);
    EXPECT_EQ(kind(restored), "completed") << restored.dump();
    EXPECT_EQ(recoveryKey(restored), recoveryKey(failed));
    EXPECT_EQ(files(*a)["keptRecoveryKey"], true);
    call(*a, {{"op", "confirmRecoveryKey"}});
    EXPECT_EQ(files(*a)["keptRecoveryKey"], false);
}

TEST_F(UnifiedSyncTwoComputersTest, AComputerHoldingAnotherVersionOfAHostAdoptsTheCloudsInventory)
{
    // Two hosts of A that B holds otherwise: one that logs in with a key, one with a saved password.
    const UUID sharedID = UUID::random();
    const UUID passwordHostID = UUID::random();
    saveHost(*a, keyHost("shared, as A has it", "/home/a/.ssh/id_shared", sharedID));
    saveHost(*a, host("with a password, as A has it", passwordHostID), "cloud secret");
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    ASSERT_EQ(kind(activate(*a)), "completed");

    saveHost(*b, keyHost("shared, as B had it", "/home/b/.ssh/id_b", sharedID));
    saveHost(*b, host("with a password, as B had it", passwordHostID), "B's secret");
    // The host store keeps hosts by name, and the first merge writes local-only hosts until it meets the
    // conflict: named last, this one is never written and goes with the adoption.
    const HostProfile onlyB = host("zz only on B");
    saveHost(*b, onlyB, "B-only secret");
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    const json offered = activate(*b);
    ASSERT_EQ(kind(offered), "needsCloudAdoption") << offered.dump();
    EXPECT_EQ(files(*b)["syncOn"], false);
    EXPECT_EQ(files(*b)["backups"], 0);

    call(*b, {{"op", "adopt"}});
    const json adopted = call(*b, {{"op", "wait"}});
    ASSERT_EQ(kind(adopted), "completed") << adopted.dump();
    EXPECT_EQ(recoveryKey(adopted), "");
    EXPECT_EQ(adopted["progress"], json({"正在備份本機資料並安全套用雲端版本…", "正在採用雲端密碼並建立這台電腦的同步基線…",
                                         "正在重新下載驗證完整同步結果…"}));
    EXPECT_EQ(hosts(*b).size(), 2u);
    const auto shared = hostNamed(*b, sharedID);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->name, "shared, as A has it");
    EXPECT_EQ(shared->privateKeyPath, "/home/b/.ssh/id_b");
    EXPECT_EQ(hostNamed(*b, passwordHostID)->name, "with a password, as A has it");
    EXPECT_EQ(password(*b, passwordHostID), "cloud secret");
    EXPECT_TRUE(password(*b, onlyB.id).is_null());
    const json after = files(*b);
    EXPECT_EQ(after["backups"], 1);
    EXPECT_EQ(after["syncOn"], true);
    EXPECT_EQ(after["baseline"], true);
    EXPECT_EQ(after["passwordBaseline"], true);
    EXPECT_EQ(call(*b, {{"op", "inventory"}})["notice"], "已從端對端加密同步套用雲端變更；套用前資料已備份。");
}

TEST_F(UnifiedSyncTwoComputersTest, ACloudOfDeletedRecordsOnlyIsNotAdoptedAndLeavesTheComputerAsItWas)
{
    const HostProfile gone = host("deleted on A");
    saveHost(*a, gone);
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    const json created = activate(*a);
    ASSERT_EQ(kind(created), "completed");
    // A's deletion of its one host, as a tombstone over the record.
    const auto key = openedByRecoveryKey(recoveryKey(created));
    ASSERT_TRUE(key);
    const FirestoreMetadataSnapshot listed = listing();
    ASSERT_EQ(listed.records.size(), 1u);
    VaultRecordContext context;
    context.ownerUID = uid;
    context.recordID = gone.id;
    context.recordType = SyncRecordType::host;
    context.keyVersion = key->version();
    context.revision = listed.records.front().revision + 1;
    context.modifiedAt = Date::now();
    context.modifiedByDeviceID = listed.records.front().modifiedByDeviceID;
    context.deleted = true;
    auto tombstone = VaultRecordCrypto::encrypt({}, context, *key);
    ASSERT_TRUE(tombstone.ok());
    ASSERT_TRUE(TestSupport::run(cloudRecords().upsert(*tombstone, uid, idToken,
                                                       listed.updateTimeTexts.at(gone.id)))
                    .ok());

    saveHost(*b, host("still on B", gone.id), "B's secret");
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    ASSERT_EQ(kind(activate(*b)), "needsCloudAdoption");
    const std::vector<HostProfile> before = hosts(*b);
    call(*b, {{"op", "adopt"}});
    const json refused = call(*b, {{"op", "wait"}});
    EXPECT_EQ(kind(refused), "failed");
    EXPECT_EQ(message(refused), "只有本機與雲端全部相同時，才能建立同步基線。");
    EXPECT_EQ(hosts(*b), before);
    EXPECT_EQ(password(*b, gone.id), "B's secret");
    const json after = files(*b);
    EXPECT_EQ(after["backups"], 0);
    EXPECT_EQ(after["baseline"], false);
    EXPECT_EQ(after["syncOn"], false);
}

TEST_F(UnifiedSyncTwoComputersTest, AHostEditedWhileAMergeWriteWaitsFailsTheRunWithoutABackup)
{
    saveHost(*a, host("from A"));
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    ASSERT_EQ(kind(activate(*a)), "completed");

    HostProfile mine = host("only on B");
    saveHost(*b, mine);
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    relay->holdNext({"POST", "/documents:commit"});
    call(*b, {{"op", "activate"}, {"passphrase", passphrase}});
    ASSERT_TRUE(relay->waitUntilHeld(240s));
    mine.name = "edited on B meanwhile";
    saveHost(*b, mine);
    relay->release();

    const json failed = call(*b, {{"op", "wait"}});
    EXPECT_EQ(kind(failed), "failed");
    EXPECT_EQ(message(failed), verificationText);
    const std::vector<HostProfile> kept = hosts(*b);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().name, "edited on B meanwhile");
    const json after = files(*b);
    EXPECT_EQ(after["backups"], 0);
    EXPECT_EQ(after["baseline"], false);
    EXPECT_EQ(after["syncOn"], false);
}

TEST_F(UnifiedSyncTwoComputersTest, OnceBothAreOnManualRoundsCarryAnEditOneWayAndADeletionTheOther)
{
    const HostProfile first = host("first");
    const HostProfile second = host("second");
    saveHost(*a, first);
    saveHost(*b, second);
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    ASSERT_EQ(kind(activate(*a)), "completed");
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    ASSERT_EQ(kind(activate(*b)), "completed");

    // A first takes in what B brought; then its edit goes to B.
    EXPECT_EQ(round(*a), "completed");
    ASSERT_TRUE(hostNamed(*a, second.id).has_value());
    HostProfile edited = *hostNamed(*a, first.id);
    edited.name = "first, renamed on A";
    saveHost(*a, edited);
    EXPECT_EQ(round(*a), "completed");
    EXPECT_EQ(round(*b), "completed");
    ASSERT_TRUE(hostNamed(*b, first.id).has_value());
    EXPECT_EQ(hostNamed(*b, first.id)->name, "first, renamed on A");

    // B's deletion goes to A.
    call(*b, {{"op", "deleteHost"}, {"id", second.id.uuidString()}});
    EXPECT_EQ(round(*b), "completed");
    EXPECT_EQ(round(*a), "completed");
    EXPECT_FALSE(hostNamed(*a, second.id).has_value());
    EXPECT_EQ(hosts(*a).size(), 1u);
    EXPECT_EQ(hosts(*b).size(), 1u);
}

TEST_F(UnifiedSyncTwoComputersTest, AHostNobodyChangedIsNotUploadedAgainAfterARestartAndAnotherComputersEditStands)
{
    ASSERT_NO_FATAL_FAILURE(prepare(*a, "create"));
    ASSERT_EQ(kind(activate(*a)), "completed");
    ASSERT_NO_FATAL_FAILURE(prepare(*b, "restore"));
    ASSERT_EQ(kind(activate(*b)), "completed");

    // A makes a host as its editor does, dated to the fraction of a second, and uploads it; B takes it in and
    // changes its port, moments before A restarts.
    const json made = call(*a, {{"op", "newHost"}, {"name", "made on A"}});
    const std::optional<UUID> id = UUID::parse(made.value("id", ""));
    ASSERT_TRUE(id.has_value()) << made.dump();
    EXPECT_EQ(round(*a), "completed");
    EXPECT_EQ(round(*b), "completed");
    std::optional<HostProfile> onB = hostNamed(*b, *id);
    ASSERT_TRUE(onB.has_value());
    onB->port = 2200;
    saveHost(*b, *onB);
    EXPECT_EQ(round(*b), "completed");

    std::string failure;
    ASSERT_TRUE(a->restart(failure)) << failure;
    const auto refreshToken = TestSupport::emulatorRefreshToken(*TestSupport::FirebaseEmulators::shared().auth,
                                                                "two-computers-" + project);
    ASSERT_TRUE(refreshToken);
    ASSERT_TRUE(call(*a, {{"op", "signIn"}, {"refreshToken", *refreshToken}}).contains("uid"));

    // The first round after the restart sees no change of A's own, so nothing recent is asked about; were it
    // asked, the default answer would overwrite B's edit, and that is what the round does here if it asks.
    const json periodic = call(*a, {{"op", "round"}, {"trigger", "periodic"}});
    EXPECT_EQ(periodic.value("outcome", ""), "completed") << periodic.dump();
    if (periodic.value("outcome", "") == "waiting") call(*a, {{"op", "round"}, {"trigger", "confirmedRecentOverwrite"}});
    EXPECT_EQ(round(*b), "completed");
    ASSERT_TRUE(hostNamed(*a, *id).has_value());
    EXPECT_EQ(hostNamed(*a, *id)->port, 2200);
    EXPECT_EQ(hostNamed(*b, *id)->port, 2200);
    const FirestoreMetadataSnapshot cloud = listing();
    const auto record = std::find_if(cloud.records.begin(), cloud.records.end(),
                                     [&](const EncryptedSyncRecord& each) { return each.id == *id; });
    ASSERT_NE(record, cloud.records.end());
    EXPECT_EQ(record->revision, 2u) << "A wrote the host again";
}
