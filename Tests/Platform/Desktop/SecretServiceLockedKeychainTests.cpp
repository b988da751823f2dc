// Test labels: peer
#include <gtest/gtest.h>

#include <cstdlib>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Support/Desktop/SecretServiceSession.h"

using namespace Kelvary;
using TestSupport::runCommand;
using TestSupport::SecretServiceSession;

// A keyring that is locked and cannot be unlocked without a person (no display for the prompt) must never
// read as "no such item": the vault would take that for a missing root key.
TEST(SecretServiceLockedKeychain, ALockedCollectionIsNotAnEmptyOne)
{
    if (auto missing = SecretServiceSession::missingProgram()) {
        FAIL() << *missing << " is not installed (packages dbus, gnome-keyring, libsecret-tools)";
    }
    SecretServiceSession session;
    std::string failure;
    ASSERT_TRUE(session.start(failure)) << failure;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    auto keychain = makeSecretServiceKeychainBackend();
    const std::string service = "tw.local.Kelvary.local-secret-vault-root";
    ASSERT_EQ(keychain->add(service, "vault-v1", SecretBytes(Bytes(32, 0x42))), KeychainStatus::success);

    auto locked = runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                              "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                              "array:objpath:/org/freedesktop/secrets/collection/login"});
    ASSERT_EQ(locked.status, 0);

    auto read = keychain->copyData(service, "vault-v1");
    EXPECT_EQ(read.status, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(read.data.has_value());
    // Existence is known without the secret.
    EXPECT_EQ(keychain->exists(service, "vault-v1"), KeychainStatus::success);
    EXPECT_EQ(keychain->add(service, "vault-v1", SecretBytes(Bytes(32, 0x43))), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain->add(service, "vault-v2", SecretBytes(Bytes(32, 0x43))), KeychainStatus::interactionNotAllowed);

    session.stop();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
