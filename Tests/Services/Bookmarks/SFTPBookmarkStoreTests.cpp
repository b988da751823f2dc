// Test labels: sftp
// The bookmark store on real files in a temporary application-support root: what it creates and with which
// modes, the files it refuses and keeps byte for byte, write failures (a real one and an injected one),
// binding, generations and the association of offline bookmarks as event tables, the limits as tables, the
// duplicate and conflict-copy rules, and the display order.

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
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

const std::string accountA = BookmarkSyncPolicy::scope("corvane-test", "user-a");
const std::string accountB = BookmarkSyncPolicy::scope("corvane-test", "user-b");
const UUID hostID = *UUID::parse("8D3F2A10-6B7C-4E5D-9F80-112233445566");

RemoteDirectoryBookmark remote(const std::string& title, const std::string& path, std::int64_t port = 22)
{
    RemoteDirectoryBookmark bookmark;
    bookmark.title = title;
    bookmark.path = path;
    bookmark.target = {hostID, "build.example.net", port, "deploy"};
    return bookmark;
}

LocalDirectoryBookmark local(const std::string& title, const std::string& path)
{
    return {UUID::random(), title, path};
}

BookmarkSyncEntry liveEntry(const RemoteDirectoryBookmark& bookmark, bool needsReview = false)
{
    return {bookmark.id, bookmark, std::nullopt, 0, needsReview};
}

BookmarkSyncEntry tombstoneEntry()
{
    return {UUID::random(), std::nullopt, std::nullopt, 0, false};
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

std::string textOf(const BookmarkLibraryState& state)
{
    return Json::compact(encodeJSON(state)).value();
}

std::vector<std::string> titlesOf(const std::vector<RemoteDirectoryBookmark>& bookmarks)
{
    std::vector<std::string> titles;
    for (const auto& bookmark : bookmarks) titles.push_back(bookmark.title);
    return titles;
}

struct SignalCounts {
    int localBookmarks = 0;
    int bookmarks = 0;
    int loadError = 0;
    int activeScope = 0;
    int changeRevision = 0;
    int syncMessage = 0;

    int total() const { return localBookmarks + bookmarks + loadError + activeScope + changeRevision + syncMessage; }

    void watch(SFTPBookmarkStore& store)
    {
        QObject::connect(&store, &SFTPBookmarkStore::localBookmarksChanged, [this] { ++localBookmarks; });
        QObject::connect(&store, &SFTPBookmarkStore::bookmarksChanged, [this] { ++bookmarks; });
        QObject::connect(&store, &SFTPBookmarkStore::loadErrorChanged, [this] { ++loadError; });
        QObject::connect(&store, &SFTPBookmarkStore::activeScopeChanged, [this] { ++activeScope; });
        QObject::connect(&store, &SFTPBookmarkStore::changeRevisionChanged, [this] { ++changeRevision; });
        QObject::connect(&store, &SFTPBookmarkStore::syncMessageChanged, [this] { ++syncMessage; });
    }
};

template <typename Error>
std::optional<Error> errorOf(const Result<void, SFTPBookmarkStoreError>& result)
{
    if (result.ok()) return std::nullopt;
    if (const Error* error = result.error().as<Error>()) return *error;
    return std::nullopt;
}

class SFTPBookmarkStoreTest : public ::testing::Test {
protected:
    std::string folder() const { return root.file("SFTP Bookmarks"); }
    std::string path() const { return folder() + "/bookmarks.json"; }

    void place(const std::string& text)
    {
        std::filesystem::create_directories(folder());
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
    }
    void place(const BookmarkLibraryState& state) { place(textOf(state)); }

    std::unique_ptr<SFTPBookmarkStore> open(SFTPBookmarkStore::Writer writer = SFTPBookmarkStore::writePrivateFile)
    {
        return std::make_unique<SFTPBookmarkStore>(path(), std::move(writer));
    }

    BookmarkLibraryState fileState() const
    {
        auto json = Json::parse(readFile(path()));
        if (!json) return {};
        auto state = decodeBookmarkLibraryState(*json);
        return state.ok() ? state.value() : BookmarkLibraryState{};
    }

    TestSupport::TemporaryDirectory root;
};

} // namespace

