// Test labels: pty peer
// The snippet prompt guard fed with the slices the process host delivers from a real ssh in a real pty, asking
// for a password of a loopback sshd started by the test.

#include "Kelvary/Models/Snippets/SnippetInputPromptGuard.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kelvary::SnippetInputPromptGuard;

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST(SnippetGuardSshPrompt, SshsPasswordPromptBlocksUntilTheAnswer)
{
    // A machine that cannot run the test sshd makes the test fail with the reason, so a missing
    // peer is not hidden as a skip.
    if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    TestSupport::TemporaryDirectory folder;
    const std::string knownHosts = folder.file("known_hosts");
    // StrictHostKeyChecking=yes makes ssh refuse a host key it does not know, so the line must be
    // in the file before ssh starts.
    ASSERT_TRUE(server->appendKnownHostsLine(knownHosts));

    OndrelTest::ProcessHarness ssh(OndrelTest::TestLoop::Clock::Real);
    SnippetInputPromptGuard guard;
    std::size_t slices = 0;
    // The guard sees the same slice boundaries the host delivered. The count only goes into the
    // failure message.
    ssh.recorder->onData = [&](std::span<const std::uint8_t> slice) {
        guard.receive(slice);
        ++slices;
    };
    // The guard is told of the keys before the child gets them, so output that answers an Enter
    // cannot reach the guard ahead of that Enter.
    const auto type = [&](const std::string& keys) {
        guard.userInput({reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()});
        ssh.send(keys);
    };
    ASSERT_TRUE(ssh.start("/usr/bin/ssh",
                          {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + knownHosts, "-o", "StrictHostKeyChecking=yes",
                           "-o", "PreferredAuthentications=password", "-p", std::to_string(server->port()), "--",
                           server->user().name() + "@127.0.0.1"},
                          std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                                   "HOME=" + folder.path()}));
    const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
    auto recorder = ssh.recorder;
    // An early exit of ssh also ends the wait, so the next assertion checks that it was the prompt
    // that ended it.
    ASSERT_TRUE(ssh.loop->runUntil([&] { return endsWith(recorder->output, prompt) || recorder->exited; }))
        << recorder->output;
    ASSERT_TRUE(endsWith(recorder->output, prompt)) << recorder->output;
    EXPECT_TRUE(guard.isBlocked()) << guard.line() << " after " << slices << " slices";

    // Three characters without a line end are not yet an answer, so the block has to hold.
    type(server->user().password().substr(0, 3));
    EXPECT_TRUE(guard.isBlocked());
    type(server->user().password().substr(3) + "\r");
    EXPECT_FALSE(guard.isBlocked());
    // The server's log shows that the two typed parts arrived as one correct password.
    ASSERT_TRUE(server->waitForLog("Accepted password for " + server->user().name())) << server->log();
    type("exit\r");
    EXPECT_TRUE(ssh.waitForExit());
}
