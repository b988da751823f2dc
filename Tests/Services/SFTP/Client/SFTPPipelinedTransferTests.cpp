// Test labels: sftp peer
// Transfers with many READs or WRITEs on their way, against the real OpenSSH sftp-server over pipes: files
// of the sizes around a chunk's edges arrive byte for byte both ways, a server that answers fewer bytes than
// asked still gives the whole file, and the relay (Tests/Data/sftp_relay.py) holds the WRITEs or READs back
// so that the client has all of its window out and no reply, for a cancel and for a refusal of the tenth.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "Kelvary/Services/SFTP/Client/SFTPRequestWindow.h"
#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int typeRead = 5;
constexpr int typeWrite = 6;
constexpr int typeClose = 4;
constexpr int typeRemove = 13;
constexpr int typeRmdir = 15;
constexpr int typeRename = 18;
constexpr std::size_t chunk = SFTPClient::transferChunkSize;
constexpr std::size_t window = SFTPRequestWindow::initialCount;

class PipelinedTransfers : public SFTPTest::TransferTest {
protected:
    std::size_t logged(int type) const { return SFTPTest::requestsOfType(SFTPTest::readFile(relayLog), type).size(); }

    // Once the relay holds a full window of requests of that type, and still no more after a moment.
    void expectWindowHeld(int type)
    {
        ASSERT_TRUE(relayed(type, window));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(logged(type), window) << "the client sent past its window without a reply";
    }

    static void release(SFTPClient& client) { ::kill(client.session().childProcessID(), SIGUSR1); }

    SFTPDirectoryEntry fileEntry(const std::string& name, std::uint64_t size) const
    {
        SFTPDirectoryEntry entry;
        entry.name = name;
        entry.attributes.size = size;
        entry.attributes.permissions = 0100644;
        return entry;
    }

    // Still usable: the folder lists and a small file goes up.
    void expectUsable(SFTPClient& client)
    {
        EXPECT_TRUE(client.listDirectoryUnlocked(remote));
        writeFile(local + "/after.txt", "after");
        EXPECT_TRUE(client.uploadItem(local + "/after.txt", remote, false, nullptr, std::nullopt, {}));
        EXPECT_EQ(SFTPTest::readFile(remote + "/after.txt"), "after");
    }
};

} // namespace

TEST_F(PipelinedTransfers, FilesAroundAChunksEdgesArriveByteForByteBothWays)
{
    auto client = connect();
    ASSERT_TRUE(client);
    // The edges of the half chunk OpenSSH uses, of our chunk, and a file of many windows that ends mid-chunk.
    const std::size_t sizes[] = {0, 1, 32767, 32768, 32769, chunk - 1, chunk, chunk + 1, window * chunk * 2 + 12345};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "file-" + std::to_string(size);
        writeFile(local + "/" + name, pattern(size, static_cast<char>('a' + size % 7)));
        progress.clear();
        ASSERT_TRUE(client->uploadItem(local + "/" + name, remote, false, nullptr, std::nullopt, recorder()));
        EXPECT_EQ(sha256sum(remote + "/" + name), sha256sum(local + "/" + name));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().first, size);
        // One report before the first byte and one per acknowledged chunk, counting up.
        EXPECT_EQ(progress.size(), 1 + (size + chunk - 1) / chunk);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

        fs::create_directories(local + "/back");
        progress.clear();
        ASSERT_TRUE(client->downloadItem(fileEntry(name, size), remote, local + "/back", false, nullptr, recorder()));
        EXPECT_EQ(sha256sum(local + "/back/" + name), sha256sum(remote + "/" + name));
        EXPECT_EQ(progress.size(), 1 + (size + chunk - 1) / chunk);
        EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>(size, size)));
    }
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-").empty());
    EXPECT_TRUE(namesStartingWith(local + "/back", ".corvane-").empty());
}

TEST_F(PipelinedTransfers, AServerThatAnswersFewerBytesThanAskedStillGivesTheWholeFile)
{
    // The relay cuts every READ to 20000 bytes, so every reply but the last is shorter than asked for.
    const std::size_t size = 5 * chunk + 777;
    writeFile(remote + "/short.bin", pattern(size, 'k'));
    auto client = connectThroughRelay({"--shorten-reads", "20000"});
    ASSERT_TRUE(client);
    progress.clear();
    ASSERT_TRUE(client->downloadItem(fileEntry("short.bin", size), remote, local, false, nullptr, recorder()));
    EXPECT_EQ(sha256sum(local + "/short.bin"), sha256sum(remote + "/short.bin"));
    EXPECT_EQ(progress.back().first, size);
    EXPECT_GE(logged(typeRead), size / 20000) << "the missing rest of every short reply was asked for again";

    // The edit revision reads the same way: its digest is the file's.
    auto revision = client->editingRevisionUnlocked(remote + "/short.bin", std::nullopt, nullptr, {});
    ASSERT_TRUE(revision) << revision.error().localizedDescription();
    EXPECT_EQ(revision->digest, sha256sum(remote + "/short.bin"));
    EXPECT_EQ(revision->size, size);
}

