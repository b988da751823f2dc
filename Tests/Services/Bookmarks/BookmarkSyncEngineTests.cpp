// Two computers synchronising their remote-folder bookmarks through the real bookmark backend and the
// Firestore emulator (one project per test), each with its own store on its own temporary root and its own
// device identifier, bound to one account and sealing with one master key: what is the bookmarks' own beside
// the sync of every partitioned kind (PartitionSyncEngineTests.cpp): local folders that stay home, duplicates of
// one folder folded through real passes, and cloud records that break a bookmark rule. After every pass the
// bookmarks file must reload into an equal store.
// Test labels: sync peer

#include "Services/Sync/Partitions/PartitionSyncComputers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace Kelvary::PartitionSyncTesting;

namespace {

using BookmarkSyncEngineTest = PartitionSyncEngineTest<BookmarkTestKind>;
using Computer = SyncComputer<BookmarkTestKind>;

RemoteDirectoryBookmark bookmark(const std::string& title, const std::string& path = "/srv/www", std::int64_t port = 22)
{
    return BookmarkTestKind::item(title, path, port);
}

} // namespace

TEST_F(BookmarkSyncEngineTest, ARemoteFolderTravelsAndALocalFolderStaysHome)
{
    const RemoteDirectoryBookmark made = bookmark("網站");
    a->save(made);
    LocalDirectoryBookmark home;
    home.title = "下載";
    home.path = "/home/alice/Downloads";
    ASSERT_TRUE(a->store->saveLocal(home, std::nullopt).ok());
    expectPass(a->pass(), BookmarkSyncPass::completed);

    const auto documents = listing();
    ASSERT_EQ(documents.size(), 1u) << "only the remote folder reaches the cloud";
    EXPECT_EQ(documents[0].record.id, made.id);
    EXPECT_EQ(documents[0].record.revision, 1u);
    EXPECT_EQ(documents[0].record.modifiedByDeviceID, a->deviceID);

    expectPass(b->pass(), BookmarkSyncPass::completed);
    ASSERT_EQ(b->store->bookmarks().size(), 1u);
    EXPECT_EQ(b->store->bookmarks()[0], made);
    EXPECT_TRUE(b->store->localBookmarks().empty());
}

TEST_F(BookmarkSyncEngineTest, OneFolderBookmarkedOnBothComputersIsFoldedIntoTheSmallerIdentifier)
{
    struct Case {
        const char* name;
        RemoteDirectoryBookmark onA;
        RemoteDirectoryBookmark onB;
        bool folded;
        bool copyKept;
    };
    const auto withID = [](RemoteDirectoryBookmark value, const UUID& id) {
        value.id = id;
        return value;
    };
    const std::vector<Case> cases = {
        {"same title", withID(bookmark("網站"), numbered(2)), withID(bookmark("網站"), numbered(1)), true, false},
        {"another title", withID(bookmark("網站"), numbered(2)), withID(bookmark("正式站"), numbered(1)), true, true},
        {"another port", withID(bookmark("網站"), numbered(2)), withID(bookmark("網站", "/srv/www", 2222), numbered(1)),
         false, false},
        {"another path", withID(bookmark("網站"), numbered(2)), withID(bookmark("網站", "/srv"), numbered(1)), false,
         false},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // A project of its own for each case.
        const std::string project = emulator->newProjectID();
        FirestoreBookmarkBackend own(project, client, QUrl(QString::fromStdString(emulator->apiRoot())));
        Computer onA(project, own);
        Computer onB(project, own);
        onA.save(example.onA);
        onB.save(example.onB);
        expectPass(onA.pass(), BookmarkSyncPass::completed);

        // B's pass folds A's synced bookmark (the larger identifier) and uploads it as a deletion.
        expectPass(onB.pass(), example.copyKept ? BookmarkSyncPass::reviewRequired : BookmarkSyncPass::completed);
        std::vector<UUID> live;
        for (const auto& each : onB.store->partition().entries) {
            if (each.value && !each.needsReview) live.push_back(each.id);
        }
        if (example.folded) {
            EXPECT_EQ(live, std::vector<UUID>{example.onB.id});
            EXPECT_EQ(*onB.entry(example.onA.id), (BookmarkSyncEntry{example.onA.id, std::nullopt, std::nullopt, 2, false}));
            auto listed = run(own.fetch(uid, token()));
            ASSERT_TRUE(listed.ok());
            const auto loser = std::find_if(listed->begin(), listed->end(),
                                            [&](const auto& document) { return document.record.id == example.onA.id; });
            ASSERT_NE(loser, listed->end());
            EXPECT_TRUE(loser->record.deleted);
            EXPECT_EQ(loser->record.revision, 2u);
        } else {
            EXPECT_EQ(live.size(), 2u);
        }
        const auto copies = onB.copies();
        ASSERT_EQ(copies.size(), example.copyKept ? 1u : 0u);
        if (example.copyKept) {
            EXPECT_EQ(copies[0].value->title, example.onA.title);
        }

        expectPass(onA.pass(), BookmarkSyncPass::completed);
        EXPECT_EQ(onA.store->bookmarks().size(), example.folded ? 1u : 2u);
    }
}

TEST_F(BookmarkSyncEngineTest, CloudRecordsBreakingABookmarkRuleStopThePassBeforeAnyMerge)
{
    RemoteDirectoryBookmark blankTitle = bookmark(" 網站");
    RemoteDirectoryBookmark relative = bookmark("網站", "srv/www");
    nlohmann::json withoutTarget = encodeJSON(bookmark("網站"));
    const UUID noTargetID = UUID::parse(withoutTarget["id"].get<std::string>()).value();
    withoutTarget.erase("target");
    struct Case {
        const char* name;
        std::string plaintext;
        UUID id;
    };
    const std::vector<Case> cases = {
        {"title with a blank", Json::compact(encodeJSON(blankTitle)).value(), blankTitle.id},
        {"relative path", Json::compact(encodeJSON(relative)).value(), relative.id},
        {"no target", Json::compact(withoutTarget).value(), noTargetID},
    };
    b->save(bookmark("本機", "/local"));
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        const std::string before = TestSupport::readFile(b->path());
        writeSealed(example.plaintext, example.id);
        auto result = b->pass();
        ASSERT_FALSE(result.ok());
        if (std::string(example.name) == "title with a blank") {
            EXPECT_EQ(result.error(), BookmarkSyncFailure(BookmarkSyncError::invalidData));
        } else if (std::string(example.name) == "relative path") {
            EXPECT_EQ(result.error(), BookmarkSyncFailure(BookmarkError::invalid));
        } else {
            EXPECT_NE(result.error().as<DecodingError>(), nullptr);
        }
        EXPECT_EQ(TestSupport::readFile(b->path()), before) << "nothing merged";
        ASSERT_TRUE(emulator->deleteDocument(project, "users/" + uid + "/sftpBookmarks/" + example.id.lowercaseString())
                        .status < 300);
    }
}
