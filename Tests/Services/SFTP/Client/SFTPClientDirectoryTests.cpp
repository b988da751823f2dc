// Test labels: sftp peer
// The client's handshake, request discipline and directory operations against the real OpenSSH sftp-server
// over pipes, on a private folder; -P and -R make it refuse requests.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

// Puts a local file in place directly on disk, past the client, so a test's starting state does
// not depend on the operations it checks.
void writeFile(const std::string& path, const std::string& contents)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the bytes are there for the server process once the call returns.
    std::ofstream(path, std::ios::binary) << contents;
}

// lstat looks at a link itself instead of its target, and the mask drops the file type bits, so
// the result compares directly with a value such as 0750.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Turns a listing into a map so that tests can compare it as a whole: the order in which the
// server sends entries stops mattering. A name listed twice would collapse into one entry holding
// the later kind.
std::map<std::string, SFTPFileKind> kindsByName(const std::vector<SFTPDirectoryEntry>& entries)
{
    std::map<std::string, SFTPFileKind> kinds;
    for (const auto& entry : entries) kinds[entry.name] = entry.kind();
    return kinds;
}

// Gives each test its own scratch folder and a client connected to an sftp-server working on it.
// Tests prepare and inspect files directly on disk and use the client for the step under test, so
// both sides of an operation are observed independently.
class ClientDirectories : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on with an
        // empty home.
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        // The temporary folder's path may itself pass through a symbolic link. Resolving it here
        // makes home equal to what the server's REALPATH returns, which the tests compare as a
        // plain string.
        home = fs::canonical(scratch.path()).string();
    }

    // The extra words go to the server as further arguments, for example {"-P", "mkdir,rename"}.
    // The result can be null, so each test asserts it before use.
    std::unique_ptr<SFTPClient> connect(const std::vector<std::string>& extra = {})
    {
        return SFTPTest::clientOver(SFTPTest::sftpServer(home, clock, extra));
    }

    // Whether sftp-server's own log shows `what` (as in "mkdir name ..." or "rename old ..."), once it has
    // logged a request made after everything before: a marker path it was asked about.
    bool serverWasAsked(SFTPClient& client, const std::string& what)
    {
        // Each call uses a new marker name, marker-1, then marker-2, so the log line of an earlier
        // call cannot end the wait below too soon.
        const std::string marker = path("marker-" + std::to_string(++markers));
        {
            // The lock covers just this request and is released before the polling starts. The
            // mutex is not recursive, so callers must not hold it when they call this method.
            std::lock_guard lock(client.operationLock());
            (void)client.attributesUnlocked(marker);
        }
        auto log = [&] { return client.session().errorOutput().message(); };
        // The log reaches the client asynchronously. Without this wait, a false result could
        // simply mean that the text had not arrived yet.
        EXPECT_TRUE(SFTPTest::eventually([&] { return log().find(marker) != std::string::npos; })) << log();
        // The search covers the whole log of the connection, not just the part since the previous
        // call, so a check that something was not asked has to come before any step that does ask
        // it.
        return log().find(what) != std::string::npos;
    }

    std::string path(const std::string& name) const { return home + "/" + name; }

    TestSupport::TemporaryDirectory scratch;
    std::string home;
    // A fixture member, so it outlives the clients, which are locals of the test bodies.
    SFTPTest::ManualClock clock;
    int markers = 0;
};

} // namespace

