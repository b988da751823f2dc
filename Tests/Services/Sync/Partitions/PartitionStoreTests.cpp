// Test labels: app sftp
// The snippet store and the bookmark store, one partition store over their kinds, on real files in a temporary
// application-support root: what they create and with which modes, the files they refuse and keep byte for
// byte, write failures (a real one and an injected one), generations, the association of offline items with an
// account, and the limits as tables. What each store does on its own stands in its own tests.

#include "Services/Sync/Partitions/PartitionStoreFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace TestSupport;

namespace {

// Runs the same tests over each store kind, with K supplying the items, the bindings and the
// expected errors. Most tests place a state file, open the store on it, act, and then compare the
// result, the published values and the bytes of the file. Offline items live in the partition
// "local", and binding an account switches to that account's partition. prepareUnifiedSync then
// moves the offline items over and enrols the account, after which validateScope and acknowledge
// accept the current generation. An operation that is refused or fails must leave the file as it
// was, and several tests check that it announces nothing.
const std::string accountA = AccountPartitionKey::of("corvane-test", "user-a");
const std::string accountB = AccountPartitionKey::of("corvane-test", "user-b");

// Named calls that all return the store's own error. They are kept as functions so that a test can
// first make the writer fail and then run them in one loop.
template <typename K>
using Operations = std::vector<std::pair<const char*, std::function<Result<void, typename K::StoreError>()>>>;

} // namespace

// Each TYPED_TEST runs once for every kind in PartitionKinds. The fixture is a base class that
// depends on the kind, so its members are reached through `this->`.
TYPED_TEST_SUITE(PartitionStoreTest, PartitionKinds, PartitionKindNames);

TYPED_TEST(PartitionStoreTest, StartsEmptyAndTheFirstSaveCreatesAPrivateFolderAndFile)
{
    using K = TypeParam;
    auto store = this->open();
    // Compares with a default-made value of whatever type published() returns, so one line serves
    // kinds that publish different things.
    EXPECT_EQ(K::published(*store), decltype(K::published(*store)){});
    EXPECT_FALSE(store->loadError().has_value());
    EXPECT_EQ(store->activeScope(), "local");
    EXPECT_EQ(store->syncMessage(), "保存在這台電腦");
    EXPECT_FALSE(std::filesystem::exists(this->folder())) << "nothing is written before the first change";

    // The spaces and the line break around the title are input to be trimmed; the title read back
    // below has neither.
    ASSERT_TRUE(store->saveEdited(K::item("  Disk usage\n", "/srv/disk"), std::nullopt, "local").ok());
    EXPECT_EQ(modeOf(this->folder()), 0700);
    EXPECT_EQ(modeOf(this->path()), 0600);
    // The folder holds the one file, so no temporary file is left behind by the write.
    EXPECT_EQ(namesIn(this->folder()), std::vector<std::string>{K::file});
    ASSERT_EQ(K::items(*store).size(), 1u);
    EXPECT_EQ(K::items(*store)[0].title, "Disk usage");
    EXPECT_EQ(store->changeRevision(), 1);

    const auto written = this->fileState();
    EXPECT_EQ(written.schemaVersion, K::State::currentSchemaVersion);
    EXPECT_EQ(written.lastScope, "local");
    EXPECT_EQ(written.partitions.at("local").entries.size(), 1u);
    // JSON escapes a line break inside a string, so a raw one in the file could only come from
    // indented output.
    EXPECT_EQ(readFile(this->path()).find('\n'), std::string::npos) << "written compact";

    // A folder someone opened up is closed again on the next write.
    ::chmod(this->folder().c_str(), 0755);
    ASSERT_TRUE(store->saveEdited(K::item("Load", "/srv/load"), std::nullopt, "local").ok());
    EXPECT_EQ(modeOf(this->folder()), 0700);
}

