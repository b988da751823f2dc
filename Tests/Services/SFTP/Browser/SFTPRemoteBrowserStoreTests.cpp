// Test labels: sftp peer
// The remote browser store against the real OpenSSH sftp-server over pipes, serving a private tree with a
// name ending in a blank, a hidden name, file2 and file10, a link to a folder and a link to a 0600 file:
// connecting, order and filters, navigation and stale listings, and every file operation checked on disk.
// A server running as nobody refuses to empty a root-owned folder even though the tests run as root.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Browser/SFTPBrowserEditWorks.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using namespace SFTPBrowserTest;
namespace fs = std::filesystem;
using State = SFTPRemoteBrowserStore::State;

namespace {

// The tests drive the store through its public calls and compare what it publishes with the files
// on disk. The fixture builds a small tree, and its connector starts an sftp-server process on
// that tree in place of ssh, optionally behind another command. Loads and file operations finish
// later, so a test issues a call, waits until the store is neither connecting nor busy, and then
// reads the listing, the error and the disk. The edit works double notes the epoch it is given at
// each pause, which shows which epoch a disconnect ended.
class CountingEditWorks final : public SFTPBrowserEditWorks {
public:
    // Reads the generation at the moment of the call. The tests expect the ending epoch here, so
    // the store has to pause edits before it moves to a new one.
    void pause(SFTPRemoteBrowserStore& connection) override { paused.push_back(connection.editingGeneration()); }
    std::vector<UUID> paused;
};

std::vector<std::string> visibleNames(const SFTPRemoteBrowserStore& store)
{
    std::vector<std::string> names;
    for (const auto& entry : store.visibleEntries()) names.push_back(entry.name);
    return names;
}

TEST(SFTPRemoteBrowserPaths, ParentAndFriendlyMessages)
{
    // Trailing and repeated slashes are ignored: "/a//b//" has the last component b, which leaves
    // "/a". The root is its own parent, and a relative path falls back to "/".
    const std::pair<const char*, const char*> parents[] = {
        {"/", "/"}, {"/home", "/"}, {"/home/", "/"}, {"/home/user", "/home"}, {"/a//b//", "/a"}, {"relative", "/"},
    };
    for (const auto& [path, parent] : parents) EXPECT_EQ(SFTPRemoteBrowserStore::parentPath(path), parent) << path;

    const auto closed = [](const std::string& output) {
        return SFTPError(SFTPConnectionError::connectionClosed(output));
    };
    // Written in capitals to show that the match on ssh's output ignores case.
    EXPECT_EQ(SFTPRemoteBrowserStore::friendlyMessage(closed("SUBSYSTEM REQUEST FAILED ON CHANNEL 0")),
              "這台主機沒有啟用 SFTP 子系統。SSH 終端仍可能正常使用。");
    EXPECT_EQ(SFTPRemoteBrowserStore::friendlyMessage(closed("Host key verification failed.")),
              "尚未信任這台主機的 SSH 指紋，或主機指紋已變更。請先用一般 SSH 連線確認指紋，再開啟 SFTP。");
    // An error with no advice of its own keeps its ordinary description.
    const SFTPError other(SFTPConnectionError::cancelled());
    EXPECT_EQ(SFTPRemoteBrowserStore::friendlyMessage(other), other.localizedDescription());
}

class RemoteBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        application();
        // The server reports the resolved path as home, so links in the temporary path are
        // resolved here too; otherwise the comparisons with root could fail.
        root = fs::canonical(scratch.path()).string();
        fs::create_directories(root + "/folder/inner");
        writeFile(root + "/folder/child", "c");
        writeFile(root + "/blank ", "trailing blank");
        writeFile(root + "/.dot", "hidden");
        writeFile(root + "/file2", "2");
        writeFile(root + "/file10", "10");
        writeFile(root + "/secret", "s");
        ::chmod((root + "/secret").c_str(), 0600);
        fs::create_symlink(root + "/folder", root + "/toFolder");
        fs::create_symlink(root + "/secret", root + "/toSecret");
    }
    void TearDown() override
    {
        // The store holds a pointer to editWorks and a connector that captures this, so it is
        // destroyed before the other members.
        store.reset();
        settle();
    }

    // The optional prefix is a command that starts the server in its place. With
    // {"/usr/bin/setpriv", "--reuid=65534"}, setpriv becomes the executable, and its arguments are
    // the flag, the server's path and then the server's own arguments.
    void makeStore(std::vector<std::string> prefix = {})
    {
        SFTPRemoteBrowserStore::Options options;
        options.editWorks = &editWorks;
        options.connector = [this, prefix](const HostProfile&, const std::string&, SFTPCancellation* cancellation)
            -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
            auto configuration = SFTPTest::sftpServer(root, clock);
            if (!prefix.empty()) {
                auto arguments = prefix;
                // The server's path has to be copied into the list before executable is
                // overwritten below.
                arguments.push_back(configuration.executable);
                arguments.insert(arguments.end(), configuration.arguments.begin(), configuration.arguments.end());
                configuration.executable = prefix.front();
                // Skips the first element, which has already become the executable.
                configuration.arguments.assign(arguments.begin() + 1, arguments.end());
            }
            // Set before the configuration is moved into the session, so that the store can cancel
            // a session that is still starting.
            configuration.cancellation = cancellation;
            ++connects;
            auto session = SFTPProcessSession::start(std::move(configuration));
            if (!session) return fail(session.error());
            return SFTPClient::handshake(std::move(session.value()));
        };
        store = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
    }

    void connect()
    {
        // A test that needs its own connector or prefix creates the store first, and it is kept.
        if (!store) makeStore();
        HostProfile host;
        host.hostname = "127.0.0.1";
        store->connect(host, "tester");
        ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }));
        ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("");
    }

    // A successful change is followed by a reload, which shows as connecting. Both conditions have
    // to hold before the listing can be compared with the disk.
    void waitIdle()
    {
        ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting && !store->isFileOperationInProgress(); }));
    }

    // Searches the raw entries, so names hidden by a filter are found too. The reference points
    // into the store's list and must not be used after the next load; a missing name records a
    // failure and yields an empty entry, so the test can go on.
    const SFTPDirectoryEntry& entryNamed(const std::string& name)
    {
        for (const auto& entry : store->entries()) {
            if (entry.name == name) return entry;
        }
        ADD_FAILURE() << "no entry " << name;
        static SFTPDirectoryEntry none;
        return none;
    }

    TestSupport::TemporaryDirectory scratch;
    std::string root;
    SFTPTest::ManualClock clock;
    CountingEditWorks editWorks;
    std::atomic<int> connects{0};
    // Declared last, so that it is destroyed first even without TearDown: the members above are
    // used by its connector and its options.
    std::unique_ptr<SFTPRemoteBrowserStore> store;
};

