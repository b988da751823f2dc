// Test labels: sftp
// What the bookmark store does on its own, on real files in a temporary application-support root: binding as
// an event table, the local-folder bookmarks and their limits, the duplicate and conflict-copy rules, and the
// display order. What it shares with the snippet store: PartitionStoreTests.cpp.

#include "Services/Sync/Partitions/PartitionStoreFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace TestSupport;

namespace {

using SFTPBookmarkStoreTest = PartitionStoreTest<BookmarkTestKind>;

// Two users of one project. These scopes serve both as partition keys and as the file's last
// scope.
const std::string accountA = BookmarkSyncPolicy::scope("corvane-test", "user-a");
const std::string accountB = BookmarkSyncPolicy::scope("corvane-test", "user-b");

RemoteDirectoryBookmark remote(const std::string& title, const std::string& path, std::int64_t port = 22)
{
    return BookmarkTestKind::item(title, path, port);
}

LocalDirectoryBookmark local(const std::string& title, const std::string& path)
{
    return BookmarkTestKind::local(title, path);
}

} // namespace

TEST_F(SFTPBookmarkStoreTest, BindingAsAnEventTable)
{
    // The file starts with an offline and an account A partition, and A as its last scope. B has
    // no partition, so its rows cover an account the file does not know.
    BookmarkLibraryState state;
    state.lastScope = accountA;
    state.partitions["local"].entries.push_back(liveEntry(remote("Offline", "/offline")));
    state.partitions[accountA].entries.push_back(liveEntry(remote("Account", "/account")));
    place(state);
    auto store = open();

    const auto bind = [](std::optional<std::string> scope, bool preserveOffline) {
        return [scope, preserveOffline](SFTPBookmarkStore& s) {
            // bindScope reports nothing, so the step returns a fixed word to fill the same result
            // column as the prepare steps, which give "true", "false" or an error text.
            s.bindScope(scope, preserveOffline);
            return std::string("done");
        };
    };
    const auto prepare = prepareStep<SFTPBookmarkStore>;
    const std::string changed = "遠端書籤或帳號已變更，請重新檢視後再操作。";
    // The rows run in order on one store, and each expects the state left by those before it. The
    // flag marks a change of binding, not just of partition: binding A is flagged although A's
    // partition was already on show offline. The last number stays 0 until B is prepared with sync
    // on, and preparing B again leaves it at 1.
    const std::vector<BindingStep<SFTPBookmarkStore>> steps = {
        {"no account, offline partition", bind(std::nullopt, false), "done", "local", false, "保存在這台電腦", 0},
        {"no account, preserving: the file's last scope", bind(std::nullopt, true), "done", accountA, true, "離線保存於這台電腦", 0},
        {"the same again", bind(std::nullopt, true), "done", accountA, false, "離線保存於這台電腦", 0},
        {"bind A", bind(accountA, false), "done", accountA, true, "等待同步", 0},
        {"bind A again", bind(accountA, false), "done", accountA, false, "等待同步", 0},
        {"no account, preserving: the last account", bind(std::nullopt, true), "done", accountA, true, "離線保存於這台電腦", 0},
        {"no account, not preserving", bind(std::nullopt, false), "done", "local", true, "離線保存於這台電腦", 0},
        {"bind B (no partition yet)", bind(accountB, false), "done", accountB, true, "等待同步", 0},
        {"prepare A while bound to B", prepare(accountA, true), changed, accountB, false, "等待同步", 0},
        {"prepare B, sync off", prepare(accountB, false), "false", accountB, false, "等待同步", 0},
        {"prepare B", prepare(accountB, true), "true", accountB, false, "等待同步", 1},
        {"prepare B again", prepare(accountB, true), "true", accountB, false, "等待同步", 1},
    };
    runBindingSteps(*store, steps);
    // Preparing B with sync on brought the offline bookmark into view under B. A's bookmark does
    // not appear there.
    EXPECT_EQ(titlesOf(store->bookmarks()), std::vector<std::string>{"Offline"});
    EXPECT_TRUE(store->hasSyncScope());
    // The file began with A as its last scope, so this shows that the change of account reached
    // the disk.
    EXPECT_EQ(fileState().lastScope, accountB);
}

