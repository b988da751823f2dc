#pragma once

// What the root view's tests start from: the real stores of the application (hosts on the application root of
// the test process, everything else in a temporary folder), the real sync coordinator with a private journal,
// a clock and waits that only the test moves, and a plain top-level window the root view is attached to. The
// cloud account store is built from the dependencies the test gives, so that it may be signed out, have no
// cloud configuration, or speak to the emulators. Requests are read back from the journal.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <coroutine>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Kelvary/Views/MainWindow/AppRootView.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/HeldWaits.h"
#include "Support/TemporaryDirectory.h"

namespace AppTest {

using namespace Kelvary;
using Trigger = AutomaticSyncTrigger;
using Event = SyncDiagnosticsJournal::Event;
using Component = SyncDiagnosticsJournal::Component;

// Turns the event loop until `done` holds, for at most `limit`.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

// Lets the event loop run what the last steps queued, and what that queued in turn.
inline void settle()
{
    for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
}

// The coordinator's waits on a clock that only the test moves. A wait ends when the test lets its duration
// elapse, or, cut short, when its cancellation arrives; either way it resumes queued on the event loop, as a
// timer would.
class ManualSleeps {
public:
    AutomaticSyncCoordinator::Sleep sleep()
    {
        return [this](double seconds, CancellationToken cancellation) {
            return waits_.wait(seconds, 0, std::move(cancellation));
        };
    }

    // Waits of exactly `seconds` that have neither elapsed nor been cut short.
    int waiting(double seconds) const
    {
        int count = 0;
        for (const auto& wait : waits_.underWay())
            if (wait->seconds == seconds) ++count;
        return count;
    }

    // Every wait of `seconds` under way elapses.
    void elapse(double seconds)
    {
        for (const auto& wait : std::vector(waits_.underWay()))
            if (wait->seconds == seconds) waits_.end(wait, true);
    }

private:
    TestSupport::HeldWaits waits_{
        [](std::coroutine_handle<> handle) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        },
        [](std::function<void()> end) { end(); }};
};

// One sync request as the coordinator journalled it.
struct Request {
    Event event = Event::requested;
    std::optional<Trigger> trigger;
    friend bool operator==(const Request&, const Request&) = default;
};

inline void PrintTo(const Request& request, std::ostream* out)
{
    *out << rawValue(request.event) << " " << (request.trigger ? rawValue(*request.trigger) : "-");
}

inline Request disabled(Trigger trigger)
{
    return {Event::disabled, trigger};
}

inline Request requested(Trigger trigger)
{
    return {Event::requested, trigger};
}

// The private journal of the coordinator. Its clock notes the thread of every entry.
class JournalProbe {
public:
    explicit JournalProbe(const std::string& file)
        : journal(file, [this] {
              std::lock_guard guard(lock_);
              threads_.push_back(QThread::currentThread());
              return Date::now();
          })
    {
    }

    // The coordinator's requests from entry `from` on: accepted or refused, with their trigger.
    std::vector<Request> requests(std::size_t from = 0) const
    {
        std::vector<Request> found;
        const auto& entries = journal.entries();
        for (std::size_t index = from; index < entries.size(); ++index) {
            const auto& entry = entries[index];
            if (entry.component != Component::coordinator) continue;
            if (entry.event != Event::requested && entry.event != Event::disabled) continue;
            found.push_back({entry.event, entry.trigger});
        }
        return found;
    }

    // How many times sync was wired.
    int preparingEntries() const
    {
        int count = 0;
        for (const auto& entry : journal.entries())
            if (entry.component == Component::lifecycle && entry.event == Event::preparing) ++count;
        return count;
    }

    std::size_t mark() const { return journal.entries().size(); }

    // Whether the start-up has asked for its launch round yet.
    bool launchRequested() const
    {
        for (const Request& request : requests())
            if (request.trigger == Trigger::launch) return true;
        return false;
    }

    // Whether every entry so far was written on the GUI thread.
    bool writtenOnGuiThread() const
    {
        std::lock_guard guard(lock_);
        for (QThread* thread : threads_)
            if (thread != QCoreApplication::instance()->thread()) return false;
        return true;
    }

    SyncDiagnosticsJournal journal;

private:
    mutable std::mutex lock_;
    std::vector<QThread*> threads_;
};

// The stores, the coordinator and the window with its root view.
class RootViewHarness {
public:
    static constexpr double periodicSeconds = 300;

