#pragma once

// The main window of MainWindowFixture.h with a real sshd on 127.0.0.1 for each test, whose host key the
// application's known-hosts file already trusts.

#include "Support/Views/MainWindowFixture.h"

#include "peers/SshdFixture.h"

#include <memory>
#include <string>

namespace UITest {

class MainWindowPeerTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        MainWindowTest::SetUp();
        if (HasFatalFailure()) return;
        std::string failure;
        server = TestPeers::SshdFixture::start({}, &failure);
        ASSERT_TRUE(server) << failure;
        ASSERT_TRUE(server->appendKnownHostsLine(HostsTest::rootFile("known_hosts")));
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        server.reset();
    }

    std::unique_ptr<TestPeers::SshdFixture> server;
};

} // namespace UITest
