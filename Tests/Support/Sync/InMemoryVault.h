#pragma once

// The real local secret vault over an in-memory keyring, in a folder the test names, and the password store
// over it: what the tests of the stores and sessions that read saved passwords start from. A fixture takes
// it as a second base and opens the vault in its set-up, once the folder it names may be used.

#include <memory>
#include <string>

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"

namespace TestSupport {

class InMemoryVault {
protected:
    void openVault(const std::string& folder)
    {
        Kelvary::LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = folder;
        vault = std::make_unique<Kelvary::LocalSecretVaultStore>(std::move(configuration));
        passwords = std::make_unique<Kelvary::KeychainStore>(*vault, keychain);
    }

    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
    std::unique_ptr<Kelvary::LocalSecretVaultStore> vault;
    std::unique_ptr<Kelvary::KeychainStore> passwords;
};

} // namespace TestSupport