TEST_F(SFTPBookmarkStoreTest, StartsEmptyAndTheFirstSaveCreatesAPrivateFolderAndFile)
{
    auto store = open();
    EXPECT_TRUE(store->bookmarks().empty());
    EXPECT_TRUE(store->localBookmarks().empty());
    EXPECT_FALSE(store->loadError().has_value());
    EXPECT_EQ(store->activeScope(), "local");
    EXPECT_EQ(store->syncMessage(), "保存在這台電腦");
    EXPECT_FALSE(std::filesystem::exists(folder()));

    const auto logs = remote("  Logs ", "/var/log");
    ASSERT_TRUE(store->saveEdited(logs, std::nullopt, "local").ok());
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"bookmarks.json"});
    ASSERT_EQ(store->bookmarks().size(), 1u);
    EXPECT_EQ(store->bookmarks()[0].title, "Logs");
    EXPECT_EQ(store->changeRevision(), 1);
    const auto written = fileState();
    EXPECT_EQ(written.schemaVersion, 1);
    EXPECT_EQ(written.lastScope, "local");
    EXPECT_EQ(written.partitions.at("local").entries.size(), 1u);
    EXPECT_EQ(readFile(path()).find('\n'), std::string::npos) << "written compact";
}

TEST_F(SFTPBookmarkStoreTest, RefusedFilesStayByteIdenticalAndEveryWriteFailsUnreadable)
{
    const std::string unreadable = "書籤資料無法讀寫；原有檔案已保留。";
    const std::string newer = "書籤資料來自較新的版本；已停止寫入並保留原檔。";
    const auto valid = [] {
        BookmarkLibraryState state;
        state.local.push_back(local("Home", "/home"));
        return textOf(state);
    }();
    const auto withPartitions = [](std::size_t count, const std::string& key) {
        std::string text = R"({"schemaVersion":1,"local":[],"partitions":{"local":{"enrolled":false,"entries":[]})";
        for (std::size_t index = 1; index < count; ++index) {
            std::string name = std::string(63, 'b') + "0123456789abcdef"[index % 16];
            name[0] = "0123456789abcdef"[index / 16];
            text += R"(,")" + name + R"(":{"enrolled":false,"entries":[]})";
        }
        if (!key.empty()) text += R"(,")" + key + R"(":{"enrolled":true,"entries":[]})";
        return text + "}}";
    };
    const std::string negativeRevision =
        R"({"schemaVersion":1,"local":[],"partitions":{"local":{"enrolled":false,"entries":[{"id":"00000000-0000-4000-8000-000000000001","revision":-1,"needsReview":false}]}}})";
    const auto localBookmarks = [](std::size_t count, bool samePath) {
        BookmarkLibraryState state;
        for (std::size_t index = 0; index < count; ++index)
            state.local.push_back(local("L" + std::to_string(index), samePath ? "/tmp" : "/tmp/" + std::to_string(index)));
        return textOf(state);
    };

    enum class Kind { file, linkToValidFile, fifo };
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a valid file", Kind::linkToValidFile, valid, unreadable},
        {"a FIFO", Kind::fifo, {}, unreadable},
        {"16777217 bytes", Kind::file, valid + std::string(16777217 - valid.size(), ' '), unreadable},
        {"schema 0", Kind::file, R"({"schemaVersion":0,"local":[],"partitions":{}})", newer},
        {"schema 2", Kind::file, R"({"schemaVersion":2})", newer},
        {"schema as a fraction", Kind::file, R"({"schemaVersion":1.5,"local":[],"partitions":{}})", unreadable},
        {"an empty file", Kind::file, "", unreadable},
        {"33 partitions", Kind::file, withPartitions(33, {}), unreadable},
        {"a 63-hex key", Kind::file, withPartitions(1, std::string(63, 'c')), unreadable},
        {"LOCAL", Kind::file, withPartitions(1, "LOCAL"), unreadable},
        {"lastScope without its partition", Kind::file, R"({"schemaVersion":1,"local":[],"lastScope":")" + accountA + R"(","partitions":{"local":{"enrolled":false,"entries":[]}}})", unreadable},
        {"a negative revision", Kind::file, negativeRevision, unreadable},
        {"501 local-folder bookmarks", Kind::file, localBookmarks(501, false), unreadable},
        {"two local-folder bookmarks of one path", Kind::file, localBookmarks(2, true), unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        const std::string linkTarget = root.file("elsewhere.json");
        switch (c.kind) {
        case Kind::file: place(c.text); break;
        case Kind::linkToValidFile:
            std::ofstream(linkTarget, std::ios::binary | std::ios::trunc) << c.text;
            std::filesystem::create_symlink(linkTarget, path());
            break;
        case Kind::fifo: ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); break;
        }

        auto store = open(); // returns: a FIFO is never opened for a blocking read
        EXPECT_EQ(store->loadError(), c.error);
        EXPECT_TRUE(store->localBookmarks().empty());
        EXPECT_EQ(errorOf<BookmarkError>(store->saveLocal(local("New", "/new"), std::nullopt)), BookmarkError::unreadable);
        EXPECT_EQ(errorOf<BookmarkError>(store->saveEdited(remote("New", "/new"), std::nullopt, "local")),
                  BookmarkError::unreadable);

        switch (c.kind) {
        case Kind::file: EXPECT_TRUE(readFile(path()) == c.text); break;
        case Kind::linkToValidFile:
            EXPECT_TRUE(std::filesystem::is_symlink(path()));
            EXPECT_EQ(readFile(linkTarget), c.text);
            break;
        case Kind::fifo: EXPECT_TRUE(std::filesystem::is_fifo(path())); break;
        }
        EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"bookmarks.json"});
    }
}