TEST_F(SFTPBookmarkStoreTest, LocalFolderLimitsAsATable)
{
    struct Case {
        const char* name;
        std::size_t localCount;
        std::optional<SFTPBookmarkStoreError> expected;
    };
    // The bound is 500 including the new bookmark: 499 + 1 is accepted and 500 + 1 is refused.
    const std::vector<Case> cases = {
        {"a 500th local-folder bookmark", 499, std::nullopt},
        {"a 501st local-folder bookmark", 500, BookmarkError::limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file of the case before.
        std::filesystem::remove_all(folder());
        BookmarkLibraryState state;
        // Every path is different, because a file with two local folders of one path is refused as
        // unreadable and the limit would not be reached.
        for (std::size_t index = 0; index < c.localCount; ++index)
            state.local.push_back(local("L" + std::to_string(index), "/l/" + std::to_string(index)));
        place(state);
        const std::string before = readFile(path());
        auto store = open();
        // A file holding exactly 500 must still load, so that the refusal below comes from the
        // save and not from the loading.
        ASSERT_FALSE(store->loadError().has_value());

        const auto result = store->saveLocal(local("New", "/new"), std::nullopt);
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            continue;
        }
        ASSERT_FALSE(result.ok());
        // The index compares which kind of error the variant holds, and the description then
        // compares its text.
        EXPECT_EQ(result.error().value().index(), c.expected->value().index());
        EXPECT_EQ(result.error().description(), c.expected->description());
        // A refused save must leave the file as it was, byte for byte.
        EXPECT_EQ(readFile(path()), before);
    }
}

TEST_F(SFTPBookmarkStoreTest, OneBookmarkPerFolderWhateverTheTitle)
{
    const auto web = remote("Web", "/var/www");
    const auto copy = remote("Web (copy)", "/var/www");
    BookmarkLibraryState state;
    // The only entry is a conflict copy of the folder that web is about to name.
    state.partitions["local"].entries = {liveEntry(copy, true)};
    place(state);
    auto store = open();

    ASSERT_TRUE(store->saveEdited(web, std::nullopt, "local").ok()) << "a copy under review is not a duplicate";
    EXPECT_EQ(errorOf<BookmarkError>(store->saveEdited(remote("Other title", "/var/www"), std::nullopt, "local")),
              BookmarkError::duplicate);
    // The port is part of what identifies a folder, so 2222 beside 22 makes a second bookmark.
    EXPECT_TRUE(store->saveEdited(remote("Other port", "/var/www", 2222), std::nullopt, "local").ok());
    // Paths are compared as written: the trailing slash makes this a different folder from
    // "/var/www".
    EXPECT_TRUE(store->saveEdited(remote("Other path", "/var/www/"), std::nullopt, "local").ok());
    auto renamed = web;
    renamed.title = "Web root";
    ASSERT_TRUE(store->saveEdited(renamed, web, "local").ok()) << "a bookmark never collides with itself";
    // The store now holds "Web root", so web no longer matches as the original and the repeated
    // edit is refused.
    EXPECT_EQ(errorOf<BookmarkSyncError>(store->saveEdited(renamed, web, "local")), BookmarkSyncError::changed)
        << "the editor's original is gone";
    EXPECT_EQ(errorOf<BookmarkError>(store->saveEdited(remote("Bad", "relative"), std::nullopt, "local")),
              BookmarkError::invalid);

    const auto home = local("Home", "/home/me");
    ASSERT_TRUE(store->saveLocal(home, std::nullopt).ok());
    EXPECT_EQ(errorOf<BookmarkError>(store->saveLocal(local("Again", "/home/me"), std::nullopt)), BookmarkError::duplicate);
    auto stale = home;
    stale.title = "Elsewhere";
    // The original is compared by content and not just by identifier: stale has the identifier of
    // home, but its title was never saved.
    EXPECT_EQ(errorOf<BookmarkError>(store->saveLocal(stale, stale)), BookmarkError::changed);
    EXPECT_EQ(errorOf<BookmarkError>(store->deleteLocal(stale)), BookmarkError::changed);
    ASSERT_TRUE(store->deleteLocal(home).ok());
    // Four saves count: web, the other port, the other path and the rename. Refused calls add
    // nothing.
    EXPECT_EQ(store->changeRevision(), 4) << "local-folder bookmarks never count as changes to sync";
}

