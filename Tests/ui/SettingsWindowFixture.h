/*
 * Builds a settings window on working stores whose files lie in one temporary directory, with the
 * desktop scheme and the file panels under the test's control. SetUp makes what every test needs.
 * The sync stores come later, either from a test's own makeSyncStores call or from openSettings,
 * which falls back to an unconfigured cloud. All of them share the fixture's preferences, key
 * store, HTTP client and journal through references and raw pointers. TearDown therefore releases
 * the window first, then the stores in the reverse of their creation, and the base fixture last.
 */
#pragma once

// The settings window over real stores on a fresh application-support root: the host store of the sheet
// tests, the shortcut table, the appearance choice and the highlight switch in a preferences file of the
// test's own, a desktop whose scheme the test sets, the data transfer relay, file panels that answer as the
// test tells them and count how often they were opened, and the sync stores of the account tab. The cloud is
// not configured here (sign-in `unavailable`); the account tests configure it against real peers.

#include "ui/HostSheetFixture.h"

#include "Support/TemporaryDirectory.h"

#include "Kelvary/Platform/HTTPClient.h"
#include "Kelvary/Platform/SerialWorker.h"
#include "Kelvary/Platform/SystemAppearance.h"
#include "Kelvary/Platform/UserDefaults.h"
#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Sync/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/VaultSetupStore.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Views/Settings/SettingsView.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace UITest {

// Reads the field on each call, so a scheme set in mid-test is returned by the next query.
// Assigning the field notifies nobody by itself.
class FixedDesktopAppearance : public Kelvary::SystemAppearance {
public:
    Kelvary::ColorScheme colorScheme() const override { return scheme; }
    Kelvary::ColorScheme scheme = Kelvary::ColorScheme::light;
};

// The person at the file panels: each importer opening takes the next answer (none left: cancel), each
// exporter opening answers `exportLocation` (none: cancel).
struct RecordedFilePanels {
    // Holds results, not bare paths, so a test can also queue a failure with its message to play a
    // file panel that goes wrong.
    std::deque<Kelvary::Result<std::vector<std::string>, std::string>> importAnswers;
    std::optional<std::string> exportLocation;
    int importOpenings = 0;
    int exportOpenings = 0;
    std::vector<QString> suggestedNames;

    // The closures capture this object's address, so it has to stay in place and outlive the
    // window that is given them.
    Kelvary::SettingsFilePanels panels()
    {
        Kelvary::SettingsFilePanels result;
        result.chooseImportFile = [this](QWidget*) -> Kelvary::Result<std::vector<std::string>, std::string> {
            ++importOpenings;
            // A cancelled panel is a success with no paths, not an error. The opening has been
            // counted by then, so importOpenings can exceed the number of answers queued.
            if (importAnswers.empty()) return std::vector<std::string>{};
            // Copied out before the pop, which destroys the element that front() refers to.
            auto answer = importAnswers.front();
            importAnswers.pop_front();
            return answer;
        };
        result.chooseExportLocation = [this](QWidget*, const QString& suggested) {
            ++exportOpenings;
            suggestedNames.push_back(suggested);
            // Returned as a copy and not used up: two exports in a row get the same location
            // unless the test changes it in between, whereas an import answer serves once.
            return exportLocation;
        };
        return result;
    }

    // Queues a successful choice of one file; two calls before an import answer two openings in
    // turn, not one opening with two files.
    void chooseFile(const std::string& path) { importAnswers.push_back(std::vector<std::string>{path}); }
};

// Stores are held by unique_ptr so that SetUp, makeSyncStores and TearDown decide when each one is
// born and dies, not the order of the members.
class SettingsWindowTest : public HostSheetTest {
protected:
    void SetUp() override
    {
        HostSheetTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function. Without this check the
        // lines below would go on to dereference fixture objects such as the vault that may not
        // have been made.
        if (HasFatalFailure()) return;
        // Comes first because the shortcut, appearance and highlight stores below are all
        // constructed on it.
        defaults = std::make_unique<Kelvary::UserDefaults>(QString::fromStdString(directory.file("defaults.json")));
        shortcuts = std::make_unique<Kelvary::AppShortcutStore>(*defaults);
        appearance = std::make_unique<Kelvary::AppAppearanceStore>(*defaults, desktop);
        highlight = std::make_unique<Kelvary::TerminalMessageHighlightPreference>(*defaults);
        coordinator = std::make_unique<Kelvary::DataTransferCoordinator>();
        journal = std::make_unique<Kelvary::SyncDiagnosticsJournal>(directory.file("Sync Diagnostics/events.json"));
        keys = std::make_unique<Kelvary::VaultMasterKeyStore>(*vault, keychain);
    }

