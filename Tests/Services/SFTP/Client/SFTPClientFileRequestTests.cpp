// Test labels: sftp peer
// OPEN, READ, WRITE, CLOSE and REMOVE against the real OpenSSH sftp-server over pipes, and the two name rules
// every transfer applies.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

// Holds a private folder and connects clients to an sftp-server on it. The tests follow the life
// of a handle: open, read or write at explicit offsets, close. They take the operation lock
// themselves, as the Unlocked methods expect.
class ClientFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal in SetUp, so the test body does not run without a server.
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        home = fs::canonical(scratch.path()).string();
    }

    // Extra arguments such as -R are handed to the server; a null result means the test cannot go
    // on.
    std::unique_ptr<SFTPClient> connect(const std::vector<std::string>& extra = {})
    {
        return SFTPTest::clientOver(SFTPTest::sftpServer(home, clock, extra));
    }

    std::string path(const std::string& name) const { return home + "/" + name; }

    TestSupport::TemporaryDirectory scratch;
    std::string home;
    SFTPTest::ManualClock clock;
};

} // namespace

TEST_F(ClientFiles, ReadsAFileInChunksUntilEndOfFile)
{
    std::string contents;
    // The running numbers make every stretch of the file different, so a chunk lost, repeated or
    // read from a wrong offset shows up in the comparison. The loop ends at 150,002 bytes, the
    // first size not below 150,000.
    for (int i = 0; contents.size() < 150000; ++i) contents += std::to_string(i) + ",";
    std::ofstream(path("big.txt"), std::ios::binary) << contents;

    auto client = connect();
    ASSERT_TRUE(client);
    std::lock_guard lock(client->operationLock());
    auto handle = client->openFileUnlocked(path("big.txt"), SFTPClient::openRead, SFTPClient::openedFilePermissions);
    ASSERT_TRUE(handle) << handle.error().localizedDescription();
    EXPECT_FALSE(handle->empty());

    std::string read;
    int chunks = 0;
    while (true) {
        // The offset is the number of bytes received so far, so each read continues where the last
        // one ended even if the server returns less than was asked for.
        auto chunk = client->readFileUnlocked(*handle, read.size(), SFTPClient::transferChunkSize);
        ASSERT_TRUE(chunk) << chunk.error().localizedDescription();
        if (!chunk->has_value()) break;
        EXPECT_GT((*chunk)->size(), 0u);
        EXPECT_LE((*chunk)->size(), SFTPClient::transferChunkSize);
        read += stringOf(**chunk);
        ++chunks;
    }
    EXPECT_EQ(read, contents);
    // With chunks of 65,536 bytes, 150,002 bytes take two full chunks and one of 18,930; the
    // end-of-file answer leaves the loop before it is counted.
    EXPECT_EQ(chunks, 3);
    // End of file is absent, never an empty buffer, also when asked again.
    auto past = client->readFileUnlocked(*handle, contents.size() + 10, 16);
    ASSERT_TRUE(past);
    EXPECT_FALSE(past->has_value());
    EXPECT_TRUE(client->closeHandle(*handle));
    // The second CLOSE names a handle the server has already dropped, and its refusal comes back
    // as an ordinary status error.
    auto closedTwice = client->closeHandle(*handle);
    ASSERT_FALSE(closedTwice);
    EXPECT_TRUE(closedTwice.error().is(SFTPProtocolError::Kind::serverStatus));
}