TEST_F(RemoteBrowser, ConnectPublishesHomeAndAnOrderedListing)
{
    makeStore();
    HostProfile host;
    host.hostname = "127.0.0.1";
    store->connect(host, "tester");
    // Checked before any event is processed: connect itself sets the state, the protection and the
    // login name.
    EXPECT_EQ(store->state(), State::connecting);
    EXPECT_EQ(store->negotiatedProtection().status, SSHNegotiatedProtection::Status::negotiating);
    EXPECT_EQ(store->connectedUsername(), "tester");
    ASSERT_TRUE(runUntil([&] { return store->state() == State::connected; }));

    EXPECT_EQ(store->homePath(), root);
    EXPECT_EQ(store->currentPath(), root);
    // Only a mode whose type bits say folder counts as one: the link to a folder sorts with the files.
    EXPECT_EQ(visibleNames(*store),
              (std::vector<std::string>{"folder", "blank ", "file2", "file10", "secret", "toFolder", "toSecret"}));
    store->setShowHiddenFiles(true);
    EXPECT_EQ(visibleNames(*store).front(), "folder");
    // The hidden file takes its place in the name order right after the folder, ahead of "blank ".
    EXPECT_EQ(visibleNames(*store)[1], ".dot");
    // Over pipes there is no ssh log to read the key exchange from.
    EXPECT_TRUE(runUntil([&] { return store->negotiatedProtection().status == SSHNegotiatedProtection::Status::unknown; }));

    const UUID epoch = store->generation();
    store->disconnect();
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_NE(store->generation(), epoch);
    ASSERT_EQ(editWorks.paused.size(), 2u); // the connect's own disconnect, then this one
    // The pause was given the epoch that was current before the disconnect, not the new one.
    EXPECT_EQ(editWorks.paused.back(), epoch);
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(store->currentPath(), "");
    EXPECT_FALSE(store->connectedHost().has_value());
    EXPECT_EQ(store->negotiatedProtection().status, SSHNegotiatedProtection::Status::closed);
}