TYPED_TEST(PartitionStoreTest, RefusedFilesStayByteIdenticalAndEveryWriteFailsUnreadable)
{
    using K = TypeParam;
    using State = typename K::State;
    const std::string unreadable = K::unreadableText;
    const std::string newer = K::newerText;
    // A document the store would accept. Cases built on it are refused for what stands at the path
    // or for its size, not for its content.
    const auto valid = [] {
        State state;
        state.partitions["local"].entries.push_back(liveEntry(K::item("Kept")));
        return textOf(state);
    }();
    // Writes `count` partitions, "local" included, and one more if `key` is given. The generated
    // names are 64 hex digits that differ in the first and last: index 1 starts with 0 and ends
    // with 1, index 17 starts with 1 and ends with 1. A count of 1 skips the loop, so the extra
    // key is then the only thing that can be refused.
    const auto withPartitions = [](std::size_t count, const std::string& key) {
        std::string text = R"({"local":{"enrolled":false,"entries":[]})";
        for (std::size_t index = 1; index < count; ++index) {
            std::string name = std::string(63, 'b') + "0123456789abcdef"[index % 16];
            name[0] = "0123456789abcdef"[index / 16];
            text += R"(,")" + name + R"(":{"enrolled":false,"entries":[]})";
        }
        if (!key.empty()) text += R"(,")" + key + R"(":{"enrolled":true,"entries":[]})";
        return K::document(text + "}");
    };
    // The revision is passed as text, so it goes into the document exactly as written, whether or
    // not the store's own type could hold it.
    const auto entryWithRevision = [](const std::string& revision) {
        return K::document(R"({"local":{"enrolled":false,"entries":[{"id":"00000000-0000-4000-8000-000000000001","revision":)" +
                           revision + R"(,"needsReview":false}]}})");
    };
    // Each tombstone has its own random identifier, so the number of entries is the fault here and
    // not a duplicate.
    const std::string sixThousandOne = [] {
        State state;
        for (int index = 0; index < 6001; ++index)
            state.partitions["local"].entries.push_back(tombstoneEntry<typename K::Value>());
        return textOf(state);
    }();
    // Both numbers derive from the constant, so these cases stay right when the schema is raised.
    const std::string nextSchema = std::to_string(State::currentSchemaVersion + 1);
    const std::string currentSchema = std::to_string(State::currentSchemaVersion);

    // What stands at the store's path when it opens: a plain file, a link, a FIFO, or a file in
    // place of the whole folder.
    enum class Kind { file, linkToValidFile, fifo, folderIsAFile };
    struct Case {
        std::string name;
        Kind kind;
        std::string text;
        std::string error;
    };
    // The size case pads a valid document with spaces to 16,777,217 bytes, one more than 16 MiB,
    // and JSON allows trailing spaces, so only the length is wrong. Schema 0 gets the same text as
    // a schema that is too new, while one that is missing, a fraction or a string is unreadable.
    // The revision 9223372036854775807 is 2^63 - 1, one above the highest accepted.
    std::vector<Case> cases = {
        {"a symbolic link to a valid file", Kind::linkToValidFile, valid, unreadable},
        {"a FIFO", Kind::fifo, {}, unreadable},
        {"a file where the folder belongs", Kind::folderIsAFile, valid, unreadable},
        {"16777217 bytes", Kind::file, valid + std::string(16777217 - valid.size(), ' '), unreadable},
        {"schema 0", Kind::file, R"({"schemaVersion":0,"partitions":{}})", newer},
        {"schema " + nextSchema, Kind::file, R"({"schemaVersion":)" + nextSchema + "}", newer},
        {"schema as text", Kind::file, R"({"schemaVersion":")" + currentSchema + R"(","partitions":{}})", unreadable},
        {"schema as a fraction", Kind::file, R"({"schemaVersion":)" + currentSchema + R"(.5,"partitions":{}})", unreadable},
        {"no schema", Kind::file, R"({"partitions":{}})", unreadable},
        {"not JSON", Kind::file, "snippets", unreadable},
        {"an empty file", Kind::file, "", unreadable},
        {"33 partitions", Kind::file, withPartitions(33, {}), unreadable},
        {"a 63-hex key", Kind::file, withPartitions(1, std::string(63, 'c')), unreadable},
        {"LOCAL", Kind::file, withPartitions(1, "LOCAL"), unreadable},
        {"lastScope without its partition", Kind::file,
         K::document(R"({"local":{"enrolled":false,"entries":[]}})", accountA), unreadable},
        {"a negative revision", Kind::file, entryWithRevision("-1"), unreadable},
        {"a revision beyond 2^63 - 2", Kind::file, entryWithRevision("9223372036854775807"), unreadable},
        {"6001 entries", Kind::file, sixThousandOne, unreadable},
    };
    for (const auto& [name, text] : K::ownRefusedFiles()) cases.push_back({name, Kind::file, text, unreadable});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a link, a FIFO or a file where the folder belongs, so
        // everything is removed and the folder made again.
        std::filesystem::remove_all(this->folder());
        std::filesystem::create_directories(this->folder());
        const std::string linkTarget = this->root.file("elsewhere.json");
        switch (c.kind) {
        case Kind::file: this->place(c.text); break;
        case Kind::linkToValidFile:
            // The target lies outside the folder, so the folder's listing shows only the link, and
            // the target can be checked for changes on its own.
            std::ofstream(linkTarget, std::ios::binary | std::ios::trunc) << c.text;
            std::filesystem::create_symlink(linkTarget, this->path());
            break;
        case Kind::fifo: ASSERT_EQ(::mkfifo(this->path().c_str(), 0600), 0); break;
        case Kind::folderIsAFile:
            // This works because the folder was made just above and is still empty.
            std::filesystem::remove(this->folder());
            std::ofstream(this->folder(), std::ios::binary) << c.text;
            break;
        }

        auto store = this->open(); // returns: a FIFO is never opened for a blocking read
        EXPECT_EQ(store->loadError(), c.error);
        EXPECT_EQ(K::published(*store), decltype(K::published(*store)){});
        // A refused file blocks later writes too. Saving over it would replace content the store
        // could not read.
        const auto saved = store->saveEdited(K::item("New", "/new"), std::nullopt, "local");
        EXPECT_EQ(errorOf<typename K::ItemError>(saved), K::ItemError::unreadable);
        // The changes a kind keeps beside its partitions share the same file, so they have to be
        // refused in the same way.
        for (const auto& [change, operation] : K::besideChanges(*store)) {
            SCOPED_TRACE(change);
            EXPECT_EQ(errorOf<typename K::ItemError>(operation()), K::ItemError::unreadable);
        }
        K::bind(*store, accountA);
        // The generation passed is the current one, so this refusal comes from the unreadable file
        // and not from a stale generation.
        EXPECT_EQ(errorOf<typename K::SyncError>(store->validateScope(accountA, store->generation())),
                  K::SyncError::changed);

        switch (c.kind) {
        // Written as EXPECT_TRUE on a comparison, so a mismatch in the 16 MiB case does not print
        // both texts.
        case Kind::file: EXPECT_TRUE(readFile(this->path()) == c.text); break;
        // Both ends are checked: a save that replaced the link would fail the first line, and one
        // that wrote through it would fail the second.
        case Kind::linkToValidFile:
            EXPECT_TRUE(std::filesystem::is_symlink(this->path()));
            EXPECT_EQ(readFile(linkTarget), c.text);
            break;
        case Kind::fifo: EXPECT_TRUE(std::filesystem::is_fifo(this->path())); break;
        // Goes straight to the next case, because there is no folder here and listing a plain file
        // would throw.
        case Kind::folderIsAFile: EXPECT_EQ(readFile(this->folder()), c.text); continue;
        }
        EXPECT_EQ(namesIn(this->folder()), std::vector<std::string>{K::file});
    }
}

