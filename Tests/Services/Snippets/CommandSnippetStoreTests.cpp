// Test labels: app
// The snippet store on real files in a temporary application-support root: what it creates and with which
// modes, the schema-1 file it reads and leaves alone until the first change, the files it refuses and keeps
// byte for byte, write failures (a real one and an injected one), binding, generations and the association
// of offline snippets as event tables, and the limits as tables.

#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

const std::string accountA = SnippetSyncPolicy::scope("corvane-test", "user-a");
const std::string accountB = SnippetSyncPolicy::scope("corvane-test", "user-b");

CommandSnippet snippet(const std::string& title, const std::string& command = "uptime")
{
    CommandSnippet value;
    value.title = title;
    value.command = command;
    return value;
}

SnippetSyncEntry liveEntry(const CommandSnippet& value)
{
    return {value.id, value, std::nullopt, 0, false};
}

using TestSupport::readFile;

int modeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
    return names;
}

std::string textOf(const SnippetLibraryState& state)
{
    return Json::compact(encodeJSON(state)).value();
}

// How often each published value announced a change.
struct SignalCounts {
    int snippets = 0;
    int loadError = 0;
    int activeScope = 0;
    int changeRevision = 0;
    int syncMessage = 0;

    int total() const { return snippets + loadError + activeScope + changeRevision + syncMessage; }

    void watch(CommandSnippetStore& store)
    {
        QObject::connect(&store, &CommandSnippetStore::snippetsChanged, [this] { ++snippets; });
        QObject::connect(&store, &CommandSnippetStore::loadErrorChanged, [this] { ++loadError; });
        QObject::connect(&store, &CommandSnippetStore::activeScopeChanged, [this] { ++activeScope; });
        QObject::connect(&store, &CommandSnippetStore::changeRevisionChanged, [this] { ++changeRevision; });
        QObject::connect(&store, &CommandSnippetStore::syncMessageChanged, [this] { ++syncMessage; });
    }
};

template <typename Error>
std::optional<Error> errorOf(const Result<void, CommandSnippetStoreError>& result)
{
    if (result.ok()) return std::nullopt;
    if (const Error* error = result.error().as<Error>()) return *error;
    return std::nullopt;
}

class CommandSnippetStoreTest : public ::testing::Test {
protected:
    std::string folder() const { return root.file("Command Snippets"); }
    std::string path() const { return folder() + "/snippets.json"; }

    void place(const std::string& text)
    {
        std::filesystem::create_directories(folder());
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
    }
    void place(const SnippetLibraryState& state) { place(textOf(state)); }

    std::unique_ptr<CommandSnippetStore> open(CommandSnippetStore::Writer writer = CommandSnippetStore::writePrivateFile)
    {
        return std::make_unique<CommandSnippetStore>(path(), std::move(writer));
    }

    SnippetLibraryState fileState() const
    {
        auto json = Json::parse(readFile(path()));
        if (!json) return {};
        auto state = decodeSnippetLibraryState(*json);
        return state.ok() ? state.value() : SnippetLibraryState{};
    }

    TestSupport::TemporaryDirectory root;
};

} // namespace

TEST_F(CommandSnippetStoreTest, StartsEmptyAndTheFirstSaveCreatesAPrivateFolderAndFile)
{
    auto store = open();
    EXPECT_TRUE(store->snippets().empty());
    EXPECT_FALSE(store->loadError().has_value());
    EXPECT_EQ(store->activeScope(), "local");
    EXPECT_EQ(store->syncMessage(), "保存在這台電腦");
    EXPECT_FALSE(std::filesystem::exists(folder())) << "nothing is written before the first change";

    const auto first = snippet("  Disk usage\n", "df -h");
    ASSERT_TRUE(store->save(first).ok());
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"snippets.json"});
    ASSERT_EQ(store->snippets().size(), 1u);
    EXPECT_EQ(store->snippets()[0].title, "Disk usage");
    EXPECT_EQ(store->changeRevision(), 1);

    const auto written = fileState();
    EXPECT_EQ(written.schemaVersion, 2);
    EXPECT_EQ(written.lastScope, "local");
    EXPECT_EQ(written.partitions.at("local").entries.size(), 1u);
    EXPECT_EQ(readFile(path()).find('\n'), std::string::npos) << "written compact";

    // A folder someone opened up is closed again on the next write.
    ::chmod(folder().c_str(), 0755);
    ASSERT_TRUE(store->save(snippet("Load", "uptime")).ok());
    EXPECT_EQ(modeOf(folder()), 0700);
}

