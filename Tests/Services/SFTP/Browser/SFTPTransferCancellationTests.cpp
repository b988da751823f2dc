// Test labels: sftp
// The cancel token of one transfer: cancelled before the commit, or committing and no longer cancellable.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

using namespace Kelvary;

TEST(SFTPTransferCancellation, CancelledBeforeTheCommit)
{
    SFTPTransferCancellation token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_TRUE(token.cancel());
    EXPECT_TRUE(token.cancel()); // twice: still cancelled, still answered true
    EXPECT_TRUE(token.isCancelled());

    auto commit = token.beginCommitting();
    ASSERT_FALSE(commit.ok());
    EXPECT_EQ(commit.error().kind(), SFTPConnectionError::Kind::cancelled);
    EXPECT_EQ(commit.error().errorDescription(), "SFTP 操作已取消。");
    // The refused commit left the token cancellable: it never became committing.
    EXPECT_TRUE(token.cancel());
    EXPECT_FALSE(token.beginCommitting().ok());
}

TEST(SFTPTransferCancellation, CommittingRefusesCancel)
{
    SFTPTransferCancellation token;
    ASSERT_TRUE(token.beginCommitting().ok());
    EXPECT_FALSE(token.cancel());
    EXPECT_FALSE(token.isCancelled());
    EXPECT_FALSE(token.cancel());
    EXPECT_FALSE(token.isCancelled());
}

TEST(SFTPTransferCancellation, RaceBetweenCancelAndCommitHasOneWinner)
{
    for (int round = 0; round < 500; ++round) {
        SFTPTransferCancellation token;
        std::atomic<bool> go = false;
        bool cancelAnswer = false;
        bool committed = false;
        std::thread worker([&] {
            while (!go.load()) std::this_thread::yield();
            committed = token.beginCommitting().ok();
        });
        go.store(true);
        cancelAnswer = token.cancel();
        worker.join();
        ASSERT_NE(cancelAnswer, committed) << "round " << round;
        EXPECT_EQ(token.isCancelled(), cancelAnswer);
    }
}