TEST_F(SFTPBookmarkStoreTest, AFileOfExactly16MiBLoadsAndALinkToNothingIsNoFile)
{
    BookmarkLibraryState state;
    state.local.push_back(local("Padded", "/padded"));
    const std::string text = textOf(state);
    place(text + std::string(16777216 - text.size(), '\t'));
    {
        auto store = open();
        EXPECT_FALSE(store->loadError().has_value());
        ASSERT_EQ(store->localBookmarks().size(), 1u);
        EXPECT_EQ(store->localBookmarks()[0].title, "Padded");
    }
    std::filesystem::remove(path());
    std::filesystem::create_symlink(root.file("missing.json"), path());
    auto store = open();
    EXPECT_FALSE(store->loadError().has_value());
}

TEST_F(SFTPBookmarkStoreTest, ARealWriteFailureLeavesTheOldFileAndNothingElse)
{
    auto store = open();
    ASSERT_TRUE(store->saveLocal(local("Before", "/before"), std::nullopt).ok());
    const std::string before = readFile(path());

    if (TestSupport::runCommand({"chattr", "+i", folder()}).status != 0)
        GTEST_SKIP() << "this file system refuses the immutable attribute";
    struct Unlock {
        std::string folder;
        ~Unlock() { TestSupport::runCommand({"chattr", "-i", folder}); }
    } unlock{folder()};

    SignalCounts counts;
    counts.watch(*store);
    const auto failed = store->saveEdited(remote("After", "/after"), std::nullopt, "local");
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().as<FileError>(), nullptr) << failed.error().description();
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"bookmarks.json"});
    EXPECT_TRUE(store->bookmarks().empty());
    EXPECT_EQ(store->changeRevision(), 0);
    EXPECT_EQ(counts.total(), 0);
}