TEST_F(RemoteBrowser, DisconnectWithNothingConnectedStillEndsTheEpoch)
{
    makeStore();
    const UUID epoch = store->generation();
    int stateChanges = 0;
    // Counts signals, because the state alone cannot show whether the store announced a change
    // from disconnected to disconnected.
    QObject::connect(store.get(), &SFTPRemoteBrowserStore::stateChanged, [&] { ++stateChanges; });
    store->disconnect();
    EXPECT_NE(store->generation(), epoch);
    ASSERT_EQ(editWorks.paused.size(), 1u);
    EXPECT_EQ(editWorks.paused.front(), epoch);
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_EQ(stateChanges, 0) << "already disconnected";
    // Nothing to list or change without a connection.
    store->reload();
    store->createDirectory("x");
    store->deleteSelected();
    // Checked at once, so the calls were turned down before any operation was counted as running.
    EXPECT_FALSE(store->isFileOperationInProgress());
    EXPECT_FALSE(exists(root + "/x"));
}

TEST_F(RemoteBrowser, DragPayloadsCarryTheEpochAndFolder)
{
    connect();
    store->toggleSelection(entryNamed("file2"), true);
    store->toggleSelection(entryNamed("file10"), true);
    const auto payload = store->dragPayload(entryNamed("file10"));
    EXPECT_EQ(payload.sessionID, store->generation());
    EXPECT_EQ(payload.sourceDirectory, root);
    // The whole selection travels in display order, with file2 ahead of file10, although the drag
    // began on file10.
    EXPECT_EQ(payload.names, (std::vector<std::string>{"file2", "file10"}));
    EXPECT_EQ(store->dragPayload(entryNamed("secret")).names, (std::vector<std::string>{"secret"}));
    EXPECT_EQ(store->selectedNames().size(), 2u);
}

TEST_F(RemoteBrowser, AConnectOverlappedByADisconnectIsClosedAndDropped)
{
    makeStore();
    HostProfile host;
    host.hostname = "127.0.0.1";
    store->connect(host, "tester");
    store->disconnect();
    // Gives the abandoned connect time to finish and deliver its late result, which must not bring
    // the store back to connected.
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_TRUE(store->entries().empty());
    // Two quick connects: only the second publishes.
    store->connect(host, "first");
    store->connect(host, "second");
    ASSERT_TRUE(runUntil([&] { return store->state() == State::connected; }));
    // Leaves room for the first connect's result to arrive after the second has published; the
    // login name would reveal it.
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(store->connectedUsername(), "second");
    EXPECT_EQ(store->state(), State::connected);
}