TYPED_TEST(PartitionStoreTest, AFileOfExactly16MiBLoadsAndALinkToNothingIsNoFile)
{
    using K = TypeParam;
    typename K::State state;
    state.partitions["local"].entries.push_back(liveEntry(K::item("Padded")));
    const std::string text = textOf(state);
    // Pads to exactly 16,777,216 bytes, the largest size accepted; the refusal test above uses one
    // byte more.
    this->place(text + std::string(16777216 - text.size(), '\n'));
    {
        auto store = this->open();
        EXPECT_FALSE(store->loadError().has_value());
        ASSERT_EQ(K::items(*store).size(), 1u);
        EXPECT_EQ(K::items(*store)[0].title, "Padded");
    }

    std::filesystem::remove(this->path());
    // A link whose target does not exist counts as no file, so the store starts empty without an
    // error. A link to a valid file is refused in the test above.
    std::filesystem::create_symlink(this->root.file("missing.json"), this->path());
    auto store = this->open();
    EXPECT_FALSE(store->loadError().has_value());
    EXPECT_TRUE(K::items(*store).empty());
}

TYPED_TEST(PartitionStoreTest, ARealWriteFailureLeavesTheOldFileAndNothingElse)
{
    using K = TypeParam;
    auto store = this->open();
    ASSERT_TRUE(store->saveEdited(K::item("Before", "/before"), std::nullopt, "local").ok());
    const std::string before = readFile(this->path());

    // The immutable attribute stops files being created or renamed in the folder even for root,
    // which permission bits would not. Setting it takes privileges and a file system that supports
    // it, so the test is skipped where it fails.
    if (runCommand({"chattr", "+i", this->folder()}).status != 0)
        GTEST_SKIP() << "this file system refuses the immutable attribute";
    // The destructor clears the attribute on every way out, including an ASSERT that returns
    // early. Otherwise the temporary root could not be deleted.
    struct Unlock {
        std::string folder;
        ~Unlock() { runCommand({"chattr", "-i", folder}); }
    } unlock{this->folder()};

    // Watching starts after the successful save, so the signals of that save are not counted.
    StoreSignalCounts counts;
    counts.watch<K>(*store);
    const auto failed = store->saveEdited(K::item("After", "/after"), std::nullopt, "local");
    ASSERT_FALSE(failed.ok());
    // Only the error's type is checked, since the error number is up to the system.
    EXPECT_NE(failed.error().template as<FileError>(), nullptr) << failed.error().description();
    EXPECT_EQ(readFile(this->path()), before);
    EXPECT_EQ(namesIn(this->folder()), std::vector<std::string>{K::file});
    ASSERT_EQ(K::items(*store).size(), 1u);
    // Still the 1 from the first save; the failed one must not count as a change.
    EXPECT_EQ(store->changeRevision(), 1);
    EXPECT_EQ(counts.total(), 0);
}

