// Test labels: sftp peer
// Two ways a transfer could stall or grow without bound. An upload and a pipelined read on one connection,
// through the relay (Tests/Data/sftp_relay.py --tight) whose pipes hold one page each, so that replies
// nobody reads soon stop the real sftp-server from reading requests: both must end, on a clock that never
// moves (no time-out rescues them). And the python3 stand-in that answers reads near the start of its file
// with one byte and the rest in full: the client must not ask for the rest of the file meanwhile, and gives
// up a read whose position the server keeps starving.

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "Kelvary/Services/SFTP/Client/SFTPReadPipeline.h"
#include "Kelvary/Services/SFTP/Client/SFTPRequestWindow.h"
#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr int typeRead = 5;

class TransferStalls : public SFTPTest::TransferTest {
protected:
    SFTPDirectoryEntry fileEntry(const std::string& name, std::uint64_t size) const
    {
        SFTPDirectoryEntry entry;
        entry.name = name;
        entry.attributes.size = size;
        entry.attributes.permissions = 0100644;
        return entry;
    }

    // How far past the bytes served without a gap each READ of the stand-in's log reached, at most.
    static std::uint64_t furthestAhead(const std::string& log)
    {
        std::uint64_t furthest = 0;
        for (const auto& line : SFTPTest::requestsOfType(log, typeRead)) {
            std::istringstream fields(line);
            int type = 0;
            std::uint32_t id = 0;
            std::uint64_t ahead = 0;
            fields >> type >> id >> ahead;
            furthest = std::max(furthest, ahead);
        }
        return furthest;
    }
};

} // namespace

TEST_F(TransferStalls, AnUploadBesideAPipelinedReadEndsWhenNothingQueuesBetweenClientAndServer)
{
    const std::size_t size = 32 * mebibyte;
    writeFile(local + "/up.bin", pattern(size, 'u'));
    writeFile(remote + "/checked.bin", pattern(size, 'c'));
    auto client = connectThroughRelay({"--tight"});
    ASSERT_TRUE(client);

    // The transfer lane's upload and the check lane's revision read, as the remote store runs them.
    auto upload = std::async(std::launch::async, [&] {
        return client->uploadItem(local + "/up.bin", remote, false, nullptr, std::nullopt, {});
    });
    auto check = std::async(std::launch::async, [&] {
        return client->editingRevisionUnlocked(remote + "/checked.bin", std::nullopt, nullptr, {});
    });
    const bool ended = upload.wait_for(90s) == std::future_status::ready && check.wait_for(30s) == std::future_status::ready;
    // Stalled, both wait for ever on this clock: closing lets them go, so that the test can report.
    if (!ended) client->close();
    ASSERT_TRUE(ended) << "the upload and the read stalled each other";

    const auto uploaded = upload.get();
    ASSERT_TRUE(uploaded) << uploaded.error().localizedDescription();
    EXPECT_EQ(sha256sum(remote + "/up.bin"), sha256sum(local + "/up.bin"));
    EXPECT_TRUE(namesStartingWith(remote, ".corvane-").empty());
    const auto revision = check.get();
    ASSERT_TRUE(revision) << revision.error().localizedDescription();
    EXPECT_EQ(revision->digest, sha256sum(remote + "/checked.bin"));
    EXPECT_EQ(revision->size, size);
}

TEST_F(TransferStalls, AServerThatAnswersShortAtThePositionGetsNoMoreThanTheBudgetAskedAhead)
{
    // The stand-in's byte i is i mod 251.
    const std::size_t size = 48 * mebibyte;
    std::string expected(size, '\0');
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>(i % 251);
    writeFile(scratch.file("expected.bin"), expected);
    // A full window of full-length requests, and the one short range at the position that is asked again.
    const std::uint64_t budget = SFTPRequestWindow::maximumCount * SFTPClient::transferChunkSize;
    const std::uint64_t bound = budget + 2 * SFTPClient::transferChunkSize;

    struct Case {
        const char* what;
        std::size_t oneByteBelow;
        bool completes;
    };
    const Case cases[] = {
        // 32 one-byte answers, then the whole file.
        {"a slow start", 32, true},
        // More one-byte answers in a row than the pipeline waits through.
        {"a starved position", 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logPath = scratch.file(std::string("standin-") + std::to_string(c.oneByteBelow) + ".log");
        fs::remove_all(local);
        fs::create_directories(local);
        auto client = SFTPTest::clientOver(
            SFTPTest::standIn(logPath, clock, {"short-at-start", std::to_string(size), std::to_string(c.oneByteBelow)}));
        ASSERT_TRUE(client);
        const auto result = client->downloadItem(fileEntry("slow.bin", size), "/srv", local, false, nullptr, recorder());
        EXPECT_LE(furthestAhead(SFTPTest::readFile(logPath)), bound) << "asked ahead of the position beyond the budget";
        if (c.completes) {
            ASSERT_TRUE(result) << result.error().localizedDescription();
            EXPECT_EQ(sha256sum(local + "/slow.bin"), sha256sum(scratch.file("expected.bin")));
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(SFTPProtocolError::Kind::starvedRead)) << result.error().localizedDescription();
        EXPECT_EQ(result.error().localizedDescription(), "SFTP 伺服器每次只傳回極少的資料，傳輸已停止。");
        EXPECT_FALSE(fs::exists(local + "/slow.bin"));
        EXPECT_TRUE(namesStartingWith(local, ".corvane-").empty());
        // The pipeline drained what it had on its way: the connection still answers in step.
        EXPECT_TRUE(client->attributesUnlocked("/srv/slow.bin"));
    }
}
