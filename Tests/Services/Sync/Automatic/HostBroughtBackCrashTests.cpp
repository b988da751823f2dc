// Two computers of one account, each a process of the sync computer driver with its own folders and keyring,
// signed in at the real Firebase Auth emulator and syncing through the Date relay to the real Cloud Firestore
// emulator. One deletes a host while the other edits it; the editing computer writes the host back, and is killed
// with SIGKILL just as that commit goes out. Its saved password must outlive the crash on both computers, and a
// removal of the password on purpose afterwards must still reach both.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/SyncComputerFixture.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace Kelvary;
using namespace std::chrono_literals;
using nlohmann::json;
using TestPeers::FirestoreDateRelay;
using TwoComputerTesting::SyncComputerProcess;

namespace {

const std::string broughtBackPassphrase = "a host deleted over there, kept here";

class HostBroughtBackCrashTest : public TwoComputerTesting::SyncComputerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openAccount("brought-back-"));
        ASSERT_NO_FATAL_FAILURE(startComputer(deleting, "deleting"));
        ASSERT_NO_FATAL_FAILURE(startComputer(keeping, "keeping"));
    }

    static void switchOn(SyncComputerProcess& computer, const std::string& mode)
    {
        SyncComputerTest::switchOn(computer, mode, broughtBackPassphrase);
    }

    static void completesARound(SyncComputerProcess& computer)
    {
        const json round = roundOnceReady(computer);
        ASSERT_EQ(round["outcome"], "completed") << computer.name() << ": " << round.dump();
    }

    static json passwordOn(SyncComputerProcess& computer, const std::string& hostID)
    {
        return call(computer, {{"op", "password"}, {"id", hostID}})["password"];
    }

    static bool hasHost(SyncComputerProcess& computer, const std::string& hostID)
    {
        const json inventory = call(computer, {{"op", "inventory"}});
        for (const json& host : inventory["hosts"]) {
            if (host["id"] == hostID) return true;
        }
        return false;
    }

    std::optional<EncryptedSyncRecord> inCloud(const UUID& id) const
    {
        for (const EncryptedSyncRecord& record : cloud().records) {
            if (record.id == id) return record;
        }
        return std::nullopt;
    }

    // Starts a round on the keeping computer, holds its first commit, kills the computer there, lets the commit
    // land (written, never registered) and starts the computer again.
    void killAtTheFirstCommit()
    {
        relay->holdNext({"POST", "/documents:commit"});
        keeping->send({{"op", "round"}});
        // Generous: a loaded machine with the sanitizers opens the vault slowly after a start.
        ASSERT_TRUE(relay->waitUntilHeld(300s)) << "the round never committed";
        keeping->kill();
        relay->releaseAndAwaitAnswer();
        std::string failure;
        ASSERT_TRUE(keeping->restart(failure)) << failure;
        ASSERT_NO_FATAL_FAILURE(signIn(*keeping));
    }

    std::unique_ptr<SyncComputerProcess> deleting;
    std::unique_ptr<SyncComputerProcess> keeping;
};

TEST_F(HostBroughtBackCrashTest, KilledAfterWritingAHostBackOverADeletionThePasswordSurvivesEverywhere)
{
    ASSERT_NO_FATAL_FAILURE(switchOn(*deleting, "create"));
    const std::string hostID = call(*deleting, {{"op", "newHost"}, {"name", "kept"}})["id"].get<std::string>();
    call(*deleting, {{"op", "setPassword"}, {"id", hostID}, {"password", "kept secret"}});
    ASSERT_NO_FATAL_FAILURE(completesARound(*deleting));
    ASSERT_NO_FATAL_FAILURE(switchOn(*keeping, "restore"));
    ASSERT_NO_FATAL_FAILURE(completesARound(*keeping));
    ASSERT_EQ(passwordOn(*keeping, hostID), "kept secret");

    const UUID passwordID = PasswordSyncCodec::recordID(*UUID::parse(hostID));
    call(*deleting, {{"op", "deleteHost"}, {"id", hostID}});
    ASSERT_NO_FATAL_FAILURE(completesARound(*deleting));
    const auto tombstone = inCloud(passwordID);
    ASSERT_TRUE(tombstone && tombstone->deleted) << "the deletion took the password with the host";

    call(*keeping, {{"op", "editHost"}, {"id", hostID}, {"notes", "edited here"}});
    // The server's date moved on: a change made a while ago is no recent change that would stop the round for the
    // user's confirmation.
    setServerDate(1h);
    ASSERT_NO_FATAL_FAILURE(killAtTheFirstCommit());
    const auto host = inCloud(*UUID::parse(hostID));
    ASSERT_TRUE(host && !host->deleted) << "the host went back up before the kill";

    ASSERT_NO_FATAL_FAILURE(completesARound(*keeping));
    EXPECT_EQ(passwordOn(*keeping, hostID), "kept secret") << "the password stayed with the host brought back";
    const auto password = inCloud(passwordID);
    ASSERT_TRUE(password);
    EXPECT_FALSE(password->deleted) << "the password went up again over the tombstone";
    ASSERT_NO_FATAL_FAILURE(completesARound(*deleting));
    EXPECT_TRUE(hasHost(*deleting, hostID));
    EXPECT_EQ(passwordOn(*deleting, hostID), "kept secret");
    ASSERT_NO_FATAL_FAILURE(completesARound(*keeping));
    EXPECT_EQ(passwordOn(*keeping, hostID), "kept secret") << "and the computers agree";

    // Removing the password on purpose, with the host kept, still removes it on both computers.
    setServerDate(2h);
    ASSERT_EQ(call(*deleting, {{"op", "deletePassword"}, {"id", hostID}})["deleted"], true);
    ASSERT_NO_FATAL_FAILURE(completesARound(*deleting));
    ASSERT_NO_FATAL_FAILURE(completesARound(*keeping));
    EXPECT_TRUE(hasHost(*keeping, hostID));
    EXPECT_TRUE(passwordOn(*keeping, hostID).is_null()) << "the removal reached this computer";
    ASSERT_NO_FATAL_FAILURE(completesARound(*deleting));
    EXPECT_TRUE(passwordOn(*deleting, hostID).is_null()) << "and was not undone";
}

} // namespace