TYPED_TEST(PartitionStoreTest, AFailingWriterLeavesTheStoreAndItsSignalsUnchanged)
{
    using K = TypeParam;
    bool failing = false;
    // The writer reads `failing` by reference, so the set-up below is really written and the
    // failure can be switched on later for the same store.
    auto store = this->open([&](ByteView bytes, const std::string& target) -> Result<void, FileError> {
        if (failing) return fail(FileError::fromErrno("寫入", target, EIO));
        return K::Store::writePrivateFile(bytes, target);
    });
    const auto offline = K::item("Offline", "/offline");
    ASSERT_TRUE(store->saveEdited(offline, std::nullopt, "local").ok());
    ASSERT_TRUE(store->saveEdited(K::item("Copy", "/copy"), std::nullopt, "local").ok());
    K::seedBeside(*store);
    K::bind(*store, accountA);
    // Moves both offline items into the account, so `offline` is an existing entry there that the
    // operations below can edit, delete and acknowledge.
    ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
    // The snapshots are taken after all the set-up, so any difference found later comes from the
    // failing operations.
    const std::string before = readFile(this->path());
    const UUID generation = store->generation();
    const auto published = K::published(*store);
    const auto revision = store->changeRevision();
    const auto message = store->syncMessage();

    failing = true;
    StoreSignalCounts counts;
    counts.watch<K>(*store);
    // Each of these would be valid with a working writer: the item exists, the scope is bound and
    // the generation is current. The injected EIO is therefore the only reason to fail.
    Operations<K> operations = {
        {"save", [&] { return store->saveEdited(K::item("New", "/new"), std::nullopt, accountA); }},
        {"saveEdited", [&] { return store->saveEdited(K::edited(offline, "/offline/edited"), offline, accountA); }},
        {"delete", [&] { return K::remove(*store, offline, accountA); }},
        {"acknowledge", [&] { return store->acknowledge({offline.id, offline, 1}, accountA, generation); }},
    };
    for (auto& change : K::besideChanges(*store)) operations.push_back(std::move(change));
    // All operations run on one store in turn. A failure that left half a change behind, such as
    // the edited value, would show in the checks after the loop.
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto result = operation();
        ASSERT_FALSE(result.ok());
        ASSERT_NE(result.error().template as<FileError>(), nullptr);
        EXPECT_EQ(result.error().template as<FileError>()->code, EIO);
    }
    EXPECT_EQ(readFile(this->path()), before);
    EXPECT_EQ(K::published(*store), published);
    EXPECT_EQ(store->changeRevision(), revision);
    EXPECT_EQ(store->syncMessage(), message);
    EXPECT_EQ(store->activeScope(), accountA);
    EXPECT_EQ(store->generation(), generation);
    // The failed acknowledgement carried revision 1, so a 0 here shows it was not applied in
    // memory either.
    EXPECT_EQ(store->partition().entry(offline.id)->revision, 0u);
    EXPECT_EQ(counts.total(), 0);
}