TEST_F(RemoteBrowser, NavigationPublishesOnlyTheNewestListing)
{
    connect();
    // A load sets connecting at once, so a state that stays connected proves that no load was
    // started.
    store->open(entryNamed("toFolder"));
    EXPECT_EQ(store->state(), State::connected) << "a link to a folder is not opened";
    // Sets a filter that the navigation has to clear. Left in place, "fold" would hide both inner
    // and child.
    store->setSearchQuery("fold");
    store->open(entryNamed("folder"));
    EXPECT_EQ(store->state(), State::connecting);
    waitIdle();
    EXPECT_EQ(store->currentPath(), root + "/folder");
    EXPECT_EQ(store->searchQuery(), "");
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"inner", "child"}));

    // Two folders in quick succession: the second wins, whichever answers first.
    store->open(entryNamed("inner"));
    // The root is asked for between two requests for inner, so a late listing of it would show up
    // as the wrong current path.
    store->goToPathComponent(root);
    store->goToPathComponent(root + "/folder/inner");
    waitIdle();
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(store->currentPath(), root + "/folder/inner");

    store->goToParent();
    waitIdle();
    EXPECT_EQ(store->currentPath(), root + "/folder");

    // A folder that vanished: the error, and the folder shown stays.
    store->goToPathComponent(root + "/missing");
    waitIdle();
    EXPECT_TRUE(store->errorMessage().has_value());
    EXPECT_EQ(store->currentPath(), root + "/folder");

    store->goToPathComponent("/");
    waitIdle();
    EXPECT_EQ(store->currentPath(), "/");
    // The parent of "/" is "/" itself, so no load starts and the state does not pass through
    // connecting.
    store->goToParent();
    EXPECT_EQ(store->state(), State::connected);
}

TEST_F(RemoteBrowser, BookmarksNeedTheSameHostLoginAndAPlainPath)
{
    connect();
    const HostProfile host = *store->connectedHost();
    store->navigateToBookmark(root + "/folder", host.id, host.hostname, host.port, "someone-else");
    EXPECT_EQ(store->errorMessage(), SFTPRemoteBrowserStore::bookmarkChangedMessage);
    // Cleared after each refusal, so that the next check cannot pass on the message left by the
    // previous one.
    store->setErrorMessage(std::nullopt);
    store->navigateToBookmark("folder", host.id, host.hostname, host.port, "tester");
    EXPECT_EQ(store->errorMessage(), SFTPRemoteBrowserStore::bookmarkChangedMessage);
    store->setErrorMessage(std::nullopt);
    // The literal is split because a hex escape takes in all the hex digits that follow: "\x01der"
    // would read d and e as part of the number. The control character is what makes this path
    // unacceptable.
    store->navigateToBookmark(root + "/fol\x01" "der", host.id, host.hostname, host.port, "tester");
    EXPECT_EQ(store->errorMessage(), SFTPRemoteBrowserStore::bookmarkChangedMessage);
    store->setErrorMessage(std::nullopt);

    store->navigateToBookmark(root, host.id, host.hostname, host.port, "tester");
    EXPECT_EQ(store->state(), State::connected) << "the folder shown is not read again";
    store->navigateToBookmark(root + "/folder", host.id, host.hostname, host.port, "tester");
    waitIdle();
    EXPECT_EQ(store->currentPath(), root + "/folder");
    EXPECT_FALSE(store->errorMessage().has_value());
}