TEST_F(CommandSnippetStoreTest, ASchemaOneFileIsReadAndStaysByteIdenticalUntilTheFirstChange)
{
    const std::string ids[] = {"6B0C9D6E-1F0A-4E8B-9C8D-7A6B5C4D3E2F", "1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D",
                               "00000000-0000-4000-8000-000000000001"};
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
        EXPECT_EQ(entry.revision, 0u);
        EXPECT_FALSE(entry.baseline.has_value());
    }
    store->reload();
    store->bindScope(accountA);
    EXPECT_EQ(readFile(path()), flat);

    store->bindScope(std::nullopt);
    ASSERT_TRUE(store->deleteSnippet(*UUID::parse(ids[2])).ok());
    const auto written = fileState();
    EXPECT_EQ(written.schemaVersion, 2);
    EXPECT_EQ(written.lastScope, "local");
    ASSERT_EQ(written.partitions.at("local").entries.size(), 3u);
    EXPECT_FALSE(written.partitions.at("local").entries[2].value.has_value());
}

TEST_F(CommandSnippetStoreTest, RefusedFilesStayByteIdenticalAndEveryWriteFailsUnreadable)
{
    const std::string unreadable = "無法讀取指令庫，原始檔案已保留；暫停編輯以避免覆寫資料。";
    const std::string newer = "此指令庫由較新版本建立，請更新Corvane；原始檔案已保留。";
    const auto valid = [] {
        SnippetLibraryState state;
        state.partitions["local"].entries.push_back(liveEntry(snippet("Kept")));
        return textOf(state);
    }();
    const auto withPartitions = [](std::size_t count, const std::string& key) {
        std::string text = R"({"schemaVersion":2,"partitions":{"local":{"enrolled":false,"entries":[]})";
        for (std::size_t index = 1; index < count; ++index) {
            std::string name = std::string(63, '0') + "0123456789abcdef"[index % 16];
            name[0] = "0123456789abcdef"[index / 16];
            text += R"(,")" + name + R"(":{"enrolled":false,"entries":[]})";
        }
        if (!key.empty()) text += R"(,")" + key + R"(":{"enrolled":true,"entries":[]})";
        return text + "}}";
    };
    const std::string oneEntry = R"({"schemaVersion":2,"partitions":{"local":{"enrolled":false,"entries":[{"id":"00000000-0000-4000-8000-000000000001","revision":REVISION,"needsReview":false}]}}})";
    const auto entryWithRevision = [&](const std::string& revision) {
        std::string text = oneEntry;
        return text.replace(text.find("REVISION"), 8, revision);
    };
    const std::string sixThousandOne = [] {
        SnippetLibraryState state;
        for (int index = 0; index < 6001; ++index)
            state.partitions["local"].entries.push_back({UUID::random(), std::nullopt, std::nullopt, 0, false});
        return textOf(state);
    }();

    enum class Kind { file, linkToValidFile, fifo, bytes, folderIsAFile };
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a valid file", Kind::linkToValidFile, valid, unreadable},
        {"a FIFO", Kind::fifo, {}, unreadable},
        {"a file where the folder belongs", Kind::folderIsAFile, valid, unreadable},
        {"16777217 bytes", Kind::bytes, valid + std::string(16777217 - valid.size(), ' '), unreadable},
        {"schema 0", Kind::file, R"({"schemaVersion":0,"snippets":[]})", newer},
        {"schema 3", Kind::file, R"({"schemaVersion":3,"partitions":{}})", newer},
        {"schema as text", Kind::file, R"({"schemaVersion":"2","partitions":{}})", unreadable},
        {"no schema", Kind::file, R"({"partitions":{}})", unreadable},
        {"not JSON", Kind::file, "snippets", unreadable},
        {"33 partitions", Kind::file, withPartitions(33, {}), unreadable},
        {"a 63-hex key", Kind::file, withPartitions(1, std::string(63, 'a')), unreadable},
        {"LOCAL", Kind::file, withPartitions(1, "LOCAL"), unreadable},
        {"lastScope without its partition", Kind::file, R"({"schemaVersion":2,"lastScope":")" + accountA + R"(","partitions":{"local":{"enrolled":false,"entries":[]}}})", unreadable},
        {"a negative revision", Kind::file, entryWithRevision("-1"), unreadable},
        {"a revision beyond 2^63 - 2", Kind::file, entryWithRevision("9223372036854775807"), unreadable},
        {"6001 entries", Kind::file, sixThousandOne, unreadable},
        {"schema 1 with one identifier twice", Kind::file, R"({"schemaVersion":1,"snippets":[{"id":"00000000-0000-4000-8000-000000000001","title":"A","command":"a","category":"","note":""},{"id":"00000000-0000-4000-8000-000000000001","title":"B","command":"b","category":"","note":""}]})", unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        const std::string linkTarget = root.file("elsewhere.json");
        switch (c.kind) {
        case Kind::file:
        case Kind::bytes: place(c.text); break;
        case Kind::linkToValidFile:
            std::ofstream(linkTarget, std::ios::binary | std::ios::trunc) << c.text;
            std::filesystem::create_symlink(linkTarget, path());
            break;
        case Kind::fifo: ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); break;
        case Kind::folderIsAFile:
            std::filesystem::remove(folder());
            std::ofstream(folder(), std::ios::binary) << c.text;
            break;
        }

        auto store = open(); // returns: a FIFO is never opened for a blocking read
        EXPECT_EQ(store->loadError(), c.error);
        EXPECT_TRUE(store->snippets().empty());
        const auto saved = store->save(snippet("New"));
        EXPECT_EQ(errorOf<CommandSnippetError>(saved), CommandSnippetError::unreadable);
        store->bindScope(accountA);
        EXPECT_EQ(errorOf<SnippetSyncError>(store->validateScope(accountA, store->generation())),
                  SnippetSyncError::changed);

        switch (c.kind) {
        case Kind::file:
        case Kind::bytes: EXPECT_TRUE(readFile(path()) == c.text); break;
        case Kind::linkToValidFile:
            EXPECT_TRUE(std::filesystem::is_symlink(path()));
            EXPECT_EQ(readFile(linkTarget), c.text);
            break;
        case Kind::fifo: EXPECT_TRUE(std::filesystem::is_fifo(path())); break;
        case Kind::folderIsAFile: EXPECT_EQ(readFile(folder()), c.text); continue;
        }
        EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"snippets.json"});
    }
}