TEST_F(ClientDirectories, HandshakeThenTheHomeFolderAndItsListing)
{
    fs::create_directory(path("docs"));
    writeFile(path("notes.txt"), "twelve bytes");
    // The target is a directory, so the listing has to report the link's own kind to match the
    // expected symbolicLink.
    fs::create_symlink("/etc", path("etc-link"));
    writeFile(path(".hidden"), "");

    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->supportsAtomicOverwrite());
    // The INIT and VERSION packets of the handshake carry no request identifier, so the first
    // numbered request still gets 1.
    EXPECT_EQ(client->nextRequestID(), 1u);

    // The methods ending in Unlocked leave locking to their caller; one guard here covers the rest
    // of the test.
    std::lock_guard lock(client->operationLock());
    auto resolved = client->realPathUnlocked(".");
    ASSERT_TRUE(resolved) << resolved.error().localizedDescription();
    EXPECT_EQ(*resolved, home);
    EXPECT_EQ(client->nextRequestID(), 2u);

    // The counter stands at 2 here. One OPENDIR, at least one READDIR and one CLOSE take it to 5
    // or more; the check further down is a lower bound because the server decides how many entries
    // each reply holds.
    auto listing = client->listDirectoryUnlocked(*resolved);
    ASSERT_TRUE(listing) << listing.error().localizedDescription();
    // sftp-server sends "." and ".." too; they never reach the caller.
    const std::map<std::string, SFTPFileKind> expected = {{"docs", SFTPFileKind::directory},
                                                           {"notes.txt", SFTPFileKind::regularFile},
                                                           {"etc-link", SFTPFileKind::symbolicLink},
                                                           {".hidden", SFTPFileKind::regularFile}};
    EXPECT_EQ(kindsByName(*listing), expected);
    const auto notes = std::find_if(listing->begin(), listing->end(), [](const auto& e) { return e.name == "notes.txt"; });
    // Must be fatal: the following checks dereference the iterator.
    ASSERT_NE(notes, listing->end());
    EXPECT_EQ(notes->attributes.size, 12u);
    EXPECT_NE(notes->longName.find("notes.txt"), std::string::npos);
    // OPENDIR, READDIR until end of file, CLOSE: one request at a time.
    EXPECT_GE(client->nextRequestID(), 5u);
    client->finishInitialization();
}

// A refusal is an answer to one request, not a broken stream, so the session has to stay open and
// serve the next request after two failures in a row.
TEST_F(ClientDirectories, ServerRefusalsKeepTheConnectionUsable)
{
    auto client = connect();
    ASSERT_TRUE(client);
    std::lock_guard lock(client->operationLock());

    // OpenSSH resolves a path when just its last component is missing, so the missing folder sits
    // in the middle to provoke an error.
    auto missing = client->realPathUnlocked(path("nowhere/deeper"));
    ASSERT_FALSE(missing);
    const auto* status = missing.error().as<SFTPProtocolError>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->kind(), SFTPProtocolError::Kind::serverStatus);
    // Status 2 is the protocol's "no such file".
    EXPECT_EQ(status->code(), 2u);
    // rfind with position 0 tests for a prefix, which leaves room for further text after the
    // translated sentence.
    EXPECT_EQ(missing.error().localizedDescription().rfind("找不到遠端檔案或目錄。", 0), 0u);

    auto notAFolder = client->listDirectoryUnlocked(path("nowhere"));
    ASSERT_FALSE(notAFolder);
    EXPECT_EQ(notAFolder.error().as<SFTPProtocolError>()->code(), 2u);

    EXPECT_TRUE(client->realPathUnlocked("."));
    EXPECT_FALSE(client->session().isClosed());
}

// A lookup has three outcomes: attributes, success without a value for a missing path, and an
// error. The missing check builds on this and turns an existing path into a destinationExists
// error.
TEST_F(ClientDirectories, AttributesOfThePathItselfAndTheMissingCheck)
{
    fs::create_directories(path("a/b"));
    writeFile(path("a/file"), "abc");
    fs::create_symlink(path("a/file"), path("a/link"));
    auto client = connect();
    ASSERT_TRUE(client);
    std::lock_guard lock(client->operationLock());

    auto file = client->attributesUnlocked(path("a/file"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->has_value());
    EXPECT_EQ((*file)->size, 3u);
    EXPECT_EQ(remoteFileKind((*file)->permissions), SFTPFileKind::regularFile);
    auto link = client->attributesUnlocked(path("a/link"));
    ASSERT_TRUE(link && link->has_value());
    EXPECT_EQ(remoteFileKind((*link)->permissions), SFTPFileKind::symbolicLink);
    // Absence is a successful answer holding an empty optional, so the result and its content are
    // checked separately.
    auto absent = client->attributesUnlocked(path("a/absent"));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());

    EXPECT_TRUE(client->requireMissingUnlocked(path("a/absent")));
    // The error names the last component with trailing slashes ignored: "a/b//" gives "b". The
    // root has no other component, so it keeps "/" as its name.
    const struct {
        std::string path;
        std::string name;
    } present[] = {{path("a/b"), "b"}, {path("a/b/"), "b"}, {path("a/b//"), "b"}, {path("a/file"), "file"}, {"/", "/"}};
    for (const auto& c : present) {
        SCOPED_TRACE(c.path);
        auto exists = client->requireMissingUnlocked(c.path);
        ASSERT_FALSE(exists);
        const auto* refused = exists.error().as<SFTPFileOperationError>();
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->kind(), SFTPFileOperationError::Kind::destinationExists);
        EXPECT_EQ(refused->name(), c.name);
    }
}

