#pragma once

// What the tests of an interrupted first upload start from: a process of the sync computer driver with its own
// folders and keyring, signed in at the real Firebase Auth emulator, that switches sync on over a library of
// hundreds of hosts and a few saved passwords, uploading through the Date relay to the real Cloud Firestore
// emulator; the relay holds a chosen commit while the driver is killed with SIGKILL (then lets it land, written
// but never registered, or loses it). A second such computer of the same account can join.

#include "Services/Sync/Setup/SyncComputerFixture.h"

#include "Kelvary/Models/Sync/FirstUploadNotice.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace InterruptedFirstUploadTesting {

using namespace Kelvary;
using namespace std::chrono_literals;
using nlohmann::json;
using TestPeers::FirestoreDateRelay;
using TwoComputerTesting::SyncComputerProcess;

inline const std::string passphrase = "a first upload, cut short";

// Two commits of the library's records (the first of 499), then one of the saved passwords, then the mark alone.
constexpr std::size_t groupCount = 10;
constexpr std::size_t hostCount = 500;
constexpr std::size_t passwordCount = 3;
static_assert(groupCount + hostCount > FirestoreBatchCommit::maximumWrites);
static_assert(groupCount + hostCount <= 2 * FirestoreBatchCommit::maximumWrites);

inline const FirestoreDateRelay::Match recordsCommit{"POST", "/documents:commit", "\"recordType\""};
inline const FirestoreDateRelay::Match anyCommit{"POST", "/documents:commit"};

class InterruptedFirstUploadTest : public TwoComputerTesting::SyncComputerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openAccount("interrupted-"));
        ASSERT_NO_FATAL_FAILURE(startComputer(first, "first"));
    }

    // The library, with a saved password for the first hosts.
    void fillLibrary()
    {
        call(*first, {{"op", "importHosts"}, {"groups", groupCount}, {"hosts", hostCount}});
        const json library = call(*first, {{"op", "inventory"}});
        for (std::size_t index = 0; index < passwordCount; ++index) {
            call(*first, {{"op", "saveHost"}, {"host", library["hosts"][index]}, {"password", "secret-" + std::to_string(index)}});
        }
    }

    // Starts switching sync on, holds the requests `steps` names in turn, each let go as the next is held; at the
    // last one the computer is killed, then that request goes on too (written, never registered) unless it is
    // to be `lost`, and once the emulator has answered it the computer starts again and signs in, with sync
    // still off.
    void killDuringTheActivation(const std::vector<FirestoreDateRelay::Match>& steps, bool lost = false)
    {
        ASSERT_NO_FATAL_FAILURE(prepare(*first, ""));
        call(*first, {{"op", "activate"}, {"passphrase", passphrase}});
        for (const auto& step : steps) {
            relay->holdNext(step);
            // Generous: a loaded machine derives the key and seals hundreds of records slowly.
            ASSERT_TRUE(relay->waitUntilHeld(300s)) << "the activation never got there";
        }
        first->kill();
        if (lost) {
            relay->release(503);
        } else {
            relay->releaseAndAwaitAnswer();
        }
        std::string failure;
        ASSERT_TRUE(first->restart(failure)) << failure;
        ASSERT_NO_FATAL_FAILURE(signIn(*first));
        ASSERT_EQ(call(*first, {{"op", "files"}})["syncOn"], false);
    }

    // The vault's change mark as the cloud holds it.
    json vaultMark() const
    {
        return json::parse(firestore->getDocument(project, "users/" + uid + "/changeMarks/vault").body);
    }
    bool markedUnfinished() const
    {
        const json mark = vaultMark();
        return mark.contains("fields") && mark["fields"].contains("unfinishedFirstUpload");
    }

    // The restart takes the activation up again by itself and sees it through: no passphrase, the switch on,
    // every record of the library in the cloud once and never written twice, and the upload marked complete.
    void resumesToTheEnd()
    {
        const json resumed = call(*first, {{"op", "resume"}});
        EXPECT_EQ(resumed["resumed"], true);
        EXPECT_EQ(resumed["noticeWhileResuming"], UnifiedSyncSetupStore::resumingText);
        ASSERT_EQ(kind(resumed), "completed") << resumed.dump();
        EXPECT_TRUE(resumed["state"]["notice"].is_null());
        EXPECT_TRUE(resumed["resumeNotice"].is_null());
        for (const json& line : resumed["progress"]) EXPECT_NE(line, "正在驗證同步密語並還原主金鑰…") << "no question";
        EXPECT_EQ(call(*first, {{"op", "files"}})["syncOn"], true);
        EXPECT_FALSE(markedUnfinished()) << vaultMark().dump();

        const std::set<std::string> local = libraryOf(*first);
        ASSERT_EQ(local.size(), groupCount + hostCount);
        std::multiset<std::string> metadata;
        std::size_t passwords = 0;
        for (const EncryptedSyncRecord& record : cloud().records) {
            EXPECT_FALSE(record.deleted);
            EXPECT_EQ(record.revision, 1u) << "never written twice";
            if (record.recordType == SyncRecordType::password) ++passwords;
            else metadata.insert(record.id.uuidString());
        }
        EXPECT_EQ(metadata.size(), local.size());
        EXPECT_EQ(std::set<std::string>(metadata.begin(), metadata.end()), local) << "every record once";
        EXPECT_EQ(passwords, passwordCount);

        // A start after that has nothing to take up.
        EXPECT_EQ(call(*first, {{"op", "resume"}})["resumed"], false);
        const json round = call(*first, {{"op", "round"}});
        EXPECT_EQ(round["outcome"], "completed") << round.dump();
    }

    std::unique_ptr<SyncComputerProcess> first;
    std::unique_ptr<SyncComputerProcess> second;
};

} // namespace InterruptedFirstUploadTesting
