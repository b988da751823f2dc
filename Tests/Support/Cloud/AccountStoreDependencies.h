#pragma once

// What a test's cloud account store is built from: the parts a test varies (the configuration, if any, the
// HTTP client, the vault and the keyring that older versions kept the session in, the user defaults and the
// keychain worker), and no browser: opening the authorization page fails, so that no sign-in leaves the
// computer unless the test gives an opener of its own. Header only, like the configuration it takes.

#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <optional>

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"

namespace TestSupport {

// Without a configuration the store reports the missing configuration file, as a build without one does.
inline Kelvary::CloudAccountStore::Dependencies accountStoreDependencies(
    std::optional<Kelvary::CloudConfiguration> configuration, Kelvary::HTTPClient& http,
    Kelvary::LocalSecretVaultStore& vault, std::shared_ptr<Kelvary::KeychainBackend> legacyKeychain,
    Kelvary::UserDefaults& defaults, Kelvary::SerialWorker& keychainWorker)
{
    Kelvary::CloudAccountStore::Dependencies values;
    if (configuration) values.configuration = std::move(*configuration);
    values.http = &http;
    values.vault = &vault;
    values.legacyKeychain = std::move(legacyKeychain);
    values.defaults = &defaults;
    values.keychainWorker = &keychainWorker;
    values.openAuthorizationURL = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    return values;
}

} // namespace TestSupport