TYPED_TEST(PartitionStoreTest, AGenerationFromBeforeARebindOrReloadFailsValidateScopeAndAcknowledge)
{
    using K = TypeParam;
    using Store = typename K::Store;
    const auto kept = K::item("Kept", "/kept");
    // `stale` says whether the step in between must invalidate a generation taken before it.
    struct Case {
        const char* between;
        std::function<void(Store&)> act;
        bool stale;
    };
    // Both rebinding cases end on account A again, so comparing scopes alone would notice nothing;
    // only the new generation shows that the binding changed. A local edit keeps the generation,
    // so it does not invalidate a sync that is under way.
    std::vector<Case> cases = {
        {"nothing", [](Store&) {}, false},
        {"a local edit",
         [](Store& s) { ASSERT_TRUE(s.saveEdited(K::item("Another", "/another"), std::nullopt, s.activeScope()).ok()); },
         false},
        {"a rebind to B and back", [](Store& s) { K::bind(s, accountB); K::bind(s, accountA); }, true},
        {"an unbind and rebind", [](Store& s) { K::bind(s, std::nullopt); K::bind(s, accountA); }, true},
    };
    for (const auto& [between, act, stale] : K::ownGenerationChanges()) cases.push_back({between, act, stale});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        // Each case gets a new file and store, since an acknowledgement that succeeds changes
        // both.
        std::filesystem::remove_all(this->folder());
        typename K::State state;
        state.partitions["local"].entries.push_back(liveEntry(kept));
        this->place(state);
        auto store = this->open();
        K::bind(*store, accountA);
        ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
        // Taken after enrolment, and confirmed as valid on the next line, so a later refusal is
        // due to the step in between.
        const UUID generation = store->generation();
        ASSERT_TRUE(store->validateScope(accountA, generation).ok());

        c.act(*store);
        // Read after the step, because a local edit writes the file itself.
        const std::string before = readFile(this->path());
        const auto revision = store->changeRevision();
        const auto validated = store->validateScope(accountA, generation);
        const auto acknowledged = store->acknowledge({kept.id, kept, 1}, accountA, generation);
        if (c.stale) {
            EXPECT_EQ(errorOf<typename K::SyncError>(validated), K::SyncError::changed);
            EXPECT_EQ(errorOf<typename K::SyncError>(acknowledged), K::SyncError::changed);
            EXPECT_EQ(readFile(this->path()), before);
            // A refused acknowledgement leaves the entry at revision 0, as if the cloud had
            // confirmed nothing.
            EXPECT_EQ(store->partition().entry(kept.id)->revision, 0u);
        } else {
            EXPECT_TRUE(validated.ok());
            ASSERT_TRUE(acknowledged.ok());
            const auto* entry = store->partition().entry(kept.id);
            EXPECT_EQ(entry->revision, 1u);
            // An acknowledgement makes the confirmed value the baseline that later edits are
            // compared with, and takes over the revision given.
            EXPECT_EQ(entry->baseline, kept);
            const auto written = this->fileState();
            const auto* stored = written.partitions.at(accountA).entry(kept.id);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->revision, 1u);
            EXPECT_EQ(stored->baseline, kept);
            EXPECT_EQ(stored->value, kept);
        }
        EXPECT_EQ(store->changeRevision(), revision) << "sync's own writes never count as local changes";
        // An identifier the partition does not hold is refused even with the current generation,
        // so an acknowledgement cannot create an entry.
        EXPECT_EQ(errorOf<typename K::SyncError>(
                      store->acknowledge({UUID::random(), std::nullopt, 1}, accountA, store->generation())),
                  K::SyncError::changed);
    }
}