TEST_F(SFTPBookmarkStoreTest, AFailingWriterLeavesTheStoreAndItsSignalsUnchanged)
{
    bool failing = false;
    auto store = open([&](ByteView bytes, const std::string& target) -> Result<void, FileError> {
        if (failing) return fail(FileError::fromErrno("寫入", target, ENOSPC));
        return SFTPBookmarkStore::writePrivateFile(bytes, target);
    });
    const auto logs = remote("Logs", "/var/log");
    const auto home = local("Home", "/home/me");
    ASSERT_TRUE(store->saveEdited(logs, std::nullopt, "local").ok());
    ASSERT_TRUE(store->saveLocal(home, std::nullopt).ok());
    store->bindScope(accountA, false);
    ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
    const std::string before = readFile(path());
    const UUID generation = store->generation();
    const auto bookmarks = store->bookmarks();
    const auto localBookmarks = store->localBookmarks();
    const auto revision = store->changeRevision();

    failing = true;
    SignalCounts counts;
    counts.watch(*store);
    const std::vector<std::pair<const char*, std::function<Result<void, SFTPBookmarkStoreError>()>>> operations = {
        {"saveEdited", [&] { auto edited = logs; edited.title = "System logs"; return store->saveEdited(edited, logs, accountA); }},
        {"deleteRemote", [&] { return store->deleteRemote(logs, accountA); }},
        {"saveLocal", [&] { return store->saveLocal(local("Other", "/other"), std::nullopt); }},
        {"deleteLocal", [&] { return store->deleteLocal(home); }},
        {"acknowledge", [&] { return store->acknowledge({logs.id, logs, 1}, accountA, generation); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto result = operation();
        ASSERT_FALSE(result.ok());
        ASSERT_NE(result.error().as<FileError>(), nullptr);
        EXPECT_EQ(result.error().as<FileError>()->code, ENOSPC);
    }
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(store->bookmarks(), bookmarks);
    EXPECT_EQ(store->localBookmarks(), localBookmarks);
    EXPECT_EQ(store->changeRevision(), revision);
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(store->partition().entries[0].revision, 0u);
    EXPECT_EQ(counts.total(), 0);
}

TEST_F(SFTPBookmarkStoreTest, BindingAsAnEventTable)
{
    BookmarkLibraryState state;
    state.lastScope = accountA;
    state.partitions["local"].entries.push_back(liveEntry(remote("Offline", "/offline")));
    state.partitions[accountA].entries.push_back(liveEntry(remote("Account", "/account")));
    place(state);
    auto store = open();

    struct Step {
        const char* event;
        std::function<std::string(SFTPBookmarkStore&)> act;
        std::string outcome;
        std::string activeScope;
        bool newGeneration;
        std::string syncMessage;
        std::int64_t changeRevision;
    };
    const auto bind = [](std::optional<std::string> scope, bool preserveOffline) {
        return [scope, preserveOffline](SFTPBookmarkStore& s) {
            s.bindScope(scope, preserveOffline);
            return std::string("done");
        };
    };
    const auto prepare = [](const std::string& scope, bool enabled) {
        return [scope, enabled](SFTPBookmarkStore& s) {
            auto result = s.prepareUnifiedSync(scope, enabled);
            return result.ok() ? std::string(result.value() ? "true" : "false") : result.error().description();
        };
    };
    const std::string changed = "遠端書籤或帳號已變更，請重新檢視後再操作。";
    const std::vector<Step> steps = {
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
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        const UUID before = store->generation();
        EXPECT_EQ(step.act(*store), step.outcome);
        EXPECT_EQ(store->activeScope(), step.activeScope);
        EXPECT_EQ(store->generation() != before, step.newGeneration);
        EXPECT_EQ(store->syncMessage(), step.syncMessage);
        EXPECT_EQ(store->changeRevision(), step.changeRevision);
    }
    EXPECT_EQ(titlesOf(store->bookmarks()), std::vector<std::string>{"Offline"});
    EXPECT_TRUE(store->hasSyncScope());
    EXPECT_EQ(fileState().lastScope, accountB);
}

TEST_F(SFTPBookmarkStoreTest, AGenerationFromBeforeARebindFailsValidateScopeAndAcknowledge)
{
    const auto kept = remote("Kept", "/kept");
    struct Case {
        const char* between;
        std::function<void(SFTPBookmarkStore&)> act;
        bool stale;
    };
    const std::vector<Case> cases = {
        {"nothing", [](SFTPBookmarkStore&) {}, false},
        {"a local-folder bookmark saved", [](SFTPBookmarkStore& s) { ASSERT_TRUE(s.saveLocal(local("L", "/l"), std::nullopt).ok()); }, false},
        {"a rebind to B and back", [](SFTPBookmarkStore& s) { s.bindScope(accountB, false); s.bindScope(accountA, false); }, true},
        {"no account, then A again", [](SFTPBookmarkStore& s) { s.bindScope(std::nullopt, true); s.bindScope(accountA, false); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        std::filesystem::remove_all(folder());
        BookmarkLibraryState state;
        state.partitions["local"].entries.push_back(liveEntry(kept));
        place(state);
        auto store = open();
        store->bindScope(accountA, false);
        ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
        const UUID generation = store->generation();

        c.act(*store);
        const std::string before = readFile(path());
        const auto validated = store->validateScope(accountA, generation);
        const auto acknowledged = store->acknowledge({kept.id, kept, 1}, accountA, generation);
        if (c.stale) {
            EXPECT_EQ(errorOf<BookmarkSyncError>(validated), BookmarkSyncError::changed);
            EXPECT_EQ(errorOf<BookmarkSyncError>(acknowledged), BookmarkSyncError::changed);
            EXPECT_EQ(readFile(path()), before);
        } else {
            EXPECT_TRUE(validated.ok());
            ASSERT_TRUE(acknowledged.ok());
            const auto written = fileState();
            const auto* entry = written.partitions.at(accountA).entry(kept.id);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->revision, 1u);
            EXPECT_EQ(entry->baseline, kept);
            EXPECT_EQ(entry->value, kept);
        }
        EXPECT_EQ(store->changeRevision(), 1) << "only the association counted";
        EXPECT_EQ(errorOf<BookmarkSyncError>(store->acknowledge({UUID::random(), std::nullopt, 1}, accountA, store->generation())),
                  BookmarkSyncError::changed);
    }
}

TEST_F(SFTPBookmarkStoreTest, AssociationMovesLiveOfflineEntriesDropsTombstonesAndEnrolsOnce)
{
    const auto existing = remote("Account's own", "/account");
    const auto first = remote("First", "/first");
    const auto second = remote("Second", "/second");
    BookmarkLibraryState state;
    state.partitions["local"].entries = {liveEntry(first), tombstoneEntry(), liveEntry(second)};
    state.partitions[accountA].entries.push_back(liveEntry(existing));
    place(state);
    auto store = open();
    store->bindScope(accountA, false);
    EXPECT_EQ(titlesOf(store->bookmarks()), std::vector<std::string>{"Account's own"});
    EXPECT_EQ(errorOf<BookmarkSyncError>(store->validateScope(accountA, store->generation())), BookmarkSyncError::changed)
        << "a partition that has not joined sync is never merged";

    SignalCounts counts;
    counts.watch(*store);
    ASSERT_TRUE(store->prepareUnifiedSync(accountA, true).ok());
    EXPECT_EQ(counts.changeRevision, 1);
    EXPECT_EQ(store->changeRevision(), 1);
    EXPECT_EQ(store->unboundCount(), 0u);
    EXPECT_TRUE(store->validateScope(accountA, store->generation()).ok());
    EXPECT_EQ(titlesOf(store->bookmarks()), (std::vector<std::string>{"Account's own", "First", "Second"}));

    const auto written = fileState();
    EXPECT_EQ(written.partitions.at("local"), BookmarkSyncPartition{});
    const auto& account = written.partitions.at(accountA);
    EXPECT_TRUE(account.enrolled);
    ASSERT_EQ(account.entries.size(), 3u);
    EXPECT_EQ(account.entries[1], liveEntry(first));
    EXPECT_EQ(account.entries[2], liveEntry(second));

    // The same identifier on both sides is a conflict, and nothing moves.
    BookmarkLibraryState clash;
    clash.partitions["local"].entries = {liveEntry(remote("Elsewhere", "/elsewhere")), liveEntry(existing)};
    clash.partitions[accountB].entries.push_back(liveEntry(existing));
    place(clash);
    const std::string before = readFile(path());
    auto clashing = open();
    clashing->bindScope(accountB, false);
    SignalCounts untouched;
    untouched.watch(*clashing);
    const auto prepared = clashing->prepareUnifiedSync(accountB, true);
    ASSERT_FALSE(prepared.ok());
    ASSERT_NE(prepared.error().as<BookmarkSyncError>(), nullptr);
    EXPECT_EQ(*prepared.error().as<BookmarkSyncError>(), BookmarkSyncError::conflict);
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(clashing->unboundCount(), 2u);
    EXPECT_EQ(untouched.total(), 0);
}

TEST_F(SFTPBookmarkStoreTest, LimitsAsATable)
{
    enum class Operation { addRemote, editRemote, addLocal };
    struct Case {
        const char* name;
        std::size_t live;
        std::size_t tombstones;
        std::size_t localCount;
        Operation operation;
        std::optional<SFTPBookmarkStoreError> expected;
    };
    const std::vector<Case> cases = {
        {"a 500th remote bookmark", 499, 0, 0, Operation::addRemote, std::nullopt},
        {"a 501st remote bookmark", 500, 0, 0, Operation::addRemote, BookmarkError::limit},
        {"an edit among 500", 500, 0, 0, Operation::editRemote, std::nullopt},
        {"deletions do not count", 499, 3, 0, Operation::addRemote, std::nullopt},
        {"a 6000th entry", 499, 5500, 0, Operation::addRemote, std::nullopt},
        {"a 6001st entry", 499, 5501, 0, Operation::addRemote, BookmarkSyncError::capacity},
        {"a 500th local-folder bookmark", 0, 0, 499, Operation::addLocal, std::nullopt},
        {"a 501st local-folder bookmark", 0, 0, 500, Operation::addLocal, BookmarkError::limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        BookmarkLibraryState state;
        auto& entries = state.partitions["local"].entries;
        for (std::size_t index = 0; index < c.live; ++index)
            entries.push_back(liveEntry(remote("R" + std::to_string(index), "/r/" + std::to_string(index))));
        for (std::size_t index = 0; index < c.tombstones; ++index) entries.push_back(tombstoneEntry());
        for (std::size_t index = 0; index < c.localCount; ++index)
            state.local.push_back(local("L" + std::to_string(index), "/l/" + std::to_string(index)));
        place(state);
        const std::string before = readFile(path());
        auto store = open();
        ASSERT_FALSE(store->loadError().has_value());

        Result<void, SFTPBookmarkStoreError> result;
        switch (c.operation) {
        case Operation::addRemote: result = store->saveEdited(remote("New", "/new"), std::nullopt, "local"); break;
        case Operation::editRemote: {
            const auto shown = store->bookmarks().front();
            auto edited = shown;
            edited.title = "Renamed";
            result = store->saveEdited(edited, shown, "local");
            break;
        }
        case Operation::addLocal: result = store->saveLocal(local("New", "/new"), std::nullopt); break;
        }
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().value().index(), c.expected->value().index());
        EXPECT_EQ(result.error().description(), c.expected->description());
        EXPECT_EQ(readFile(path()), before);
    }
}

TEST_F(SFTPBookmarkStoreTest, OneBookmarkPerFolderWhateverTheTitle)
{
    const auto web = remote("Web", "/var/www");
    const auto copy = remote("Web (copy)", "/var/www");
    BookmarkLibraryState state;
    state.partitions["local"].entries = {liveEntry(copy, true)};
    place(state);
    auto store = open();

    ASSERT_TRUE(store->saveEdited(web, std::nullopt, "local").ok()) << "a copy under review is not a duplicate";
    EXPECT_EQ(errorOf<BookmarkError>(store->saveEdited(remote("Other title", "/var/www"), std::nullopt, "local")),
              BookmarkError::duplicate);
    EXPECT_TRUE(store->saveEdited(remote("Other port", "/var/www", 2222), std::nullopt, "local").ok());
    EXPECT_TRUE(store->saveEdited(remote("Other path", "/var/www/"), std::nullopt, "local").ok());
    auto renamed = web;
    renamed.title = "Web root";
    ASSERT_TRUE(store->saveEdited(renamed, web, "local").ok()) << "a bookmark never collides with itself";
    EXPECT_EQ(errorOf<BookmarkSyncError>(store->saveEdited(renamed, web, "local")), BookmarkSyncError::changed)
        << "the editor's original is gone";
    EXPECT_EQ(errorOf<BookmarkError>(store->saveEdited(remote("Bad", "relative"), std::nullopt, "local")),
              BookmarkError::invalid);

    const auto home = local("Home", "/home/me");
    ASSERT_TRUE(store->saveLocal(home, std::nullopt).ok());
    EXPECT_EQ(errorOf<BookmarkError>(store->saveLocal(local("Again", "/home/me"), std::nullopt)), BookmarkError::duplicate);
    auto stale = home;
    stale.title = "Elsewhere";
    EXPECT_EQ(errorOf<BookmarkError>(store->saveLocal(stale, stale)), BookmarkError::changed);
    EXPECT_EQ(errorOf<BookmarkError>(store->deleteLocal(stale)), BookmarkError::changed);
    ASSERT_TRUE(store->deleteLocal(home).ok());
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
    auto synced = liveEntry(web);
    synced.baseline = web;
    synced.revision = 4;
    state.partitions["local"].entries = {synced, liveEntry(webCopy, true), liveEntry(webCopy2, true),
                                         liveEntry(dataCopy, true), liveEntry(logs)};
    place(state);
    auto store = open();
    EXPECT_EQ(store->reviewCount(), 3u);

    // A copy of a folder that has a bookmark: that bookmark takes its title and keeps its identity.
    EXPECT_EQ(errorOf<BookmarkError>(store->resolve(webCopy, accountA)), BookmarkError::changed);
    EXPECT_EQ(errorOf<BookmarkError>(store->resolve(web, "local")), BookmarkError::changed) << "not a copy";
    ASSERT_TRUE(store->resolve(webCopy, "local").ok());
    const auto* settled = store->partition().entry(web.id);
    ASSERT_NE(settled, nullptr);
    EXPECT_EQ(settled->value->title, "Website");
    EXPECT_EQ(settled->revision, 4u);
    EXPECT_EQ(store->partition().entry(webCopy.id), nullptr);
    EXPECT_EQ(store->partition().entry(webCopy2.id), nullptr) << "every copy of the folder goes";

    // A copy of a folder without a bookmark becomes a new one under a fresh identifier.
    ASSERT_TRUE(store->resolve(dataCopy, "local").ok());
    EXPECT_EQ(store->reviewCount(), 0u);
    EXPECT_EQ(store->partition().entry(dataCopy.id), nullptr);
    const auto& last = store->partition().entries.back();
    EXPECT_EQ(last.value->path, "/data");
    EXPECT_EQ(last.revision, 0u);
    EXPECT_FALSE(last.needsReview);

    // Deleting a bookmark leaves a deletion for sync, also when it never reached the cloud.
    ASSERT_TRUE(store->deleteRemote(logs, "local").ok());
    const auto* deleted = store->partition().entry(logs.id);
    ASSERT_NE(deleted, nullptr);
    EXPECT_FALSE(deleted->value.has_value());
    EXPECT_EQ(errorOf<BookmarkError>(store->deleteRemote(logs, "local")), BookmarkError::changed);
    EXPECT_EQ(store->changeRevision(), 3);
    EXPECT_EQ(titlesOf(store->bookmarks()), (std::vector<std::string>{"Data", "Website"}));
}

TEST_F(SFTPBookmarkStoreTest, ListsAreSortedLikeTheFileManagerAndStable)
{
    const auto sameFirst = remote("Same", "/same/1");
    const auto sameSecond = remote("Same", "/same/2");
    BookmarkLibraryState state;
    state.partitions["local"].entries = {liveEntry(remote("host10", "/h10")), liveEntry(sameFirst),
                                         liveEntry(remote("Host9", "/h9")), liveEntry(remote("alpha", "/a")),
                                         liveEntry(sameSecond), liveEntry(remote("Beta", "/b"))};
    state.local = {local("logs 2", "/logs2"), local("Logs 10", "/logs10"), local("archive", "/archive")};
    place(state);
    auto store = open();
    EXPECT_EQ(titlesOf(store->bookmarks()), (std::vector<std::string>{"alpha", "Beta", "Host9", "host10", "Same", "Same"}));
    EXPECT_EQ(store->bookmarks()[4].id, sameFirst.id);
    EXPECT_EQ(store->bookmarks()[5].id, sameSecond.id);
    ASSERT_EQ(store->localBookmarks().size(), 3u);
    EXPECT_EQ(store->localBookmarks()[0].title, "archive");
    EXPECT_EQ(store->localBookmarks()[1].title, "logs 2");
    EXPECT_EQ(store->localBookmarks()[2].title, "Logs 10");
}
