/*
 * Reads, writes and deletes one secret per project ID in the vault under a fixed service name, and
 * falls back to the legacy keyring when a read finds no vault entry. The fallback has to pass the
 * policy and then the vault's own import check, and what it finds is saved to the vault before it
 * is returned. Failures come back as results, while a missing session is an empty optional and not
 * an error.
 */
#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"

namespace Kelvary {

CloudSessionLegacyImportPolicy cloudSessionLegacyImportPolicy(const AppInfoValues& info)
{
    // Either flag alone is enough to isolate the channel.
    if (appInfoFlag(info, AppInfoKeys::developmentMode) || appInfoFlag(info, AppInfoKeys::updateLabMode)) {
        return CloudSessionLegacyImportPolicy::isolatedChannel;
    }
    return CloudSessionLegacyImportPolicy::productionCompatible;
}

namespace CloudSessionKeychainStore {

namespace {

// The token itself, once its bytes are known to be text.
Result<SecretBytes, SecretStoreError> text(SecretBytes bytes)
{
    const std::string_view value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!isWellFormedUTF8(value)) return fail(SecretStoreError(KeychainStoreError::invalidData()));
    return bytes;
}

} // namespace

Result<std::optional<SecretBytes>, SecretStoreError> refreshToken(LocalSecretVaultStore& vault, KeychainBackend& legacy,
                                                                  const std::string& projectID,
                                                                  CloudSessionLegacyImportPolicy policy)
{
    auto stored = vault.data(service, projectID);
    if (!stored) return fail(stored.error());
    if (stored->has_value()) {
        auto value = text(std::move(**stored));
        if (!value) return fail(value.error());
        return std::optional<SecretBytes>(std::move(value.value()));
    }
    // Decided before the import check and the keyring read, so an isolated channel queries neither
    // of them.
    if (policy == CloudSessionLegacyImportPolicy::isolatedChannel) return std::optional<SecretBytes>();

    auto allowed = vault.shouldImportLegacy(service, projectID);
    if (!allowed) return fail(allowed.error());
    if (!*allowed) return std::optional<SecretBytes>();

    KeychainReadResult read = legacy.copyData(std::string(service), projectID);
    // A missing item means there is no session. Other failures are reported, so that they are not
    // mistaken for a signed-out state.
    if (read.status == KeychainStatus::itemNotFound) return std::optional<SecretBytes>();
    if (read.status != KeychainStatus::success) {
        return fail(SecretStoreError(KeychainStoreError::operationFailed(read.status, legacy.message(read.status).value_or(""))));
    }
    if (!read.data) return fail(SecretStoreError(KeychainStoreError::invalidData()));
    // SecretBytes zeroes the imported copy on every way out.
    SecretBytes imported = std::move(*read.data);
    // A failed save fails the whole read, so the token is not handed out unless the vault holds
    // it.
    if (auto saved = vault.save(imported, service, projectID); !saved) return fail(saved.error());
    auto value = text(std::move(imported));
    if (!value) return fail(value.error());
    return std::optional<SecretBytes>(std::move(value.value()));
}

Result<void, SecretStoreError> save(LocalSecretVaultStore& vault, const std::string& projectID,
                                    const SecretBytes& refreshToken)
{
    return vault.save(refreshToken, service, projectID);
}

Result<void, SecretStoreError> remove(LocalSecretVaultStore& vault, const std::string& projectID)
{
    auto removed = vault.remove(service, projectID);
    if (!removed) return fail(removed.error());
    return {};
}

} // namespace CloudSessionKeychainStore

} // namespace Kelvary
