// Test labels: app
// What the snippet store does on its own, on real files in a temporary application-support root: the schema-1
// file it reads and leaves alone until the first change, binding as an event table, deletion, conflict copies
// and the partition a load shows. What it shares with the bookmark store: PartitionStoreTests.cpp.

#include "Services/Sync/Partitions/PartitionStoreFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace TestSupport;

namespace {

using CommandSnippetStoreTest = PartitionStoreTest<SnippetTestKind>;

// Puts the snippet store through loading, binding to accounts, editing, deleting and reviewing
// conflict copies, using the fixture shared with other partition stores. Tests place a file,
// either as raw text or as a built library state, open a store on it, and then compare the active
// partition, the signals and the file written back. Snippets live in partitions: "local" for those
// kept on this computer and one for each account scope. Which partition is shown depends on the
// bound scope, on whether that account has a partition, and on the last scope in the file, so the
// order of binding calls matters.
const std::string accountA = SnippetSyncPolicy::scope("corvane-test", "user-a");
const std::string accountB = SnippetSyncPolicy::scope("corvane-test", "user-b");

CommandSnippet snippet(const std::string& title, const std::string& command = "uptime")
{
    return SnippetTestKind::item(title, command);
}

} // namespace

TEST_F(CommandSnippetStoreTest, ASchemaOneFileIsReadAndStaysByteIdenticalUntilTheFirstChange)
{
    const std::string ids[] = {"6B0C9D6E-1F0A-4E8B-9C8D-7A6B5C4D3E2F", "1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D",
                               "00000000-0000-4000-8000-000000000001"};
    // The title and the first category carry stray spaces on purpose. They come out trimmed in
    // memory, and the file must keep them as long as nothing has been changed.
    const std::string flat = R"({"schemaVersion":1,"snippets":[)"
                             R"({"id":")" + ids[0] + R"(","title":" Tail log ","command":"tail -f /var/log/syslog","category":"Logs ","note":""},)"
                             R"({"id":")" + ids[1] + R"(","title":"Disk","command":"df -h","category":"","note":"free space"},)"
                             R"({"id":")" + ids[2] + R"(","title":"Who","command":"w","category":"","note":""}]})";
    place(flat);

    auto store = open();
    ASSERT_FALSE(store->loadError().has_value());
    ASSERT_EQ(store->snippets().size(), 3u);
    EXPECT_EQ(store->snippets()[0].title, "Tail log");
    EXPECT_EQ(store->snippets()[0].category, "Logs");
    for (const auto& entry : store->partition().entries) {
        // Schema 1 has no revision or baseline, so entries read from it start at revision 0 with
        // no baseline.
        EXPECT_EQ(entry.revision, 0u);
        EXPECT_FALSE(entry.baseline.has_value());
    }
    store->reload();
    store->bindScope(accountA);
    // Neither reloading nor binding to an account writes the file. The upgrade to the newer schema
    // waits for a real change.
    EXPECT_EQ(readFile(path()), flat);

    store->bindScope(std::nullopt);
    // The first change rewrites the whole file as schema 2, with the old flat list placed in the
    // "local" partition. The deleted snippet keeps its entry without a value, so the count stays
    // at three.
    ASSERT_TRUE(store->deleteSnippet(*UUID::parse(ids[2])).ok());
    const auto written = fileState();
    EXPECT_EQ(written.schemaVersion, 2);
    EXPECT_EQ(written.lastScope, "local");
    ASSERT_EQ(written.partitions.at("local").entries.size(), 3u);
    EXPECT_FALSE(written.partitions.at("local").entries[2].value.has_value());
}

TEST_F(CommandSnippetStoreTest, BindingAsAnEventTable)
{
    SnippetLibraryState state;
    state.partitions["local"].entries.push_back(liveEntry(snippet("Offline")));
    place(state);
    auto store = open();

    // Wraps bindScope so that it returns text like the other steps in the table. The scope is
    // captured by value because the inner function is run later, after this call has returned.
    const auto bind = [](std::optional<std::string> scope) {
        return [scope](CommandSnippetStore& s) {
            s.bindScope(scope);
            return std::string("done");
        };
    };
    const auto prepare = prepareStep<CommandSnippetStore>;
    const std::string changed = "指令或帳號已變更，請重新檢視後再操作。";
    // The steps run in order on one store, so each row starts from the state the previous one
    // left. Binding to A at first shows "local", because A has no partition yet. Preparing it with
    // sync on creates the partition and switches to it. Unbinding keeps A shown, with the offline
    // message, while binding to B, which has no partition, falls back to "local".
    const std::vector<BindingStep<CommandSnippetStore>> steps = {
        {"bind A (no partition yet)", bind(accountA), "done", "local", true, "保存在這台電腦", 0},
        {"bind A again", bind(accountA), "done", "local", false, "保存在這台電腦", 0},
        {"prepare A, sync off", prepare(accountA, false), "false", "local", false, "保存在這台電腦", 0},
        {"prepare B while bound to A", prepare(accountB, true), changed, "local", false, "保存在這台電腦", 0},
        {"prepare A", prepare(accountA, true), "true", accountA, true, "等待同步", 1},
        {"prepare A again", prepare(accountA, true), "true", accountA, false, "等待同步", 1},
        {"unbind", bind(std::nullopt), "done", accountA, true, "離線保存於這台電腦", 1},
        {"unbind again", bind(std::nullopt), "done", accountA, false, "離線保存於這台電腦", 1},
        {"bind A (enrolled)", bind(accountA), "done", accountA, true, "等待同步", 1},
        {"bind B", bind(accountB), "done", "local", true, "保存在這台電腦", 1},
    };
    runBindingSteps(*store, steps);
}