TEST_F(CommandSnippetStoreTest, AFileOfExactly16MiBLoadsAndALinkToNothingIsNoFile)
{
    SnippetLibraryState state;
    state.partitions["local"].entries.push_back(liveEntry(snippet("Padded")));
    const std::string text = textOf(state);
    place(text + std::string(16777216 - text.size(), '\n'));
    auto store = open();
    EXPECT_FALSE(store->loadError().has_value());
    ASSERT_EQ(store->snippets().size(), 1u);
    EXPECT_EQ(store->snippets()[0].title, "Padded");

    std::filesystem::remove(path());
    std::filesystem::create_symlink(root.file("missing.json"), path());
    store->reload();
    EXPECT_FALSE(store->loadError().has_value());
    EXPECT_TRUE(store->snippets().empty());
}

TEST_F(CommandSnippetStoreTest, ARealWriteFailureLeavesTheOldFileAndNothingElse)
{
    auto store = open();
    ASSERT_TRUE(store->save(snippet("Before")).ok());
    const std::string before = readFile(path());

    if (TestSupport::runCommand({"chattr", "+i", folder()}).status != 0)
        GTEST_SKIP() << "this file system refuses the immutable attribute";
    struct Unlock {
        std::string folder;
        ~Unlock() { TestSupport::runCommand({"chattr", "-i", folder}); }
    } unlock{folder()};

    SignalCounts counts;
    counts.watch(*store);
    const auto failed = store->save(snippet("After"));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().as<FileError>(), nullptr) << failed.error().description();
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"snippets.json"});
    ASSERT_EQ(store->snippets().size(), 1u);
    EXPECT_EQ(store->changeRevision(), 1);
    EXPECT_EQ(counts.total(), 0);
}

