#pragma once

// A test on the ssh tests' application-support root, prepared, with the real vault over an in-memory keyring
// in a folder of the test's own; and the same for tests against a real sshd, skipped where none can run.

#include "Kelvary/Services/Common/AppPaths.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"
#include "Support/SSH/SshTestRoot.h"

#include <gtest/gtest.h>

namespace SshTest {

class VaultTest : public ::testing::Test, protected TestSupport::InMemoryVault {
protected:
    void SetUp() override
    {
        root();
        ASSERT_TRUE(Kelvary::AppPaths::prepare().ok());
        openVault(folder.file("Secret Vault"));
    }

    TestSupport::TemporaryDirectory folder;
};

class PeerVaultTest : public VaultTest {
protected:
    void SetUp() override
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        VaultTest::SetUp();
    }
};

} // namespace SshTest
