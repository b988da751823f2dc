#pragma once

// Signing an account in at the Firebase Auth emulator the way the application keeps a sign-in: the emulator's
// session for a Google account (`subject`, with the address subject@example.com), its refresh token stored in
// the local secret vault under the Firebase project, and the account store restoring it from there.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/TaskWaiting.h"
#include "peers/FirebaseAuthEmulator.h"

namespace TestSupport {

// The refresh token of a new session of `subject` at the emulator; none when it refused the sign-in.
inline std::optional<std::string> emulatorRefreshToken(TestPeers::FirebaseAuthEmulator& auth,
                                                       const std::string& subject)
{
    using TestPeers::FirebaseAuthEmulator;
    auto reply = auth.signInWithGoogle(FirebaseAuthEmulator::googleIDToken(subject, subject + "@example.com"));
    if (!reply || !reply->contains("refreshToken")) return std::nullopt;
    return (*reply)["refreshToken"].get<std::string>();
}

// The ID token of a new session of `subject` at the emulator, for a test's own reads and writes as that
// account; none when it refused the sign-in.
inline std::optional<std::string> emulatorIDToken(TestPeers::FirebaseAuthEmulator& auth, const std::string& subject)
{
    using TestPeers::FirebaseAuthEmulator;
    auto reply = auth.signInWithGoogle(FirebaseAuthEmulator::googleIDToken(subject, subject + "@example.com"));
    if (!reply || !reply->contains("idToken")) return std::nullopt;
    return (*reply)["idToken"].get<std::string>();
}

// A new session of `subject`, stored where a sign-in to `projectID` keeps it: the account store restores it at
// its next restore.
inline void storeEmulatorSession(TestPeers::FirebaseAuthEmulator& auth, Kelvary::LocalSecretVaultStore& vault,
                                 const std::string& projectID, const std::string& subject)
{
    const auto refreshToken = emulatorRefreshToken(auth, subject);
    ASSERT_TRUE(refreshToken) << "the Auth emulator refused the sign-in of " << subject;
    ASSERT_TRUE(Kelvary::CloudSessionKeychainStore::save(vault, projectID, Kelvary::SecretBytes::fromString(*refreshToken)).ok());
}

// The account store signed in by restoring a stored session; `uid` is the account's.
inline void restoreSignedIn(Kelvary::CloudAccountStore& account, std::string& uid)
{
    TestSupport::waitForTask(account.restoreIfPossible(false));
    ASSERT_TRUE(account.state().isSignedIn()) << account.state().message;
    uid = account.state().account.uid;
}

// Both: `account`, whose vault is `vault` and whose project is `projectID`, signed in as `subject`.
inline void signInAtEmulator(TestPeers::FirebaseAuthEmulator& auth, Kelvary::LocalSecretVaultStore& vault,
                             const std::string& projectID, const std::string& subject,
                             Kelvary::CloudAccountStore& account, std::string& uid)
{
    ASSERT_NO_FATAL_FAILURE(storeEmulatorSession(auth, vault, projectID, subject));
    ASSERT_NO_FATAL_FAILURE(restoreSignedIn(account, uid));
}

} // namespace TestSupport