TEST_F(CommandSnippetStoreTest, UserOperationsAndTheirSignals)
{
    auto store = open();
    StoreSignalCounts counts;
    // Counting starts before the first save, so each later figure includes that save.
    counts.watch<SnippetTestKind>(*store);
    auto kept = snippet("Keep me");
    ASSERT_TRUE(store->save(kept).ok());
    EXPECT_EQ(counts.items, 1);
    EXPECT_EQ(counts.changeRevision, 1);
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    EXPECT_EQ(counts.activeScope + counts.loadError + counts.syncMessage, 0);

    // Deleting an unknown identifier still writes, and counts as a change.
    ASSERT_TRUE(store->deleteSnippet(UUID::random()).ok());
    EXPECT_EQ(store->changeRevision(), 2);
    EXPECT_EQ(counts.items, 1) << "the list did not change";

    // The editor's view of the snippet and of the partition must still hold.
    auto edited = kept;
    edited.command = "uptime -p";
    auto stale = kept;
    stale.title = "Old title";
    // The stale copy has a different title from the stored snippet, so the save is refused instead
    // of overwriting something the editor never showed.
    EXPECT_EQ(errorOf<SnippetSyncError>(store->saveEdited(edited, stale, "local")), SnippetSyncError::changed);
    // The original still matches here, but the editor was opened on another partition than the one
    // now active.
    EXPECT_EQ(errorOf<SnippetSyncError>(store->saveEdited(edited, kept, accountA)), SnippetSyncError::changed);
    // The snippet to be saved is not the one given as its original, so it cannot replace it.
    EXPECT_EQ(errorOf<SnippetSyncError>(store->saveEdited(snippet("New"), kept, "local")), SnippetSyncError::changed);
    ASSERT_TRUE(store->saveEdited(edited, kept, "local").ok());
    // Without an original the snippet is treated as new, and the check against a stored version
    // does not apply.
    ASSERT_TRUE(store->saveEdited(snippet("Fresh"), std::nullopt, "local").ok());
    EXPECT_EQ(store->snippets().size(), 2u);
    // A title made of spaces is empty once trimmed. This is a content error, of a different type
    // from the refusals above.
    EXPECT_EQ(errorOf<CommandSnippetError>(store->save(snippet("   "))), CommandSnippetError::invalidContent);

    // A tombstone stays in its place; approving one, or an unknown identifier, is refused.
    ASSERT_TRUE(store->deleteSnippet(kept.id).ok());
    EXPECT_EQ(store->snippets().size(), 1u);
    // The deleted snippet still occupies the first entry, without a value, while snippets() lists
    // live ones alone. The entry count and the list size therefore differ by one.
    ASSERT_EQ(store->partition().entries.size(), 2u);
    EXPECT_FALSE(store->partition().entries[0].value.has_value());
    EXPECT_EQ(errorOf<SnippetSyncError>(store->approveConflict(kept.id)), SnippetSyncError::changed);
    EXPECT_EQ(errorOf<SnippetSyncError>(store->approveConflict(UUID::random())), SnippetSyncError::changed);
}

TEST_F(CommandSnippetStoreTest, ConflictCopiesAreKeptOrDiscarded)
{
    auto first = snippet("First copy（衝突副本）");
    auto second = snippet("Second copy（衝突副本）");
    SnippetLibraryState state;
    state.partitions["local"].entries = {liveEntry(first), liveEntry(second)};
    // The review flag marks an entry as a conflict copy here. The suffix in the titles is just
    // text.
    for (auto& entry : state.partitions["local"].entries) entry.needsReview = true;
    place(state);
    auto store = open();
    EXPECT_EQ(store->reviewCount(), 2u);
    EXPECT_TRUE(store->needsReview(first.id));

    // Approving clears the flag and keeps the snippet as an ordinary entry.
    ASSERT_TRUE(store->approveConflict(first.id).ok());
    EXPECT_FALSE(store->needsReview(first.id));
    // This copy is still under review, so deleting it removes the entry altogether. Deleting an
    // ordinary snippet leaves an entry without a value instead.
    ASSERT_TRUE(store->deleteSnippet(second.id).ok());
    EXPECT_EQ(store->reviewCount(), 0u);
    ASSERT_EQ(store->partition().entries.size(), 1u) << "a discarded copy leaves no tombstone";
    // Approving and discarding each count as one change.
    EXPECT_EQ(store->changeRevision(), 2);
    EXPECT_EQ(fileState().partitions.at("local").entries.size(), 1u);
}

TEST_F(CommandSnippetStoreTest, ALoadRestoresTheLastScopeWhileUnbound)
{
    const auto offline = snippet("Offline");
    const auto online = snippet("Online");
    SnippetLibraryState state;
    state.lastScope = accountA;
    state.partitions["local"].entries.push_back(liveEntry(offline));
    state.partitions[accountA] = {true, {liveEntry(online)}};
    place(state);

    auto store = open();
    // No scope has been bound yet, so the last scope in the file decides what is shown.
    EXPECT_EQ(store->activeScope(), accountA);
    ASSERT_EQ(store->snippets().size(), 1u);
    EXPECT_EQ(store->snippets()[0].id, online.id);
    EXPECT_TRUE(store->hasSyncScope());
    // The one snippet in "local" is counted while the account's partition is shown, so it does not
    // go unnoticed.
    EXPECT_EQ(store->unboundCount(), 1u);

    // Bound to another account, a reload keeps the bound partition shown.
    store->bindScope(accountB);
    store->reload();
    // accountB has no partition, so binding to it shows "local". The reload stays there instead of
    // going back to accountA, which the placed file names as its last scope.
    EXPECT_EQ(store->activeScope(), "local");
}
