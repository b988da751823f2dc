// Test labels: sftp peer
// A transfer that could stall: an upload and a pipelined read on one connection, through the relay
// (Tests/Data/sftp_relay.py --tight) whose pipes hold one page each, so that replies nobody reads soon stop
// the real sftp-server from reading requests: both must end, on a clock that never moves (no time-out
// rescues them).

#include <gtest/gtest.h>

#include <future>

#include "Support/SSH/SFTPTransferFixture.h"

using namespace Kelvary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
using TransferStalls = SFTPTest::TransferTest;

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