    // The sync stores over `configuration` (none: sign-in not configured) and `availability`; the
    // configuration's document database, if any, serves the vault store too.
    void makeSyncStores(Kelvary::Result<Kelvary::CloudConfiguration, Kelvary::CloudConfigurationError> configuration,
                        Kelvary::SyncFeatureAvailability availability,
                        Kelvary::CloudClock clock = Kelvary::CloudClock::system(), Kelvary::AppInfoValues info = {})
    {
        // Has to be read before the configuration is moved into the account's dependencies below.
        // A failed configuration yields an empty URL, and the vault store is then made with that.
        const QUrl apiRoot = configuration.ok() ? configuration.value().endpoints.firestoreAPIRoot : QUrl();
        Kelvary::CloudAccountStore::Dependencies account;
        account.configuration = std::move(configuration);
        account.info = std::move(info);
        account.http = &http;
        account.vault = vault.get();
        account.legacyKeychain = keychain;
        account.defaults = defaults.get();
        account.keychainWorker = &worker;
        // Without a browser from the test, the opener reports false and opens nothing, so no real
        // browser starts during a run.
        account.openAuthorizationURL = browser ? browser : [](QUrl) -> QCoro::Task<bool> { co_return false; };
        account.clock = std::move(clock);
        account.retryRecheckInterval = retryRecheckInterval;
        cloudAccount = std::make_unique<Kelvary::CloudAccountStore>(std::move(account));
        syncSettings = std::make_unique<Kelvary::SyncSettingsStore>(*defaults, availability);
        vaultSetup = std::make_unique<Kelvary::VaultSetupStore>(Kelvary::VaultSetupStore::Dependencies{
            Kelvary::VaultEnvelopeStore{directory.file("Sync")}, keys.get(), &http, apiRoot});
        // The metadata and audit stores start from this same set, and the unified setup below
        // names the same device-id file, so they all work under one device identity.
        const Kelvary::AutomaticSyncPassDependencies pass{&http, keys.get(), nullptr, journal.get(),
                                                          directory.file("Sync/device-id")};
        Kelvary::AutomaticMetadataSyncStore::Dependencies metadata(pass);
        metadata.syncDirectory = directory.file("Sync");
        metadata.passwordSync = Kelvary::PasswordSyncService(passwordSyncEnvironment());
        metadataSync = std::make_unique<Kelvary::AutomaticMetadataSyncStore>(*defaults, std::move(metadata));
        auditSync = std::make_unique<Kelvary::AutomaticConnectionAuditSyncStore>(*defaults, pass);
        // Runs on Date::now: the clock passed to this function reaches the account store only, so
        // a test's own clock does not move this coordinator.
        syncCoordinator = std::make_unique<Kelvary::AutomaticSyncCoordinator>(
            *defaults, Kelvary::AutomaticSyncTiming{}, Kelvary::Date::now, journal.get());
        Kelvary::UnifiedSyncSetupDependencies setup;
        setup.session = &http;
        setup.keys = keys.get();
        setup.syncFolder = directory.file("Sync");
        setup.deviceIdentityFile = directory.file("Sync/device-id");
        setup.passwordSync = passwordSyncEnvironment();
        setup.journal = journal.get();
        unifiedSetup = std::make_unique<Kelvary::UnifiedSyncSetupStore>(std::move(setup));
    }