TEST_F(ClientFiles, CreatesExclusivelyWritesAndRemoves)
{
    auto client = connect();
    ASSERT_TRUE(client);
    std::lock_guard lock(client->operationLock());
    auto handle = client->openFileUnlocked(path("new.bin"), SFTPClient::openCreateExclusive, 0644);
    ASSERT_TRUE(handle) << handle.error().localizedDescription();
    ASSERT_TRUE(client->writeFileUnlocked(*handle, 0, byteView("hello ")));
    // Offset 6 is the length of "hello ". The client does not keep a file position; each write
    // states where it goes.
    ASSERT_TRUE(client->writeFileUnlocked(*handle, 6, byteView("world")));
    ASSERT_TRUE(client->closeHandle(*handle));
    EXPECT_EQ(SFTPTest::readFile(path("new.bin")), "hello world");

    // Never over an existing file.
    auto again = client->openFileUnlocked(path("new.bin"), SFTPClient::openCreateExclusive, 0644);
    ASSERT_FALSE(again);
    ASSERT_NE(again.error().as<SFTPProtocolError>(), nullptr);
    EXPECT_EQ(again.error().as<SFTPProtocolError>()->kind(), SFTPProtocolError::Kind::serverStatus);
    // The refused open must leave the contents alone, so this also rules out truncation.
    EXPECT_EQ(SFTPTest::readFile(path("new.bin")), "hello world");

    ASSERT_TRUE(client->removeFileUnlocked(path("new.bin")));
    EXPECT_FALSE(fs::exists(path("new.bin")));
    auto missing = client->removeFileUnlocked(path("new.bin"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().as<SFTPProtocolError>()->code(), 2u);
}

TEST_F(ClientFiles, AReadOnlyServerRefusesWritesWithPermissionDenied)
{
    // Written directly on disk, since the read-only server would refuse to create it.
    std::ofstream(path("kept"), std::ios::binary) << "kept";
    auto client = connect({"-R"});
    ASSERT_TRUE(client);
    std::lock_guard lock(client->operationLock());
    // The name does not exist yet, so an exclusive create has no other reason to fail than -R, and
    // status 3 is permission denied.
    auto created = client->openFileUnlocked(path("new"), SFTPClient::openCreateExclusive, 0644);
    ASSERT_FALSE(created);
    const auto* status = created.error().as<SFTPProtocolError>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->kind(), SFTPProtocolError::Kind::serverStatus);
    EXPECT_EQ(status->code(), 3u);
    EXPECT_EQ(client->removeFileUnlocked(path("kept")).error().as<SFTPProtocolError>()->code(), 3u);
    EXPECT_TRUE(fs::exists(path("kept")));
    EXPECT_FALSE(fs::exists(path("new")));
    // Reading still works, which shows that the refusals concern changes and not the connection.
    EXPECT_TRUE(client->openFileUnlocked(path("kept"), SFTPClient::openRead, 0644));
}

TEST(SFTPPathNames, OnlyOneSafeComponentPasses)
{
    // Just the exact names "." and ".." are refused, so "..." and "..hidden" pass. The name with a
    // NUL is built with its length of 4; from a plain literal it would end at the NUL and become
    // the acceptable "nu".
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"", false},           {".", false},          {"..", false},         {"a/b", false},
        {"/", false},          {"trailing/", false},  {std::string("nu\0l", 4), false},
        {".profile", true},    {"...", true},         {"with space", true},  {"中文檔名", true},
        {"-rf", true},         {"..hidden", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = SFTPClient::validatePathComponent(c.name);
        EXPECT_EQ(checked.ok(), c.safe);
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), SFTPFileOperationError::Kind::unsafeName);
            // The error carries the offending name unchanged, the embedded NUL included.
            EXPECT_EQ(checked.error().name(), c.name);
        }
    }
    EXPECT_EQ(SFTPClient::validatePathComponent("a/b").error().errorDescription(),
              "遠端伺服器傳回不安全的檔名「a/b」，操作已停止。");
}

// The name comes first and the folder second. The root is the one folder whose slash is reused,
// giving "/x" and not "//x"; any other trailing slash stays, so "/home/u/" yields two in a row. An
// empty folder gives "/x", the same result as the root.
TEST(SFTPPathNames, AppendingJoinsWithOneSlashAndNormalisesNothing)
{
    EXPECT_EQ(SFTPClient::appending("x", "/"), "/x");
    EXPECT_EQ(SFTPClient::appending("x", "/home/u"), "/home/u/x");
    EXPECT_EQ(SFTPClient::appending("x", "/home/u/"), "/home/u//x");
    EXPECT_EQ(SFTPClient::appending("x", "."), "./x");
    EXPECT_EQ(SFTPClient::appending("x", ""), "/x");
}