// The lock is deliberately not held here: these methods acquire it themselves, and holding the
// non-recursive mutex around them would deadlock.
TEST_F(ClientDirectories, CreateRenameAndPermissionsTakeTheLockThemselves)
{
    writeFile(path("taken"), "");
    auto client = connect();
    ASSERT_TRUE(client);

    ASSERT_TRUE(client->createDirectory(path("made"), 0750));
    EXPECT_TRUE(fs::is_directory(path("made")));
    EXPECT_EQ(modeOf(path("made")), 0750u);
    // This positive match also proves that the searched text has the form the server logs, without
    // which the negative checks below would mean nothing.
    EXPECT_TRUE(serverWasAsked(*client, "mkdir name \"" + path("made") + "\""));

    // An existing target: refused before any MKDIR or RENAME is sent.
    auto again = client->createDirectory(path("taken"), 0700);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().localizedDescription(), "目標位置已經有「taken」，為避免覆蓋資料，操作已停止。");
    EXPECT_FALSE(serverWasAsked(*client, "mkdir name \"" + path("taken") + "\""));
    auto onto = client->rename(path("made"), path("taken"));
    ASSERT_FALSE(onto);
    EXPECT_EQ(onto.error().as<SFTPFileOperationError>()->name(), "taken");
    // Has to run before the successful rename further down, whose log line would match the same
    // text.
    EXPECT_FALSE(serverWasAsked(*client, "rename old"));
    EXPECT_TRUE(fs::exists(path("made")));

    ASSERT_TRUE(client->rename(path("made"), path("renamed")));
    EXPECT_FALSE(fs::exists(path("made")));
    EXPECT_TRUE(fs::is_directory(path("renamed")));

    ASSERT_TRUE(client->setPermissions(0604, path("taken")));
    // 0604 is not a mode that file creation with a common umask yields, so it can be told apart
    // from the mode the file started with.
    EXPECT_EQ(modeOf(path("taken")), 0604u);
    auto nowhere = client->setPermissions(0600, path("nowhere"));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().as<SFTPProtocolError>()->code(), 2u);

    // Every path, errors included, gave the lock back.
    ASSERT_TRUE(client->operationLock().try_lock());
    // The try_lock above took the mutex. It must be released before the client goes away, since
    // destroying a locked mutex is undefined.
    client->operationLock().unlock();
}

TEST_F(ClientDirectories, RequestsTheServerRefusesComeBackAsItsStatus)
{
    // With -P the server denies the named requests, so the client's own check for an existing
    // target passes and the failure comes from the server as status 3, permission denied.
    auto client = connect({"-P", "mkdir,rename"});
    ASSERT_TRUE(client);
    auto made = client->createDirectory(path("new"), 0700);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().as<SFTPProtocolError>()->code(), 3u);
    EXPECT_EQ(made.error().localizedDescription().rfind("沒有權限執行這項 SFTP 操作。", 0), 0u);
    writeFile(path("old"), "");
    // The refused mkdir left "new" absent, so the rename gets past the destination check and
    // reaches the server.
    EXPECT_EQ(client->rename(path("old"), path("new")).error().as<SFTPProtocolError>()->code(), 3u);
    EXPECT_TRUE(fs::exists(path("old")));
}