TYPED_TEST(PartitionStoreTest, AssociationMovesLiveOfflineEntriesDropsTombstonesAndEnrolsOnce)
{
    using K = TypeParam;
    const auto existing = K::item("Account's own", "/account");
    const auto first = K::item("First offline", "/first");
    const auto second = K::item("Second offline", "/second");
    typename K::State state;
    // A waiting copy travels with its flag.
    state.partitions["local"].entries = {liveEntry(first), tombstoneEntry<typename K::Value>(), liveEntry(second, true)};
    state.partitions[accountA].entries.push_back(liveEntry(existing));
    this->place(state);

    auto store = this->open();
    K::bind(*store, accountA);
    EXPECT_EQ(store->activeScope(), accountA);
    // Binding alone shows only the account's own item; the offline ones stay in "local" until the
    // account is prepared.
    EXPECT_EQ(titlesOf(K::items(*store)), std::vector<std::string>{"Account's own"});
    // Two, not three: the tombstone is not counted as waiting.
    EXPECT_EQ(store->unboundCount(), 2u);
    EXPECT_EQ(errorOf<typename K::SyncError>(store->validateScope(accountA, store->generation())),
              K::SyncError::changed)
        << "a partition that has not joined sync is never merged";

    StoreSignalCounts counts;
    counts.watch<K>(*store);
    const auto prepared = store->prepareUnifiedSync(accountA, true);
    ASSERT_TRUE(prepared.ok());
    EXPECT_TRUE(prepared.value());
    // The move of two items is one change, with one signal and one step of the revision.
    EXPECT_EQ(counts.changeRevision, 1);
    EXPECT_EQ(store->changeRevision(), 1);
    EXPECT_EQ(store->syncMessage(), "等待同步");
    EXPECT_EQ(store->unboundCount(), 0u);
    EXPECT_EQ(store->reviewCount(), 1u);
    EXPECT_TRUE(store->validateScope(accountA, store->generation()).ok());
    // The account's items keep their place, and the offline ones follow in the order they had.
    EXPECT_EQ(titlesOf(K::items(*store)), (std::vector<std::string>{"Account's own", "First offline", "Second offline"}));

    const auto written = this->fileState();
    EXPECT_EQ(written.lastScope, accountA);
    // Equal to a default-made partition, so the tombstone is gone from here as well as the two
    // items that moved.
    EXPECT_EQ(written.partitions.at("local"), typename K::Partition{});
    const auto& account = written.partitions.at(accountA);
    EXPECT_TRUE(account.enrolled);
    // One entry of the account plus two live offline ones; the tombstone was not carried over.
    ASSERT_EQ(account.entries.size(), 3u);
    EXPECT_EQ(account.entries[0].id, existing.id);
    EXPECT_EQ(account.entries[1], liveEntry(first));
    EXPECT_EQ(account.entries[2], liveEntry(second, true));
}