    explicit RootViewHarness(std::shared_ptr<KeychainBackend> keychain) : keychain_(std::move(keychain))
    {
        // Every test starts from an empty application root, which the host store claims again.
        AppPaths::releaseRoot();
        std::error_code ignored;
        std::filesystem::remove_all(AppPaths::rootDirectory(), ignored);

        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain_;
        configuration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        passwords = std::make_unique<KeychainStore>(*vault, keychain_);
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain_);
        hostPasswords = std::make_unique<KeychainHostPasswords>(*passwords);
        hostStore = std::make_unique<HostStore>(*hostPasswords);
        auditStore = std::make_unique<ConnectionAuditStore>(folder.file("connection-audit-log.json"), 5000);
        bookmarkStore = std::make_unique<SFTPBookmarkStore>(folder.file("SFTP Bookmarks/bookmarks.json"));
        snippetStore = std::make_unique<CommandSnippetStore>(folder.file("Command Snippets/snippets.json"));
        settings = std::make_unique<SyncSettingsStore>(defaults, SyncFeatureAvailability::notConfigured);
    }

    ~RootViewHarness()
    {
        window.reset();
        coordinator.reset();
        // The coordinator's cancelled waits and tasks end on the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        auditStore->waitForQueuedSaves();
        journal.journal.waitForQueuedWrites();
    }

    // What every pass talks to: the test's HTTP client, keys, worker, journal and device identity file.
    AutomaticSyncPassDependencies passDependencies()
    {
        return AutomaticSyncPassDependencies{&http, keys.get(), &worker, &journal.journal, folder.file("Sync/device-id"), {}};
    }

    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{folder.file("Sync")}; }

    // The account store, the stores that follow it, and the window with the root view, not shown yet.
    void build(CloudAccountStore::Dependencies dependencies, AppRootView::Environment environment = {},
               QUrl firestoreAPIRoot = QUrl(QStringLiteral("http://127.0.0.1:1/v1")))
    {
        account = std::make_unique<CloudAccountStore>(std::move(dependencies));
        vaultSetup = std::make_unique<VaultSetupStore>(
            VaultSetupStore::Dependencies{envelopes(), keys.get(), &http, firestoreAPIRoot});
        PasswordSyncService::Environment passwordEnvironment;
        passwordEnvironment.keychain = passwords.get();
        passwordEnvironment.vault = vault.get();
        passwordEnvironment.baselineStore = PasswordSyncBaselineStore{folder.file("Sync")};
        passwordEnvironment.secretWorker = &worker;
        passwordEnvironment.computeWorker = &computeWorker;
        AutomaticMetadataSyncStore::Dependencies metadataDependencies(passDependencies());
        metadataDependencies.syncDirectory = folder.file("Sync");
        metadataDependencies.passwordSync.emplace(std::move(passwordEnvironment));
        metadata = std::make_unique<AutomaticMetadataSyncStore>(defaults, std::move(metadataDependencies));
        auditSync = std::make_unique<AutomaticConnectionAuditSyncStore>(defaults, passDependencies());
        coordinator = std::make_unique<AutomaticSyncCoordinator>(
            defaults, AutomaticSyncTiming{periodicSeconds, 1.2, 60, 120}, [this] { return now; }, &journal.journal,
            sleeps.sleep());
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("corvane-root-view"));
        window->resize(640, 400);
        if (!environment.vault) environment.vault = vault.get();
        if (!environment.passwords) environment.passwords = passwords.get();
        environment.passes = passDependencies();
        root = new AppRootView(*window, stores(), std::move(environment));
    }

    AppRootView::Stores stores()
    {
        return {*hostStore, *auditStore, *settings, *account, *vaultSetup, *metadata, *auditSync, *coordinator,
                *snippetStore, *bookmarkStore};
    }

    // A configuration whose cloud peers are nowhere: nothing it does leaves this computer.
    static CloudConfiguration unreachableConfiguration()
    {
        const std::string nowhere = "http://127.0.0.1:1";
        CloudConfiguration configuration =
            TestSupport::emulatorCloudConfiguration("demo-corvane-root-view", nowhere, nowhere + "/v1");
        TestSupport::useGoogleProvider(configuration, nowhere);
        return configuration;
    }

    CloudAccountStore::Dependencies accountDependencies(std::optional<CloudConfiguration> configuration)
    {
        return TestSupport::accountStoreDependencies(std::move(configuration), http, *vault, keychain_, defaults,
                                                     worker);
    }

    TestSupport::TemporaryDirectory folder;
    UserDefaults defaults{QString::fromStdString(folder.file("user-defaults.json"))};
    JournalProbe journal{folder.file("Sync Diagnostics/events.json")};
    ManualSleeps sleeps;
    Date now{1'800'000'000};
    SerialWorker worker{"root-view-tests"};
    SerialWorker computeWorker{"root-view-tests-compute"};
    HTTPClient http{HTTPClient::Options{std::chrono::milliseconds(5'000)}};

    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<KeychainStore> passwords;
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::unique_ptr<KeychainHostPasswords> hostPasswords;
    std::unique_ptr<HostStore> hostStore;
    std::unique_ptr<ConnectionAuditStore> auditStore;
    std::unique_ptr<SFTPBookmarkStore> bookmarkStore;
    std::unique_ptr<CommandSnippetStore> snippetStore;
    std::unique_ptr<SyncSettingsStore> settings;
    std::unique_ptr<CloudAccountStore> account;
    std::unique_ptr<VaultSetupStore> vaultSetup;
    std::unique_ptr<AutomaticMetadataSyncStore> metadata;
    std::unique_ptr<AutomaticConnectionAuditSyncStore> auditSync;
    std::unique_ptr<AutomaticSyncCoordinator> coordinator;
    std::unique_ptr<QWidget> window;
    // A child of the window.
    AppRootView* root = nullptr;

private:
    std::shared_ptr<KeychainBackend> keychain_;
};

} // namespace AppTest
