// A pass of a round that follows a completed one by moments holds its collection copy's daily whole listing
// back: against the real Firestore emulator, a copy whose last whole listing is long over a day old reads only
// the collection's mark while held, and the whole collection once let go. A mark that moved is still read as
// it must be while held.
// Test labels: sync cloud peer

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"

#include <string>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::run;
using Reading = FirestoreCollectionMirror::Reading;

namespace {

class DailyListingHoldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    QUrl apiRoot() const { return QUrl(QString::fromStdString(emulator->apiRoot())); }
    std::string token() const { return FirestoreEmulator::unsignedIDToken("alice", project); }

    void createElsewhere() const
    {
        const FirestoreMetadataBackend elsewhere{project, &client, apiRoot()};
        ASSERT_TRUE(run(elsewhere.create(TestSupport::sampleRecord(SyncRecordType::host), "alice", token())).ok());
    }

    Reading refresh(FirestoreCollectionMirror& mirror) const
    {
        auto refreshed = run(mirror.refresh(&client, apiRoot(), token(), {}));
        EXPECT_TRUE(refreshed.ok());
        return refreshed.ok() ? refreshed->reading : Reading::unchanged;
    }

    // A copy that is the cloud's collection, its last whole listing long over a day before the server's time.
    FirestoreCollectionMirror& dayOldCopy()
    {
        FirestoreCollectionMirror& fresh = *FirestoreCollectionMirror::at(folder.path(), project, "alice", "vault");
        refresh(fresh);
        EXPECT_TRUE(fresh.saveIfChanged().ok());
        std::optional<nlohmann::json> kept =
            Json::parse(TestSupport::readFile(FirestoreCollectionMirror::fileFor(folder.path(), project, "alice", "vault")));
        EXPECT_TRUE(kept && kept->contains("listedAt"));
        if (kept) (*kept)["listedAt"] = "2000-01-01T00:00:00Z";
        TestSupport::writeFile(FirestoreCollectionMirror::fileFor(older.path(), project, "alice", "vault"),
                               kept ? kept->dump() : std::string());
        return *FirestoreCollectionMirror::at(older.path(), project, "alice", "vault");
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    mutable HTTPClient client;
    TestSupport::TemporaryDirectory folder;
    TestSupport::TemporaryDirectory older;
};

} // namespace

TEST_F(DailyListingHoldTest, HeldTheDayOldCopyReadsOnlyItsMarkAndLetGoItReadsTheWholeCollection)
{
    ASSERT_NO_FATAL_FAILURE(createElsewhere());
    FirestoreCollectionMirror& copy = dayOldCopy();
    {
        DailyListingHold notRecent;
        notRecent.hold(&copy, false);
        DailyListingHold recent;
        recent.hold(&copy, true);
        EXPECT_EQ(refresh(copy), Reading::unchanged);
        EXPECT_EQ(refresh(copy), Reading::unchanged) << "held for as long as the hold lives";

        // Another computer's record: the moved mark is read as it must be.
        ASSERT_NO_FATAL_FAILURE(createElsewhere());
        EXPECT_EQ(refresh(copy), Reading::changes);
    }
    EXPECT_EQ(refresh(copy), Reading::whole);
    EXPECT_EQ(refresh(copy), Reading::unchanged) << "listed whole just now";
}