TEST_F(SFTPBookmarkStoreTest, DeletionLeavesATombstoneAndApprovalSettlesTheFolder)
{
    const auto web = remote("Web", "/var/www");
    const auto webCopy = remote("Website", "/var/www");
    const auto webCopy2 = remote("Site", "/var/www");
    const auto dataCopy = remote("Data", "/data");
    const auto logs = remote("Logs", "/var/log");
    BookmarkLibraryState state;
    // With a baseline and revision 4 this stands for a bookmark that has already been synced, so
    // the test can see whether settling a copy disturbs that state.
    auto synced = liveEntry(web);
    synced.baseline = web;
    synced.revision = 4;
    state.partitions["local"].entries = {synced, liveEntry(webCopy, true), liveEntry(webCopy2, true),
                                         liveEntry(dataCopy, true), liveEntry(logs)};
    place(state);
    auto store = open();
    // The two copies of "/var/www" and the one of "/data".
    EXPECT_EQ(store->reviewCount(), 3u);

    // A copy of a folder that has a bookmark: that bookmark takes its title and keeps its identity.
    EXPECT_EQ(errorOf<BookmarkError>(store->resolve(webCopy, accountA)), BookmarkError::changed);
    EXPECT_EQ(errorOf<BookmarkError>(store->resolve(web, "local")), BookmarkError::changed) << "not a copy";
    ASSERT_TRUE(store->resolve(webCopy, "local").ok());
    const auto* settled = store->partition().entry(web.id);
    ASSERT_NE(settled, nullptr);
    EXPECT_EQ(settled->value->title, "Website");
    // Taking over the copy's title is a local edit, so the entry keeps revision 4 for the next
    // sync.
    EXPECT_EQ(settled->revision, 4u);
    EXPECT_EQ(store->partition().entry(webCopy.id), nullptr);
    EXPECT_EQ(store->partition().entry(webCopy2.id), nullptr) << "every copy of the folder goes";

    // A copy of a folder without a bookmark becomes a new one under a fresh identifier.
    ASSERT_TRUE(store->resolve(dataCopy, "local").ok());
    // Three copies went in two calls: the first resolve removed both of "/var/www", the second the
    // one of "/data".
    EXPECT_EQ(store->reviewCount(), 0u);
    EXPECT_EQ(store->partition().entry(dataCopy.id), nullptr);
    // The new bookmark is appended, so it is the last entry of the partition.
    const auto& last = store->partition().entries.back();
    EXPECT_EQ(last.value->path, "/data");
    // It starts at 0 like something never uploaded, since the copy's own identifier was given up.
    EXPECT_EQ(last.revision, 0u);
    EXPECT_FALSE(last.needsReview);

    // Deleting a bookmark leaves a deletion for sync, also when it never reached the cloud.
    ASSERT_TRUE(store->deleteRemote(logs, "local").ok());
    const auto* deleted = store->partition().entry(logs.id);
    ASSERT_NE(deleted, nullptr);
    // The entry stays with an empty value, so a later pass has something to upload as a deletion.
    EXPECT_FALSE(deleted->value.has_value());
    EXPECT_EQ(errorOf<BookmarkError>(store->deleteRemote(logs, "local")), BookmarkError::changed);
    // Two resolves and one deletion count. The three refused calls do not.
    EXPECT_EQ(store->changeRevision(), 3);
    // The deleted "Logs" is no longer listed although its entry remains in the partition.
    EXPECT_EQ(titlesOf(store->bookmarks()), (std::vector<std::string>{"Data", "Website"}));
}

TEST_F(SFTPBookmarkStoreTest, ListsAreSortedLikeTheFileManagerAndStable)
{
    const auto sameFirst = remote("Same", "/same/1");
    const auto sameSecond = remote("Same", "/same/2");
    BookmarkLibraryState state;
    // The entries are out of order on purpose, with the two equal titles apart, so the expected
    // lists can only come from sorting.
    state.partitions["local"].entries = {liveEntry(remote("host10", "/h10")), liveEntry(sameFirst),
                                         liveEntry(remote("Host9", "/h9")), liveEntry(remote("alpha", "/a")),
                                         liveEntry(sameSecond), liveEntry(remote("Beta", "/b"))};
    state.local = {local("logs 2", "/logs2"), local("Logs 10", "/logs10"), local("archive", "/archive")};
    place(state);
    auto store = open();
    // Case is ignored, which puts "alpha" before "Beta", and digits compare as numbers, which puts
    // 9 before 10. Plain text order would place "host10" ahead of "host9".
    EXPECT_EQ(titlesOf(store->bookmarks()), (std::vector<std::string>{"alpha", "Beta", "Host9", "host10", "Same", "Same"}));
    // Equal titles keep the order of their entries, so the list does not jump between refreshes.
    EXPECT_EQ(store->bookmarks()[4].id, sameFirst.id);
    EXPECT_EQ(store->bookmarks()[5].id, sameSecond.id);
    ASSERT_EQ(store->localBookmarks().size(), 3u);
    EXPECT_EQ(store->localBookmarks()[0].title, "archive");
    // The number decides here, 2 before 10, whereas a comparison by character codes would put the
    // capital L first.
    EXPECT_EQ(store->localBookmarks()[1].title, "logs 2");
    EXPECT_EQ(store->localBookmarks()[2].title, "Logs 10");
}
