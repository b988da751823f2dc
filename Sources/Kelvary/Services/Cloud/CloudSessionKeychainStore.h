#pragma once

// Where the Firebase refresh token outlives the process: the local secret vault, service
// "tw.local.Kelvary.firebase-session", account = the Firebase project identifier, the token's UTF-8 bytes. An
// older version kept it as a keyring item of the same service and account: that item is imported once, and
// never after the vault's entry was deleted (sign-out), nor ever in an isolated channel (a development or
// update-lab build), which instead wipes the stored session once so that it starts without the session other
// builds stored. The calls may wait on the keyring: run them on the keychain worker.

#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Application/AppInfoValues.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"

namespace Kelvary {

enum class CloudSessionLegacyImportPolicy { productionCompatible, isolatedChannel };

// Isolated when the build info says CorvaneDevelopmentMode or CorvaneUpdateLabMode is the Boolean true.
CloudSessionLegacyImportPolicy cloudSessionLegacyImportPolicy(const AppInfoValues& info);

namespace CloudSessionKeychainStore {

inline constexpr std::string_view service = "tw.local.Kelvary.firebase-session";
// The user-defaults flag set once an isolated channel has wiped the stored session.
inline constexpr const char* isolatedChannelResetKey = "cloudSession.isolatedChannelReset.v1";

// The stored refresh token, importing the older keyring item once where the policy allows; nothing when there
// is no session. Bytes that are not UTF-8 are `KeychainStoreError::invalidData`.
Result<std::optional<std::string>, SecretStoreError> refreshToken(LocalSecretVaultStore& vault, KeychainBackend& legacy,
                                                                  const std::string& projectID,
                                                                  CloudSessionLegacyImportPolicy policy);

Result<void, SecretStoreError> save(LocalSecretVaultStore& vault, const std::string& projectID,
                                    const std::string& refreshToken);
// Deletes the entry and keeps the older item from ever being imported.
Result<void, SecretStoreError> remove(LocalSecretVaultStore& vault, const std::string& projectID);

} // namespace CloudSessionKeychainStore

} // namespace Kelvary
