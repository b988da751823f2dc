#pragma once

// The settings window's sync stores for a test, over the test's own preferences, local secret vault and
// folder: the account store (its cloud configuration, clock, browser and retry recheck as the test chooses),
// the sync switch, the vault store, the automatic host and connection-log passes, the round coordinator and
// the activation store, with the journal, master keys, HTTP client and workers they share. A fixture takes it
// as a second base, places it in its set-up and releases it before its own stores go.

#include "Kelvary/Platform/Application/AppInfoValues.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Kelvary/Views/Settings/SettingsSyncStores.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace UITest {

class SettingsSyncTestStores {
protected:
    // Where the stores keep what a computer keeps; all of it must outlive the stores.
    void placeSyncStores(Kelvary::UserDefaults& defaults, Kelvary::LocalSecretVaultStore& vault,
                         std::shared_ptr<Kelvary::KeychainBackend> keychain, Kelvary::KeychainStore& passwords,
                         std::string folder)
    {
        local_ = Local{&defaults, &vault, std::move(keychain), &passwords, std::move(folder)};
        journal = std::make_unique<Kelvary::SyncDiagnosticsJournal>(local_->folder + "/Sync Diagnostics/events.json");
        keys = std::make_unique<Kelvary::VaultMasterKeyStore>(vault, local_->keychain);
    }

    // The sync stores over `configuration` (none: sign-in not configured) and `availability`; the
    // configuration's document database, if any, serves the vault store too.
    void makeSyncStores(Kelvary::Result<Kelvary::CloudConfiguration, Kelvary::CloudConfigurationError> configuration,
                        Kelvary::SyncFeatureAvailability availability,
                        Kelvary::CloudClock clock = Kelvary::CloudClock::system(), Kelvary::AppInfoValues info = {})
    {
        const QUrl apiRoot = configuration.ok() ? configuration.value().endpoints.firestoreAPIRoot : QUrl();
        Kelvary::CloudAccountStore::Dependencies account;
        account.configuration = std::move(configuration);
        account.info = std::move(info);
        account.http = &http;
        account.vault = local_->vault;
        account.legacyKeychain = local_->keychain;
        account.defaults = local_->defaults;
        account.keychainWorker = &worker;
        account.openAuthorizationURL = browser ? browser : [](QUrl) -> QCoro::Task<bool> { co_return false; };
        account.clock = std::move(clock);
        account.retryRecheckInterval = retryRecheckInterval;
        cloudAccount = std::make_unique<Kelvary::CloudAccountStore>(std::move(account));
        syncSettings = std::make_unique<Kelvary::SyncSettingsStore>(*local_->defaults, availability);
        vaultSetup = std::make_unique<Kelvary::VaultSetupStore>(Kelvary::VaultSetupStore::Dependencies{
            Kelvary::VaultEnvelopeStore{local_->folder + "/Sync"}, keys.get(), &http, apiRoot});
        const Kelvary::AutomaticSyncPassDependencies pass{&http, keys.get(), nullptr, journal.get(),
                                                          local_->folder + "/Sync/device-id", {}};
        Kelvary::AutomaticMetadataSyncStore::Dependencies metadata(pass);
        metadata.syncDirectory = local_->folder + "/Sync";
        metadata.passwordSync = Kelvary::PasswordSyncService(passwordSyncEnvironment());
        metadataSync = std::make_unique<Kelvary::AutomaticMetadataSyncStore>(*local_->defaults, std::move(metadata));
        auditSync = std::make_unique<Kelvary::AutomaticConnectionAuditSyncStore>(*local_->defaults, pass);
        syncCoordinator = std::make_unique<Kelvary::AutomaticSyncCoordinator>(
            *local_->defaults, Kelvary::AutomaticSyncTiming{}, Kelvary::Date::now, journal.get());
        Kelvary::UnifiedSyncSetupDependencies setup;
        setup.session = &http;
        setup.keys = keys.get();
        setup.syncFolder = local_->folder + "/Sync";
        setup.deviceIdentityFile = local_->folder + "/Sync/device-id";
        setup.passwordSync = passwordSyncEnvironment();
        setup.journal = journal.get();
        unifiedSetup = std::make_unique<Kelvary::UnifiedSyncSetupStore>(std::move(setup));
    }

    // Saved-password sync over the test's vault and password store, its baseline in the test's "Sync" folder.
    Kelvary::PasswordSyncService::Environment passwordSyncEnvironment()
    {
        Kelvary::PasswordSyncService::Environment environment;
        environment.keychain = local_->passwords;
        environment.vault = local_->vault;
        environment.baselineStore = Kelvary::PasswordSyncBaselineStore{local_->folder + "/Sync"};
        environment.secretWorker = &Kelvary::keychainWorker();
        environment.computeWorker = &computeWorker;
        return environment;
    }

    Kelvary::SettingsSyncStores syncStores()
    {
        if (!cloudAccount) {
            makeSyncStores(Kelvary::fail(Kelvary::CloudConfigurationError::of(Kelvary::CloudConfigurationError::Kind::missingFile)),
                           Kelvary::SyncFeatureAvailability::notConfigured);
        }
        Kelvary::SyncDiagnosticsStore::Dependencies diagnostics;
        diagnostics.session = &http;
        diagnostics.keys = keys.get();
        diagnostics.syncDirectory = local_->folder + "/Sync";
        return Kelvary::SettingsSyncStores{*syncSettings,    *cloudAccount, *vaultSetup, *metadataSync, *auditSync,
                                           *syncCoordinator, *unifiedSetup, *journal,    diagnostics};
    }

    // The stores in the reverse of their making; the window that shows them must be gone already.
    void releaseSyncStores()
    {
        unifiedSetup.reset();
        syncCoordinator.reset();
        auditSync.reset();
        metadataSync.reset();
        vaultSetup.reset();
        syncSettings.reset();
        cloudAccount.reset();
        keys.reset();
        journal.reset();
    }

    Kelvary::SerialWorker worker{"settings-sync-tests"};
    Kelvary::SerialWorker computeWorker{"settings-sync-password-sync"};
    Kelvary::HTTPClient http{Kelvary::HTTPClient::Options{std::chrono::milliseconds(20'000)}};
    std::unique_ptr<Kelvary::SyncDiagnosticsJournal> journal;
    std::unique_ptr<Kelvary::VaultMasterKeyStore> keys;
    // The account store's browser, and how often it checks its retry window; set before the stores are made.
    Kelvary::CloudAccountStore::AuthorizationOpener browser;
    std::chrono::milliseconds retryRecheckInterval{30'000};
    std::unique_ptr<Kelvary::CloudAccountStore> cloudAccount;
    std::unique_ptr<Kelvary::SyncSettingsStore> syncSettings;
    std::unique_ptr<Kelvary::VaultSetupStore> vaultSetup;
    std::unique_ptr<Kelvary::AutomaticMetadataSyncStore> metadataSync;
    std::unique_ptr<Kelvary::AutomaticConnectionAuditSyncStore> auditSync;
    std::unique_ptr<Kelvary::AutomaticSyncCoordinator> syncCoordinator;
    std::unique_ptr<Kelvary::UnifiedSyncSetupStore> unifiedSetup;

private:
    struct Local {
        Kelvary::UserDefaults* defaults;
        Kelvary::LocalSecretVaultStore* vault;
        std::shared_ptr<Kelvary::KeychainBackend> keychain;
        Kelvary::KeychainStore* passwords;
        std::string folder;
    };
    std::optional<Local> local_;
};

} // namespace UITest