    // Saved-password sync over the test's vault and password store, its baseline in the test's "Sync" folder.
    Kelvary::PasswordSyncService::Environment passwordSyncEnvironment()
    {
        // Each call makes a new value over the same vault, password store and baseline folder, so
        // the metadata store and the unified setup work on common data. Secret work goes to the
        // shared keychain worker, not to the fixture's `worker`, which serves the account store.
        Kelvary::PasswordSyncService::Environment environment;
        environment.keychain = passwords.get();
        environment.vault = vault.get();
        environment.baselineStore = Kelvary::PasswordSyncBaselineStore{directory.file("Sync")};
        environment.secretWorker = &Kelvary::keychainWorker();
        environment.computeWorker = &computeWorker;
        return environment;
    }

    Kelvary::SettingsSyncStores syncStores()
    {
        // The account store stands for the whole set, since makeSyncStores creates them together.
        // A test that wants a configured cloud calls makeSyncStores before openSettings; otherwise
        // this fills in the unconfigured set.
        if (!cloudAccount) {
            makeSyncStores(Kelvary::fail(Kelvary::CloudConfigurationError::of(Kelvary::CloudConfigurationError::Kind::missingFile)),
                           Kelvary::SyncFeatureAvailability::notConfigured);
        }
        return Kelvary::SettingsSyncStores{*syncSettings,    *cloudAccount, *vaultSetup, *metadataSync, *auditSync,
                                           *syncCoordinator, *unifiedSetup, *journal};
    }

    void TearDown() override
    {
        // The window goes before the stores it was built on. Resetting an empty pointer does
        // nothing, so this also works when no sync stores were made or SetUp stopped early.
        window.reset();
        unifiedSetup.reset();
        syncCoordinator.reset();
        auditSync.reset();
        metadataSync.reset();
        vaultSetup.reset();
        syncSettings.reset();
        cloudAccount.reset();
        keys.reset();
        journal.reset();
        coordinator.reset();
        highlight.reset();
        appearance.reset();
        shortcuts.reset();
        defaults.reset();
        // Last, because the key store and the account store were given the base fixture's vault
        // and keychain.
        HostSheetTest::TearDown();
    }

    Kelvary::SettingsView& openSettings()
    {
        window = std::make_unique<Kelvary::SettingsView>(
            Kelvary::SettingsView::Stores{*store, *coordinator, *shortcuts, *appearance, *highlight}, syncStores(),
            files.panels());
        window->show();
        // Handles the events that showing the window has queued, so the test finds it laid out.
        QApplication::processEvents();
        return *window;
    }

    // The alert's message once it is up, after the queued presentations have run.
    QString alertMessage()
    {
        waitUntil([&] { return window->errorAlert() != nullptr; });
        // If the wait ends with no alert, an empty string comes back and the test's comparison
        // fails, instead of a null pointer being followed.
        return window->errorAlert() ? window->errorAlert()->informativeText() : QString();
    }

    void dismissAlert()
    {
        // Ends only this helper when it fails; the calling test carries on with its next line.
        ASSERT_NE(window->errorAlert(), nullptr);
        for (QAbstractButton* button : window->errorAlert()->buttons()) {
            // Finds the button by its visible label, so this text has to match the one the alert
            // shows.
            if (button->text() == text("好")) button->click();
        }
        QApplication::processEvents();
    }

    // Declared first of this class's members and so destroyed last, after everything that keeps
    // files in it.
    TestSupport::TemporaryDirectory directory;
    FixedDesktopAppearance desktop;
    std::unique_ptr<Kelvary::UserDefaults> defaults;
    std::unique_ptr<Kelvary::AppShortcutStore> shortcuts;
    std::unique_ptr<Kelvary::AppAppearanceStore> appearance;
    std::unique_ptr<Kelvary::TerminalMessageHighlightPreference> highlight;
    std::unique_ptr<Kelvary::DataTransferCoordinator> coordinator;
    // The workers and the HTTP client are plain members whose addresses the stores receive, so
    // they stay in place for the fixture's whole life.
    Kelvary::SerialWorker worker{"settings-window-tests"};
    Kelvary::SerialWorker computeWorker{"settings-window-password-sync"};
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
    RecordedFilePanels files;
    // Declared after `files`, so even without TearDown the window would be destroyed before the
    // object its panel closures point to.
    std::unique_ptr<Kelvary::SettingsView> window;
};

} // namespace UITest