TYPED_TEST(PartitionStoreTest, AnAssociationConflictChangesNothing)
{
    using K = TypeParam;
    const auto shared = K::item("Both sides", "/both");
    typename K::State state;
    // The item Offline clashes with nothing and could be moved, but the association is all or
    // nothing, so it has to stay where it is.
    state.partitions["local"].entries = {liveEntry(K::item("Offline", "/offline")), liveEntry(shared)};
    // The value is the same on both sides. A shared identifier is a conflict even when there is no
    // difference to resolve.
    state.partitions[accountA].entries.push_back(liveEntry(shared));
    this->place(state);
    const std::string before = readFile(this->path());

    auto store = this->open();
    K::bind(*store, accountA);
    const UUID generation = store->generation();
    StoreSignalCounts counts;
    counts.watch<K>(*store);
    const auto prepared = store->prepareUnifiedSync(accountA, true);
    ASSERT_FALSE(prepared.ok());
    ASSERT_NE(prepared.error().template as<typename K::SyncError>(), nullptr);
    EXPECT_EQ(*prepared.error().template as<typename K::SyncError>(), K::SyncError::conflict);
    EXPECT_EQ(readFile(this->path()), before);
    // Both offline items are still waiting, and the account has not been enrolled.
    EXPECT_EQ(store->unboundCount(), 2u);
    EXPECT_FALSE(store->hasSyncScope());
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(counts.total(), 0);
}

TYPED_TEST(PartitionStoreTest, LimitsAsATable)
{
    using K = TypeParam;
    // A new item, an edit of an existing one, or a new value saved under the identifier of a
    // deleted one.
    enum class Operation { addNew, editExisting, reviveTombstone };
    struct Case {
        const char* name;
        std::size_t live;
        std::size_t tombstones;
        Operation operation;
        // Empty when the save must succeed.
        std::optional<typename K::StoreError> expected;
    };
    // Two limits apply: 500 live items and 6000 entries with tombstones included. With 499 live
    // and 5500 tombstones a new item is entry 6000 and is accepted. With 5501 it would be entry
    // 6001 and is refused, though only the 500th live item. Going past 500 by adding gives the
    // item error limit, but bringing back a tombstone gives the sync error capacity.
    const std::vector<Case> cases = {
        {"a 500th live item", 499, 0, Operation::addNew, std::nullopt},
        {"a 501st live item", 500, 0, Operation::addNew, K::ItemError::limit},
        {"an edit among 500", 500, 0, Operation::editExisting, std::nullopt},
        {"deletions do not count", 499, 3, Operation::addNew, std::nullopt},
        {"a tombstone brought back as the 500th", 499, 1, Operation::reviveTombstone, std::nullopt},
        {"a tombstone brought back as the 501st", 500, 1, Operation::reviveTombstone, K::SyncError::capacity},
        {"a 6000th entry", 499, 5500, Operation::addNew, std::nullopt},
        {"a 6001st entry", 499, 5501, Operation::addNew, K::SyncError::capacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(this->folder());
        typename K::State state;
        auto& entries = state.partitions["local"].entries;
        for (std::size_t index = 0; index < c.live; ++index)
            entries.push_back(liveEntry(K::item("R" + std::to_string(index), "/r/" + std::to_string(index))));
        for (std::size_t index = 0; index < c.tombstones; ++index) entries.push_back(tombstoneEntry<typename K::Value>());
        this->place(state);
        const std::string before = readFile(this->path());
        auto store = this->open();
        // The starting state is itself within the limits, so a refusal below comes from the save
        // and not from loading.
        ASSERT_FALSE(store->loadError().has_value());

        auto target = K::item("Target", "/target");
        std::optional<typename K::Value> original;
        if (c.operation == Operation::editExisting) {
            original = K::items(*store).front();
            target = K::edited(*original, "/edited");
        } else if (c.operation == Operation::reviveTombstone) {
            // Tombstones are appended after the live entries, so the last entry is one. Saving
            // under its identifier reuses that entry, and the total does not grow.
            target.id = entries.back().id;
        }
        const auto result = store->saveEdited(target, original, "local");
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            EXPECT_NE(readFile(this->path()), before);
            continue;
        }
        ASSERT_FALSE(result.ok());
        // The index tells which error type is held and the description tells which case, so the
        // item error limit cannot pass for the sync error capacity.
        EXPECT_EQ(result.error().value().index(), c.expected->value().index());
        EXPECT_EQ(result.error().description(), c.expected->description());
        EXPECT_EQ(readFile(this->path()), before);
        // A refused save leaves the number of live items as it was, in memory as well as in the
        // file.
        EXPECT_EQ(K::items(*store).size(), c.live);
    }
}
