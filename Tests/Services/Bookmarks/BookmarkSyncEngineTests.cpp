// Two computers synchronising their remote-folder bookmarks through the real bookmark backend and the
// Firestore emulator (one project per test), each with its own store on its own temporary root and its own
// device identifier, bound to one account and sealing with one master key: bookmarks travelling, conflict
// copies, duplicates of one folder folded through real passes, the races, the capacity bound, and cloud
// records that break a bookmark rule. After every pass the bookmarks file must reload into an equal store.
// Test labels: sync peer

#include "Services/Bookmarks/BookmarkSyncComputers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvary;
using namespace Kelvary::BookmarkSyncTesting;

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

TEST_F(BookmarkSyncEngineTest, BothEditedKeepsTheCloudsVersionAndOneCopyWithItsTitle)
{
    const RemoteDirectoryBookmark made = bookmark("網站");
    a->save(made);
    expectPass(a->pass(), BookmarkSyncPass::completed);
    expectPass(b->pass(), BookmarkSyncPass::completed);

    RemoteDirectoryBookmark onA = made;
    onA.path = "/srv/www/releases";
    RemoteDirectoryBookmark onB = made;
    onB.path = "/srv/www/current";
    a->save(onA);
    b->save(onB);
    expectPass(a->pass(), BookmarkSyncPass::completed);
    expectPass(b->pass(), BookmarkSyncPass::reviewRequired);

    EXPECT_EQ(*b->entry(made.id), (BookmarkSyncEntry{made.id, onA, onA, 2, false}));
    const auto copies = b->copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].value->title, "網站");
    EXPECT_EQ(copies[0].value->path, onB.path);
    const std::size_t entries = b->store->partition().entries.size();
    expectPass(b->pass(), BookmarkSyncPass::reviewRequired);
    EXPECT_EQ(b->store->partition().entries.size(), entries);
}

TEST_F(BookmarkSyncEngineTest, DeletedHereWhileEditedThereKeepsTheDeletionBesideACopy)
{
    const RemoteDirectoryBookmark made = bookmark("網站");
    a->save(made);
    expectPass(a->pass(), BookmarkSyncPass::completed);
    expectPass(b->pass(), BookmarkSyncPass::completed);

    RemoteDirectoryBookmark onA = made;
    onA.path = "/srv/www/releases";
    a->save(onA);
    b->remove(made.id);
    expectPass(a->pass(), BookmarkSyncPass::completed);
    // The merge keeps B's deletion pending over A's version; the same pass then uploads it.
    expectPass(b->pass(), BookmarkSyncPass::reviewRequired);
    EXPECT_EQ(*b->entry(made.id), (BookmarkSyncEntry{made.id, std::nullopt, std::nullopt, 3, false}));
    ASSERT_EQ(b->copies().size(), 1u);
    EXPECT_EQ(b->copies()[0].value->path, onA.path);
    const auto tombstone = cloudRecord(made.id);
    ASSERT_TRUE(tombstone.has_value());
    EXPECT_TRUE(tombstone->deleted);
    EXPECT_EQ(tombstone->revision, 3u);
}

TEST_F(BookmarkSyncEngineTest, EditedHereWhileDeletedThereSettlesTheDeletionBesideACopy)
{
    const RemoteDirectoryBookmark made = bookmark("網站");
    a->save(made);
    expectPass(a->pass(), BookmarkSyncPass::completed);
    expectPass(b->pass(), BookmarkSyncPass::completed);

    b->remove(made.id);
    expectPass(b->pass(), BookmarkSyncPass::completed);
    RemoteDirectoryBookmark onA = made;
    onA.path = "/srv/www/releases";
    a->save(onA);
    expectPass(a->pass(), BookmarkSyncPass::reviewRequired);
    EXPECT_EQ(*a->entry(made.id), (BookmarkSyncEntry{made.id, std::nullopt, std::nullopt, 2, false}));
    ASSERT_EQ(a->copies().size(), 1u);
    EXPECT_EQ(a->copies()[0].value->path, onA.path);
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

TEST_F(BookmarkSyncEngineTest, AWriteAfterAnotherComputersIsRefusedAndAnEditDuringAWriteStaysPending)
{
    RemoteDirectoryBookmark first = bookmark("一", "/one");
    RemoteDirectoryBookmark second = bookmark("二", "/two");
    first.id = numbered(1);
    second.id = numbered(2);
    a->save(first);
    a->save(second);
    expectPass(a->pass(), BookmarkSyncPass::completed);
    expectPass(b->pass(), BookmarkSyncPass::completed);

    RemoteDirectoryBookmark firstOnB = first;
    firstOnB.path = "/one/b";
    RemoteDirectoryBookmark secondOnB = second;
    secondOnB.path = "/two/b";
    b->save(firstOnB);
    b->save(secondOnB);
    RemoteDirectoryBookmark firstOnA = first;
    firstOnA.path = "/one/a";
    a->save(firstOnA);

    HookedBackend racing(*cloud);
    racing.afterFetch = [&]() -> QCoro::Task<void> {
        racing.afterFetch = nullptr;
        auto result = co_await a->passTask();
        EXPECT_TRUE(result.ok());
    };
    Computer late(project, racing);
    late.store = std::move(b->store);
    late.deviceID = b->deviceID;
    auto refused = run(late.passTask());
    ASSERT_FALSE(refused.ok());
    const auto* error = refused.error().as<FirestoreBookmarkBackendError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), FirestoreBookmarkBackendError::Kind::documentAlreadyExists);
    EXPECT_EQ(*late.store->partition().entry(first.id), (BookmarkSyncEntry{first.id, firstOnB, first, 1, false}));
    EXPECT_EQ(*late.store->partition().entry(second.id), (BookmarkSyncEntry{second.id, secondOnB, second, 1, false}));

    // The next pass merges; an edit made while its write is under way stays pending.
    RemoteDirectoryBookmark during = secondOnB;
    during.path = "/two/later";
    racing.beforeWrite = [&](const EncryptedSyncRecord& record) {
        if (record.id == second.id) {
            ASSERT_TRUE(late.store->saveEdited(during, secondOnB, late.scope).ok());
        }
    };
    expectPass(run(late.passTask()), BookmarkSyncPass::reviewRequired);
    EXPECT_EQ(*late.store->partition().entry(first.id), (BookmarkSyncEntry{first.id, firstOnA, firstOnA, 2, false}));
    EXPECT_EQ(*late.store->partition().entry(second.id), (BookmarkSyncEntry{second.id, during, secondOnB, 2, false}));
    b->store = std::move(late.store);
    b->expectReloadsEqual();
    ASSERT_EQ(b->copies().size(), 1u);
    EXPECT_EQ(b->copies()[0].value->path, firstOnB.path);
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