TEST_F(RemoteBrowser, FileOperationsActOnTheListedNames)
{
    connect();
    const std::string unsafe = "遠端伺服器傳回不安全的檔名「";
    // A parent reference, a name with a separator, and a name that is empty once its blanks are
    // trimmed. They are refused before any operation starts, so there is nothing to wait for.
    for (const std::string& bad : std::vector<std::string>{"..", "a/b", "   "}) {
        store->createDirectory(bad);
        ASSERT_TRUE(store->errorMessage().has_value()) << bad;
        // Searching backwards from position 0 can match at the start alone, so this tests for the
        // prefix.
        EXPECT_EQ(store->errorMessage()->rfind(unsafe, 0), 0u) << bad;
        EXPECT_FALSE(store->isFileOperationInProgress());
        store->setErrorMessage(std::nullopt);
    }

    store->createDirectory("  made  ");
    EXPECT_TRUE(store->isFileOperationInProgress());
    waitIdle();
    EXPECT_EQ(modeOf(root + "/made"), 0755u);
    EXPECT_TRUE(fs::is_directory(root + "/made"));

    // The name ending in a blank is renamed under exactly that name; the new name is trimmed.
    store->rename(entryNamed("blank "), "  renamed  ");
    waitIdle();
    EXPECT_EQ(readFile(root + "/renamed"), "trailing blank");
    EXPECT_FALSE(exists(root + "/blank "));

    // A rename onto an existing name has to stop without touching either file, hence both contents
    // are read back.
    store->rename(entryNamed("file2"), "file10");
    waitIdle();
    EXPECT_EQ(store->errorMessage(), "目標位置已經有「file10」，為避免覆蓋資料，操作已停止。");
    EXPECT_EQ(readFile(root + "/file2"), "2");
    EXPECT_EQ(readFile(root + "/file10"), "10");

    store->setPermissions(0640, entryNamed("renamed"));
    waitIdle();
    EXPECT_EQ(modeOf(root + "/renamed"), 0640u);

    // A link is refused and its target keeps its mode, also when the link appeared after the listing.
    store->setPermissions(0777, entryNamed("toSecret"));
    // The listing already marks this entry as a link, so the refusal comes at once and no
    // operation begins.
    EXPECT_EQ(store->errorMessage(), SFTPFileOperationError::symbolicLinkTransferUnsupported("toSecret").errorDescription());
    EXPECT_FALSE(store->isFileOperationInProgress());
    // A copy, which keeps saying regular file while the file on disk is swapped for a link. The
    // listing cannot reveal the change, so the refusal has to come from a check made during the
    // operation.
    const SFTPDirectoryEntry listedFile = entryNamed("file10");
    fs::remove(root + "/file10");
    fs::create_symlink(root + "/secret", root + "/file10");
    store->setPermissions(0777, listedFile);
    waitIdle();
    EXPECT_EQ(store->errorMessage(), SFTPFileOperationError::symbolicLinkTransferUnsupported("file10").errorDescription());
    // Still 0600, although 0777 was asked for twice through links that lead to this file.
    EXPECT_EQ(modeOf(root + "/secret"), 0600u);

    // Deleting removes folders with their contents, links as links.
    store->reload();
    waitIdle();
    store->toggleSelection(entryNamed("folder"), true);
    store->toggleSelection(entryNamed("toSecret"), true);
    store->deleteSelected();
    waitIdle();
    EXPECT_FALSE(exists(root + "/folder"));
    EXPECT_FALSE(exists(root + "/toSecret"));
    EXPECT_EQ(readFile(root + "/secret"), "s");
    EXPECT_TRUE(store->selectedNames().empty());
    EXPECT_FALSE(store->errorMessage().has_value());
    // file10 is by now a link to secret and sorts among the files; made is the one real folder
    // left and leads.
    EXPECT_EQ(visibleNames(*store), (std::vector<std::string>{"made", "file2", "file10", "renamed", "secret", "toFolder"}));
}