TEST_F(CommandSnippetStoreTest, AFailingWriterLeavesTheStoreAndItsSignalsUnchanged)
{
    bool failing = false;
    auto store = open([&](ByteView bytes, const std::string& target) -> Result<void, FileError> {
        if (failing) return fail(FileError::fromErrno("寫入", target, EIO));
        return CommandSnippetStore::writePrivateFile(bytes, target);
    });
    auto offline = snippet("Offline");
    ASSERT_TRUE(store->save(offline).ok());
    auto copy = snippet("Copy");
    ASSERT_TRUE(store->save(copy).ok());
    store->bindScope(accountA);
    ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
    const std::string before = readFile(path());
    const UUID generation = store->generation();
    const auto snippets = store->snippets();
    const auto revision = store->changeRevision();
    const auto message = store->syncMessage();

    failing = true;
    SignalCounts counts;
    counts.watch(*store);
    const std::vector<std::pair<const char*, std::function<Result<void, CommandSnippetStoreError>()>>> operations = {
        {"save", [&] { return store->save(snippet("New")); }},
        {"saveEdited", [&] {
             auto edited = offline;
             edited.command = "w";
             return store->saveEdited(edited, offline, accountA);
         }},
        {"delete", [&] { return store->deleteSnippet(offline.id); }},
        {"acknowledge", [&] { return store->acknowledge({offline.id, offline, 1}, accountA, generation); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto result = operation();
        ASSERT_FALSE(result.ok());
        ASSERT_NE(result.error().as<FileError>(), nullptr);
        EXPECT_EQ(result.error().as<FileError>()->code, EIO);
    }
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(store->snippets(), snippets);
    EXPECT_EQ(store->changeRevision(), revision);
    EXPECT_EQ(store->syncMessage(), message);
    EXPECT_EQ(store->activeScope(), accountA);
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(store->partition().entries[0].revision, 0u);
    EXPECT_EQ(counts.total(), 0);
}

TEST_F(CommandSnippetStoreTest, BindingAsAnEventTable)
{
    SnippetLibraryState state;
    state.partitions["local"].entries.push_back(liveEntry(snippet("Offline")));
    place(state);
    auto store = open();

    struct Step {
        const char* event;
        std::function<std::string(CommandSnippetStore&)> act;
        std::string outcome;
        std::string activeScope;
        bool newGeneration;
        std::string syncMessage;
        std::int64_t changeRevision;
    };
    const auto bind = [](std::optional<std::string> scope) {
        return [scope](CommandSnippetStore& s) {
            s.bindScope(scope);
            return std::string("done");
        };
    };
    const auto prepare = [](const std::string& scope, bool enabled) {
        return [scope, enabled](CommandSnippetStore& s) {
            auto result = s.prepareUnifiedSync(scope, enabled);
            return result.ok() ? std::string(result.value() ? "true" : "false") : result.error().description();
        };
    };
    const std::string changed = "指令或帳號已變更，請重新檢視後再操作。";
    const std::vector<Step> steps = {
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
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        const UUID before = store->generation();
        EXPECT_EQ(step.act(*store), step.outcome);
        EXPECT_EQ(store->activeScope(), step.activeScope);
        EXPECT_EQ(store->generation() != before, step.newGeneration);
        EXPECT_EQ(store->syncMessage(), step.syncMessage);
        EXPECT_EQ(store->changeRevision(), step.changeRevision);
    }
}

TEST_F(CommandSnippetStoreTest, AGenerationFromBeforeARebindOrReloadFailsValidateScopeAndAcknowledge)
{
    const auto kept = snippet("Kept");
    struct Case {
        const char* between;
        std::function<void(CommandSnippetStore&)> act;
        bool stale;
    };
    const std::vector<Case> cases = {
        {"nothing", [](CommandSnippetStore&) {}, false},
        {"a local edit", [&](CommandSnippetStore& s) { ASSERT_TRUE(s.save(snippet("Another")).ok()); }, false},
        {"a rebind to B and back", [](CommandSnippetStore& s) { s.bindScope(accountB); s.bindScope(accountA); }, true},
        {"an unbind and rebind", [](CommandSnippetStore& s) { s.bindScope(std::nullopt); s.bindScope(accountA); }, true},
        {"a reload of the same file", [](CommandSnippetStore& s) { s.reload(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        std::filesystem::remove_all(folder());
        SnippetLibraryState state;
        state.partitions["local"].entries.push_back(liveEntry(kept));
        place(state);
        auto store = open();
        store->bindScope(accountA);
        ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
        const UUID generation = store->generation();
        ASSERT_TRUE(store->validateScope(accountA, generation).ok());

        c.act(*store);
        const std::string before = readFile(path());
        const auto revision = store->changeRevision();
        const auto validated = store->validateScope(accountA, generation);
        const auto acknowledged = store->acknowledge({kept.id, kept, 1}, accountA, generation);
        if (c.stale) {
            EXPECT_EQ(errorOf<SnippetSyncError>(validated), SnippetSyncError::changed);
            EXPECT_EQ(errorOf<SnippetSyncError>(acknowledged), SnippetSyncError::changed);
            EXPECT_EQ(readFile(path()), before);
            EXPECT_EQ(store->partition().entry(kept.id)->revision, 0u);
        } else {
            EXPECT_TRUE(validated.ok());
            ASSERT_TRUE(acknowledged.ok());
            const auto* entry = store->partition().entry(kept.id);
            EXPECT_EQ(entry->revision, 1u);
            EXPECT_EQ(entry->baseline, kept);
            EXPECT_EQ(fileState().partitions.at(accountA).entry(kept.id)->revision, 1u);
        }
        EXPECT_EQ(store->changeRevision(), revision) << "sync's own writes never count as local changes";
    }
}

TEST_F(CommandSnippetStoreTest, AssociationMovesLiveOfflineEntriesDropsTombstonesAndEnrolsOnce)
{
    const auto existing = snippet("Account's own");
    const auto first = snippet("First offline");
    const auto second = snippet("Second offline");
    SnippetLibraryState state;
    auto& offline = state.partitions["local"].entries;
    offline = {liveEntry(first), {UUID::random(), std::nullopt, std::nullopt, 0, false}, liveEntry(second)};
    offline[2].needsReview = true; // a waiting copy travels with its flag
    state.partitions[accountA].entries.push_back(liveEntry(existing));
    place(state);

    auto store = open();
    store->bindScope(accountA);
    EXPECT_EQ(store->activeScope(), accountA);
    EXPECT_EQ(store->unboundCount(), 2u);
    EXPECT_EQ(errorOf<SnippetSyncError>(store->validateScope(accountA, store->generation())), SnippetSyncError::changed)
        << "a partition that has not joined sync is never merged";

    SignalCounts counts;
    counts.watch(*store);
    const auto prepared = store->prepareUnifiedSync(accountA, true);
    ASSERT_TRUE(prepared.ok());
    EXPECT_TRUE(prepared.value());
    EXPECT_EQ(counts.changeRevision, 1);
    EXPECT_EQ(store->changeRevision(), 1);
    EXPECT_EQ(store->syncMessage(), "等待同步");
    EXPECT_EQ(store->unboundCount(), 0u);
    EXPECT_EQ(store->reviewCount(), 1u);
    EXPECT_TRUE(store->validateScope(accountA, store->generation()).ok());

    const auto written = fileState();
    EXPECT_EQ(written.lastScope, accountA);
    EXPECT_EQ(written.partitions.at("local"), SnippetSyncPartition{});
    const auto& account = written.partitions.at(accountA);
    EXPECT_TRUE(account.enrolled);
    ASSERT_EQ(account.entries.size(), 3u);
    EXPECT_EQ(account.entries[0].id, existing.id);
    EXPECT_EQ(account.entries[1], liveEntry(first));
    EXPECT_EQ(account.entries[2].id, second.id);
    EXPECT_TRUE(account.entries[2].needsReview);
}

TEST_F(CommandSnippetStoreTest, AnAssociationConflictChangesNothing)
{
    const auto shared = snippet("Both sides");
    SnippetLibraryState state;
    state.partitions["local"].entries = {liveEntry(snippet("Offline")), liveEntry(shared)};
    state.partitions[accountA].entries.push_back(liveEntry(shared));
    place(state);
    const std::string before = readFile(path());

    auto store = open();
    store->bindScope(accountA);
    const UUID generation = store->generation();
    SignalCounts counts;
    counts.watch(*store);
    const auto prepared = store->prepareUnifiedSync(accountA, true);
    ASSERT_FALSE(prepared.ok());
    ASSERT_NE(prepared.error().as<SnippetSyncError>(), nullptr);
    EXPECT_EQ(*prepared.error().as<SnippetSyncError>(), SnippetSyncError::conflict);
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(store->unboundCount(), 2u);
    EXPECT_FALSE(store->hasSyncScope());
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(counts.total(), 0);
}

TEST_F(CommandSnippetStoreTest, LimitsAsATable)
{
    enum class Operation { addNew, editExisting, reviveTombstone };
    struct Case {
        const char* name;
        std::size_t live;
        std::size_t tombstones;
        Operation operation;
        std::optional<CommandSnippetStoreError> expected;
    };
    const std::vector<Case> cases = {
        {"a 500th live snippet", 499, 0, Operation::addNew, std::nullopt},
        {"a 501st live snippet", 500, 0, Operation::addNew, CommandSnippetError::limit},
        {"an edit among 500", 500, 0, Operation::editExisting, std::nullopt},
        {"a tombstone brought back as the 500th", 499, 1, Operation::reviveTombstone, std::nullopt},
        {"a tombstone brought back as the 501st", 500, 1, Operation::reviveTombstone, SnippetSyncError::capacity},
        {"a 6000th entry", 499, 5500, Operation::addNew, std::nullopt},
        {"a 6001st entry", 499, 5501, Operation::addNew, SnippetSyncError::capacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        SnippetLibraryState state;
        auto& entries = state.partitions["local"].entries;
        for (std::size_t index = 0; index < c.live; ++index) entries.push_back(liveEntry(snippet("S" + std::to_string(index))));
        for (std::size_t index = 0; index < c.tombstones; ++index)
            entries.push_back({UUID::random(), std::nullopt, std::nullopt, 0, false});
        place(state);
        const std::string before = readFile(path());
        auto store = open();
        ASSERT_FALSE(store->loadError().has_value());

        CommandSnippet target = snippet("Target");
        if (c.operation == Operation::editExisting) {
            target = store->snippets().front();
            target.command = "edited";
        } else if (c.operation == Operation::reviveTombstone) {
            target.id = entries.back().id;
        }
        const auto result = store->save(target);
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            EXPECT_NE(readFile(path()), before);
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().value().index(), c.expected->value().index());
        EXPECT_EQ(result.error().description(), c.expected->description());
        EXPECT_EQ(readFile(path()), before);
        EXPECT_EQ(store->snippets().size(), c.live);
    }
}

TEST_F(CommandSnippetStoreTest, UserOperationsAndTheirSignals)
{
    auto store = open();
    SignalCounts counts;
    counts.watch(*store);
    auto kept = snippet("Keep me");
    ASSERT_TRUE(store->save(kept).ok());
    EXPECT_EQ(counts.snippets, 1);
    EXPECT_EQ(counts.changeRevision, 1);
    EXPECT_EQ(counts.activeScope + counts.loadError + counts.syncMessage, 0);

    // Deleting an unknown identifier still writes, and counts as a change.
    ASSERT_TRUE(store->deleteSnippet(UUID::random()).ok());
    EXPECT_EQ(store->changeRevision(), 2);
    EXPECT_EQ(counts.snippets, 1) << "the list did not change";

    // The editor's view of the snippet and of the partition must still hold.
    auto edited = kept;
    edited.command = "uptime -p";
    auto stale = kept;
    stale.title = "Old title";
    EXPECT_EQ(errorOf<SnippetSyncError>(store->saveEdited(edited, stale, "local")), SnippetSyncError::changed);
    EXPECT_EQ(errorOf<SnippetSyncError>(store->saveEdited(edited, kept, accountA)), SnippetSyncError::changed);
    EXPECT_EQ(errorOf<SnippetSyncError>(store->saveEdited(snippet("New"), kept, "local")), SnippetSyncError::changed);
    ASSERT_TRUE(store->saveEdited(edited, kept, "local").ok());
    ASSERT_TRUE(store->saveEdited(snippet("Fresh"), std::nullopt, "local").ok());
    EXPECT_EQ(store->snippets().size(), 2u);
    EXPECT_EQ(errorOf<CommandSnippetError>(store->save(snippet("   "))), CommandSnippetError::invalidContent);

    // A tombstone stays in its place; approving one, or an unknown identifier, is refused.
    ASSERT_TRUE(store->deleteSnippet(kept.id).ok());
    EXPECT_EQ(store->snippets().size(), 1u);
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
    for (auto& entry : state.partitions["local"].entries) entry.needsReview = true;
    place(state);
    auto store = open();
    EXPECT_EQ(store->reviewCount(), 2u);
    EXPECT_TRUE(store->needsReview(first.id));

    ASSERT_TRUE(store->approveConflict(first.id).ok());
    EXPECT_FALSE(store->needsReview(first.id));
    ASSERT_TRUE(store->deleteSnippet(second.id).ok());
    EXPECT_EQ(store->reviewCount(), 0u);
    ASSERT_EQ(store->partition().entries.size(), 1u) << "a discarded copy leaves no tombstone";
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
    EXPECT_EQ(store->activeScope(), accountA);
    ASSERT_EQ(store->snippets().size(), 1u);
    EXPECT_EQ(store->snippets()[0].id, online.id);
    EXPECT_TRUE(store->hasSyncScope());
    EXPECT_EQ(store->unboundCount(), 1u);

    // Bound to another account, a reload keeps the bound partition shown.
    store->bindScope(accountB);
    store->reload();
    EXPECT_EQ(store->activeScope(), "local");
}