TEST_F(PipelinedTransfers, ACancelWithAFullWindowOnItsWayLeavesNothingAndTheConnectionUsable)
{
    const std::size_t size = (window + 20) * chunk;
    struct Case {
        const char* direction;
        int held;
    };
    for (const Case& c : {Case{"upload", typeWrite}, Case{"download", typeRead}}) {
        SCOPED_TRACE(c.direction);
        const bool upload = c.held == typeWrite;
        fs::remove_all(remote);
        fs::remove_all(local);
        fs::create_directories(remote);
        fs::create_directories(local);
        fs::remove(relayLog);
        writeFile((upload ? local : remote) + "/big.bin", pattern(size, 'q'));
        auto client = connectThroughRelay({"--hold", std::to_string(c.held)});
        ASSERT_TRUE(client);
        SFTPTransferCancellation token;
        auto transfer = std::async(std::launch::async, [&] {
            return upload ? client->uploadItem(local + "/big.bin", remote, false, &token, std::nullopt, {})
                          : client->downloadItem(fileEntry("big.bin", size), remote, local, false, &token, {});
        });
        expectWindowHeld(c.held);
        EXPECT_TRUE(token.cancel());
        release(*client);
        ASSERT_EQ(transfer.wait_for(30s), std::future_status::ready);
        const auto result = transfer.get();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(SFTPConnectionError::Kind::cancelled)) << result.error().localizedDescription();

        // Nothing at the final name and nothing hidden left. A reply left unread would fail the next request of
        // the connection as a reply to another.
        EXPECT_FALSE(fs::exists((upload ? remote : local) + "/big.bin"));
        EXPECT_TRUE(namesStartingWith(upload ? remote : local, ".corvane-").empty());
        EXPECT_EQ(logged(typeRename), 0u);
        EXPECT_GE(logged(typeClose), 1u);
        if (upload) {
            EXPECT_EQ(logged(typeRemove), 1u) << "the staged file";
            EXPECT_EQ(logged(typeRmdir), 1u) << "the staging folder";
        }
        expectUsable(*client);
    }
}

TEST_F(PipelinedTransfers, ARefusalOfTheTenthOfAFullWindowOfWritesFailsTheUploadAndRenamesNothing)
{
    const std::size_t size = (window + 40) * chunk;
    writeFile(local + "/big.bin", pattern(size, 'r'));
    // The tenth WRITE carries a handle sftp-server never gave: the server itself refuses it.
    auto client = connectThroughRelay({"--hold", std::to_string(typeWrite), "--before", std::to_string(typeWrite), "10",
                                       "spoil"});
    ASSERT_TRUE(client);
    auto transfer = std::async(std::launch::async, [&] {
        return client->uploadItem(local + "/big.bin", remote, false, nullptr, std::nullopt, recorder());
    });
    expectWindowHeld(typeWrite);
    release(*client);
    ASSERT_EQ(transfer.wait_for(30s), std::future_status::ready);
    const auto result = transfer.get();
    ASSERT_FALSE(result);
    const auto* refused = result.error().as<SFTPProtocolError>();
    ASSERT_NE(refused, nullptr) << result.error().localizedDescription();
    EXPECT_EQ(refused->kind(), SFTPProtocolError::Kind::serverStatus);
    EXPECT_EQ(refused->code(), 4u);

    // The nine before it were counted, nothing after it; no rename, and the staging is gone.
    EXPECT_EQ(progress.back().first, 9 * chunk);
    EXPECT_EQ(logged(typeRename), 0u);
    EXPECT_FALSE(fs::exists(remote + "/big.bin"));
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-").empty());
    // Each of the nine acknowledgements made room for one more WRITE and grew the window by one; none went
    // out after the refusal.
    EXPECT_EQ(logged(typeWrite), window + 2 * 9);
    expectUsable(*client);
}

TEST_F(PipelinedTransfers, ARequestOfAnotherThreadIsAnsweredWhileATransferWaitsForItsWindow)
{
    const std::size_t size = (window + 20) * chunk;
    writeFile(local + "/big.bin", pattern(size, 's'));
    fs::create_directories(remote + "/sub");
    writeFile(remote + "/sub/inside.txt", "inside");
    auto client = connectThroughRelay({"--hold", std::to_string(typeWrite)});
    ASSERT_TRUE(client);
    auto transfer = std::async(std::launch::async, [&] {
        return client->uploadItem(local + "/big.bin", remote, false, nullptr, std::nullopt, {});
    });
    ASSERT_TRUE(relayed(typeWrite, window));

    // The upload's WRITEs are all out and unanswered; a listing and a rename of this thread come back.
    auto listed = client->listDirectoryUnlocked(remote + "/sub");
    ASSERT_TRUE(listed) << listed.error().localizedDescription();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "inside.txt");
    ASSERT_TRUE(client->rename(remote + "/sub/inside.txt", remote + "/sub/renamed.txt"));
    EXPECT_TRUE(fs::exists(remote + "/sub/renamed.txt"));
    EXPECT_EQ(transfer.wait_for(0s), std::future_status::timeout) << "the upload is still waiting";

    release(*client);
    ASSERT_EQ(transfer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(transfer.get());
    EXPECT_EQ(sha256sum(remote + "/big.bin"), sha256sum(local + "/big.bin"));
}

TEST_F(PipelinedTransfers, RepliesInAnyOrderAndShorterThanAskedAreAssembledInOrder)
{
    // The stand-in answers each batch of READs last first, every reply shorter than asked.
    const std::size_t size = 700001;
    auto client = SFTPTest::clientOver(
        SFTPTest::standIn(scratch.file("standin.log"), clock, {"scrambled-file", std::to_string(size)}));
    ASSERT_TRUE(client);
    std::string expected(size, '\0');
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>((i * 31 + (i >> 9)) & 0xFF);
    writeFile(scratch.file("expected.bin"), expected);

    ASSERT_TRUE(client->downloadItem(fileEntry("scrambled.bin", size), "/srv", local, false, nullptr, recorder()));
    EXPECT_EQ(sha256sum(local + "/scrambled.bin"), sha256sum(scratch.file("expected.bin")));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    auto revision = client->editingRevisionUnlocked("/srv/scrambled.bin", std::nullopt, nullptr, {});
    ASSERT_TRUE(revision) << revision.error().localizedDescription();
    EXPECT_EQ(revision->digest, sha256sum(scratch.file("expected.bin")));
}
