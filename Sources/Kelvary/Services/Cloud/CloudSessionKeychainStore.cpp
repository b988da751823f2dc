#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"

namespace Kelvary {

CloudSessionLegacyImportPolicy cloudSessionLegacyImportPolicy(const AppInfoValues& info)
{
    if (appInfoFlag(info, AppInfoKeys::developmentMode) || appInfoFlag(info, AppInfoKeys::updateLabMode)) {
        return CloudSessionLegacyImportPolicy::isolatedChannel;
    }
    return CloudSessionLegacyImportPolicy::productionCompatible;
}

namespace CloudSessionKeychainStore {

namespace {

Result<std::string, SecretStoreError> text(const SecretBytes& bytes)
{
    const std::string value(reinterpret_cast<const char*>(bytes.view().data()), bytes.view().size());
    if (!isWellFormedUTF8(value)) return fail(SecretStoreError(KeychainStoreError::invalidData()));
    return value;
}

} // namespace

Result<std::optional<std::string>, SecretStoreError> refreshToken(LocalSecretVaultStore& vault, KeychainBackend& legacy,
                                                                  const std::string& projectID,
                                                                  CloudSessionLegacyImportPolicy policy)
{
    auto stored = vault.data(service, projectID);
    if (!stored) return fail(stored.error());
    if (stored->has_value()) {
        auto value = text(**stored);
        if (!value) return fail(value.error());
        return std::optional<std::string>(std::move(value.value()));
    }
    if (policy == CloudSessionLegacyImportPolicy::isolatedChannel) return std::optional<std::string>();

    auto allowed = vault.shouldImportLegacy(service, projectID);
    if (!allowed) return fail(allowed.error());
    if (!*allowed) return std::optional<std::string>();

    KeychainReadResult read = legacy.copyData(std::string(service), projectID);
    if (read.status == KeychainStatus::itemNotFound) return std::optional<std::string>();
    if (read.status != KeychainStatus::success) {
        return fail(SecretStoreError(KeychainStoreError::operationFailed(read.status, legacy.message(read.status).value_or(""))));
    }
    if (!read.data) return fail(SecretStoreError(KeychainStoreError::invalidData()));
    // SecretBytes zeroes the imported copy on every way out.
    const SecretBytes imported = std::move(*read.data);
    if (auto saved = vault.save(imported, service, projectID); !saved) return fail(saved.error());
    auto value = text(imported);
    if (!value) return fail(value.error());
    return std::optional<std::string>(std::move(value.value()));
}

Result<void, SecretStoreError> save(LocalSecretVaultStore& vault, const std::string& projectID,
                                    const std::string& refreshToken)
{
    return vault.save(SecretBytes::fromString(refreshToken), service, projectID);
}

Result<void, SecretStoreError> remove(LocalSecretVaultStore& vault, const std::string& projectID)
{
    auto removed = vault.remove(service, projectID);
    if (!removed) return fail(removed.error());
    return {};
}

} // namespace CloudSessionKeychainStore

} // namespace Kelvary