TEST_F(ClientDirectories, RemovesATreeWithoutFollowingLinks)
{
    // The link inside the tree points here. The file in this folder survives only if removal
    // deletes the link itself and does not descend through it.
    const std::string outside = scratch.file("outside");
    fs::create_directories(path("tree/sub/deeper"));
    fs::create_directory(outside);
    writeFile(outside + "/keep", "kept");
    writeFile(path("tree/a"), "a");
    writeFile(path("tree/sub/b"), "b");
    writeFile(path("tree/sub/deeper/c"), "c");
    fs::create_symlink(outside, path("tree/sub/to-outside"));
    writeFile(path("single"), "");

    auto client = connect();
    ASSERT_TRUE(client);
    std::lock_guard lock(client->operationLock());
    // The caller states the kind of the top item and the depth to start counting from, here 0.
    auto removed = client->removeRecursivelyUnlocked(path("tree"), SFTPFileKind::directory, 0);
    ASSERT_TRUE(removed) << removed.error().localizedDescription();
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("tree"))));
    EXPECT_EQ(SFTPTest::readFile(outside + "/keep"), "kept");

    ASSERT_TRUE(client->removeRecursivelyUnlocked(path("single"), SFTPFileKind::regularFile, 0));
    EXPECT_FALSE(fs::exists(path("single")));
    // Removing something already gone is reported as the server's status 2, not quietly taken as
    // success.
    auto gone = client->removeRecursivelyUnlocked(path("single"), SFTPFileKind::regularFile, 0);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().as<SFTPProtocolError>()->code(), 2u);
}

TEST_F(ClientDirectories, RemovalStopsBelowSixtyFourLevelsAndRemovesNothingOnThatChain)
{
    // The top folder is depth 0, so with 64 levels the deepest folder d64 sits at depth 64 and is
    // still removed, while d65 at depth 65 exceeds the limit.
    for (const int levels : {64, 65}) {
        SCOPED_TRACE(levels);
        std::string chain = path("chain" + std::to_string(levels));
        std::string deepest = chain;
        for (int level = 1; level <= levels; ++level) deepest += "/d" + std::to_string(level);
        fs::create_directories(deepest);

        auto client = connect();
        ASSERT_TRUE(client);
        std::lock_guard lock(client->operationLock());
        auto removed = client->removeRecursivelyUnlocked(chain, SFTPFileKind::directory, 0);
        if (levels == 64) {
            ASSERT_TRUE(removed) << removed.error().localizedDescription();
            EXPECT_FALSE(fs::exists(chain));
        } else {
            ASSERT_FALSE(removed);
            EXPECT_TRUE(removed.error().is(SFTPProtocolError::Kind::resourceLimit));
            EXPECT_EQ(removed.error().localizedDescription(), "SFTP 目錄資料或遞迴深度超過安全上限，操作已停止。");
            // A folder can be removed only once it is empty, so a failure met on the way down
            // leaves the chain whole, its deepest folder included.
            EXPECT_TRUE(fs::exists(deepest));
        }
    }
}

TEST_F(ClientDirectories, AClosedClientFailsEveryOperationAsCancelled)
{
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->negotiatedProtection().status, SSHNegotiatedProtection::Status::unknown);
    // The process identifier is read while the session is open, to check afterwards that closing
    // ended the process.
    const pid_t child = client->session().childProcessID();
    client->close();
    EXPECT_EQ(client->negotiatedProtection().status, SSHNegotiatedProtection::Status::closed);
    EXPECT_FALSE(client->negotiatedProtection().algorithm.has_value());
    // Comes before the guard below because createDirectory takes the lock itself.
    EXPECT_TRUE(client->createDirectory(path("x"), 0700).error().is(SFTPConnectionError::Kind::cancelled));
    std::lock_guard lock(client->operationLock());
    EXPECT_TRUE(client->realPathUnlocked(".").error().is(SFTPConnectionError::Kind::cancelled));
    EXPECT_TRUE(client->listDirectoryUnlocked(home).error().is(SFTPConnectionError::Kind::cancelled));
    // The child exits on its own time after close, so the test polls for it.
    EXPECT_TRUE(SFTPTest::eventually([&] { return SFTPTest::processGone(child); }));
}

TEST_F(ClientDirectories, ReleasingTheClientEndsItsChild)
{
    // Kept outside the inner scope, because the client is destroyed there without a call to close
    // and the child must still be identifiable afterwards.
    pid_t child = -1;
    {
        auto client = connect();
        ASSERT_TRUE(client);
        child = client->session().childProcessID();
    }
    EXPECT_TRUE(SFTPTest::eventually([&] { return SFTPTest::processGone(child); }));
}
