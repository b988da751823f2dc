// Test labels: platform
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;
using Operation = InMemoryKeychainBackend::Operation;

// Checks the in-memory and the Secret Service back ends through the same four calls, add,
// copyData, exists and remove, which answer with KeychainStatus codes. The first two tests pin
// down the in-memory one: its ordinary answers, then the forced statuses, answers without data and
// the hook that runs before an add. The last test points the session bus address at a socket that
// does not exist, so the real back end has no service to reach. Each test makes its own back end
// and items.
TEST(InMemoryKeychainBackend, SpeaksTheKeychainStatuses)
{
    InMemoryKeychainBackend keychain;
    const std::string service = "tw.local.Kelvary.local-secret-vault-root";
    EXPECT_EQ(keychain.copyData(service, "vault-v1").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.exists(service, "vault-v1"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove(service, "vault-v1"), KeychainStatus::itemNotFound);

    Bytes key(32, 0x5a);
    EXPECT_EQ(keychain.add(service, "vault-v1", SecretBytes(key)), KeychainStatus::success);
    EXPECT_EQ(keychain.add(service, "vault-v1", SecretBytes(Bytes(32, 1))), KeychainStatus::duplicateItem);
    auto read = keychain.copyData(service, "vault-v1");
    ASSERT_EQ(read.status, KeychainStatus::success);
    ASSERT_TRUE(read.data.has_value());
    EXPECT_TRUE(read.data->equals(key));
    EXPECT_EQ(keychain.exists(service, "vault-v1"), KeychainStatus::success);
    // Near misses: another account under the same service, then the same account under a service
    // one character longer. Both parts must match exactly.
    EXPECT_EQ(keychain.exists(service, "vault-v2"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.exists(service + "x", "vault-v1"), KeychainStatus::itemNotFound);

    // An empty service or account is a bad argument, which is kept apart from an item that is
    // merely absent.
    EXPECT_EQ(keychain.add("", "a", SecretBytes(key)), KeychainStatus::invalidParameter);
    EXPECT_EQ(keychain.copyData("s", "").status, KeychainStatus::invalidParameter);

    EXPECT_EQ(keychain.remove(service, "vault-v1"), KeychainStatus::success);
    EXPECT_EQ(keychain.itemCount(), 0u);
}

TEST(InMemoryKeychainBackend, StandsInForFailuresAndRaces)
{
    InMemoryKeychainBackend keychain;
    keychain.setItem("s", "short", Bytes(16, 1));
    EXPECT_EQ(keychain.copyData("s", "short").data->size(), 16u);

    keychain.forceStatus(Operation::copyData, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copyData("s", "short").status, KeychainStatus::interactionNotAllowed);
    // Passing nullopt takes the forced status away; the item was never touched, so the next read
    // succeeds again.
    keychain.forceStatus(Operation::copyData, std::nullopt);
    EXPECT_EQ(keychain.copyData("s", "short").status, KeychainStatus::success);

    keychain.setAnswersWithoutData(true);
    // Success without bytes is a possible answer, so a caller has to check data as well as status
    // before using it.
    auto withoutData = keychain.copyData("s", "short");
    EXPECT_EQ(withoutData.status, KeychainStatus::success);
    EXPECT_FALSE(withoutData.data.has_value());
    keychain.setAnswersWithoutData(false);

    // Another process adds the item between a failed read and our add.
    keychain.setBeforeNextAdd([&] { keychain.setItem("s", "root", Bytes(32, 7)); });
    // The hook stores 32 bytes of 7 first, so this add of 9s meets a duplicate and the 7s stay.
    EXPECT_EQ(keychain.add("s", "root", SecretBytes(Bytes(32, 9))), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.item("s", "root"), Bytes(32, 7));
    EXPECT_EQ(keychain.add("s", "other", SecretBytes(Bytes(32, 9))), KeychainStatus::success);

    // The reads so far are the plain one, the forced one, the one after clearing and the one
    // without data. Forced answers count too, while items placed with setItem do not count as
    // adds.
    EXPECT_EQ(keychain.callCount(Operation::copyData), 4u);
    EXPECT_EQ(keychain.callCount(Operation::add), 2u);
    EXPECT_EQ(keychain.callCount(Operation::exists), 0u);
}

TEST(KeychainStatus, MessagesNameTheProblem)
{
    EXPECT_NE(KeychainStatus::message(KeychainStatus::notAvailable)->find("Secret Service"), std::string::npos);
    EXPECT_TRUE(KeychainStatus::message(KeychainStatus::itemNotFound).has_value());
    EXPECT_FALSE(KeychainStatus::message(-1).has_value());
}

// Without a reachable Secret Service every operation fails clearly; nothing falls back to a file.
TEST(SecretServiceKeychainBackend, ReportsNoServiceWithoutASessionBus)
{
    TestSupport::TemporaryDirectory dir;
    // The path lies in the fresh directory, so no socket can be there, and the same directory is
    // checked for stray files at the end.
    std::string address = "unix:path=" + dir.file("no-bus-here");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");
    auto keychain = makeSecretServiceKeychainBackend();
    EXPECT_EQ(keychain->copyData("tw.local.Kelvary.local-secret-vault-root", "vault-v1").status,
              KeychainStatus::notAvailable);
    EXPECT_EQ(keychain->exists("s", "a"), KeychainStatus::notAvailable);
    EXPECT_EQ(keychain->add("s", "a", SecretBytes(Bytes(32, 1))), KeychainStatus::notAvailable);
    EXPECT_EQ(keychain->remove("s", "a"), KeychainStatus::notAvailable);
    // Arguments are checked before the service is needed: even with no bus, an empty service gives
    // invalidParameter and not notAvailable.
    EXPECT_EQ(keychain->add("", "a", SecretBytes(Bytes(32, 1))), KeychainStatus::invalidParameter);
    // Nothing was written anywhere as a substitute.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