TEST_F(RemoteBrowser, OverlappingOperationsKeepTheStoreBusyUntilTheLastEnds)
{
    SFTPClient* client = nullptr;
    // Keep the connected client at hand to hold its operation lock.
    SFTPRemoteBrowserStore::Options options;
    options.editWorks = &editWorks;
    options.connector = [this, &client](const HostProfile&, const std::string&, SFTPCancellation* cancellation)
        -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
        auto configuration = SFTPTest::sftpServer(root, clock);
        configuration.cancellation = cancellation;
        auto session = SFTPProcessSession::start(std::move(configuration));
        if (!session) return fail(session.error());
        auto made = SFTPClient::handshake(std::move(session.value()));
        // The raw pointer is taken before the result is returned. The store owns the client from
        // then on, so the pointer is good only while that connection lives.
        if (made) client = made.value().get();
        return made;
    };
    store = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
    connect();
    ASSERT_NE(client, nullptr);

    // Each first handled result sees the other still running.
    std::vector<bool> busyWhenHandled;
    // The failed rename shows itself by an error message and the successful create by the reload's
    // connecting state, so one entry is recorded per result. Clearing the message also emits the
    // signal and is ignored.
    QObject::connect(store.get(), &SFTPRemoteBrowserStore::errorMessageChanged, [&] {
        if (store->errorMessage()) busyWhenHandled.push_back(store->isFileOperationInProgress());
    });
    QObject::connect(store.get(), &SFTPRemoteBrowserStore::stateChanged, [&] {
        if (store->state() == State::connecting) busyWhenHandled.push_back(store->isFileOperationInProgress());
    });
    {
        // While the test holds the lock neither operation can finish, so both are certain to
        // overlap.
        std::lock_guard hold(client->operationLock());
        store->rename(entryNamed("file2"), "file10"); // fails: no reload
        store->createDirectory("second");            // succeeds: a reload
        EXPECT_TRUE(store->isFileOperationInProgress());
    }
    ASSERT_TRUE(SFTPTest::eventually([&] { return fs::exists(root + "/second"); }));
    waitIdle();
    // The running count goes from 2 to 1 to 0: the store is still busy when the first result is
    // handled and idle when the second is.
    ASSERT_EQ(busyWhenHandled.size(), 2u);
    EXPECT_TRUE(busyWhenHandled[0]);
    EXPECT_FALSE(busyWhenHandled[1]);

    // A disconnect in the middle of an operation resets the count; the late result changes nothing.
    {
        std::lock_guard hold(client->operationLock());
        // The lock keeps this operation unfinished while the disconnect happens, so its result can
        // only arrive afterwards.
        store->createDirectory("third");
        store->disconnect();
        EXPECT_FALSE(store->isFileOperationInProgress());
    }
    settle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->isFileOperationInProgress());
    EXPECT_EQ(store->state(), State::disconnected);
}

TEST_F(RemoteBrowser, ADeleteStopsAtTheFirstItemTheServerRefuses)
{
    // Changing to another user id takes root, and setpriv is the tool that does it.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    // The server runs as nobody: the tree is open to it, except a root-owned folder that it cannot empty.
    fs::create_directories(root + "/b-locked");
    writeFile(root + "/b-locked/kept", "k");
    // Folders all three, so that the display order is the order of the names.
    fs::create_directories(root + "/a-first/sub");
    fs::create_directories(root + "/c-last");
    // Adds read and search permission for others to root and the folders above it, up to but not
    // including "/", so the server's user can reach the tree. The mask drops the file type bits
    // and keeps the rest: 0700 becomes 0705.
    for (std::string path = root; path != "/" && !path.empty(); path = fs::path(path).parent_path().string()) {
        struct stat info{};
        ::stat(path.c_str(), &info);
        ::chmod(path.c_str(), (info.st_mode & 07777) | 0005);
    }
    // Removing an entry needs write permission on the folder that holds it. Root is opened for the
    // three folders themselves and a-first for its sub, while b-locked stays closed, so kept
    // cannot be removed. c-last is open too, so its survival shows that the delete stopped and was
    // not refused there.
    for (const std::string& open : {root, root + "/a-first", root + "/c-last"}) ::chmod(open.c_str(), 0777);
    makeStore({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    connect();
    for (const char* name : {"a-first", "b-locked", "c-last"}) store->toggleSelection(entryNamed(name), true);
    // Remembered before the delete, to compare with the listing after the failure.
    const auto listed = visibleNames(*store);
    store->deleteSelected();
    waitIdle();
    ASSERT_TRUE(store->errorMessage().has_value());
    EXPECT_FALSE(exists(root + "/a-first"));
    EXPECT_TRUE(exists(root + "/b-locked/kept"));
    EXPECT_TRUE(exists(root + "/c-last"));
    // Nothing was read again: the listing and the selection stay until the next load.
    EXPECT_EQ(visibleNames(*store), listed);
    // a-first still counts as selected although it is gone from the disk, because a failed delete
    // does not start a reload.
    EXPECT_EQ(store->selectedNames().size(), 3u);
}

} // namespace
