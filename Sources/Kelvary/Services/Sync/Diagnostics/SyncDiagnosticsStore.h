#pragma once

// The read-only sync self-test behind the settings window's diagnostics sheet. A run walks the road of a real
// sync round stage by stage (account, login token, local vault, cloud envelope, decryption of the cloud
// records, host and group baseline, password sync, connection logs, automatic sync) and publishes one row per
// stage it reached; snippets and bookmarks it leaves to the sync journal. It uploads, saves and deletes
// nothing; the only state it changes is its own.
//
// A QObject of the GUI thread. Each run is a task with its own cancellation token and a number; only the
// current run (the latest one started and not cancelled) publishes anything, so a run that `cancel` or a newer
// `run` has replaced appends no row and changes no property, also when its request still completes. The stores
// a run reads are held weakly: one that is gone ends the run without a verdict. Decrypted passwords are
// compared in constant time and wiped at once; no row ever carries a password, a key or a token.

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/Sync/Diagnostics/SyncDiagnosticResult.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary {

class AutomaticConnectionAuditSyncStore;
class AutomaticMetadataSyncStore;
class CloudAccountStore;
class HostStore;
class HTTPClient;
class SerialWorker;
class SyncSettingsStore;
class VaultMasterKeyStore;
struct SyncDiagnosticsStores;

class SyncDiagnosticsStore : public QObject {
    Q_OBJECT

public:
    // Every one left empty is the application's own. What is given must outlive the store's runs.
    struct Dependencies {
        // The HTTP client of the cloud requests.
        HTTPClient* session = nullptr;
        // The master keys; the saved host passwords are read from the same local secret vault.
        VaultMasterKeyStore* keys = nullptr;
        // Where the keyring and vault reads run (a locked keyring asks for its unlock there).
        SerialWorker* keychainWorker = nullptr;
        // The "Sync" folder of the vault envelope and both baselines.
        std::string syncDirectory;
        // The time the host and group plan is made at.
        std::function<Date()> now;
    };

    explicit SyncDiagnosticsStore(QObject* parent = nullptr);
    explicit SyncDiagnosticsStore(Dependencies dependencies, QObject* parent = nullptr);
    ~SyncDiagnosticsStore() override;

    bool isRunning() const { return isRunning_; }
    // The stage being checked; empty when idle.
    const std::string& currentStage() const { return currentStage_; }
    // The rows of the current or last run, in the order of the stages.
    const std::vector<SyncDiagnosticResult>& results() const { return results_; }
    // Set when the current run has ended; cleared by `run`.
    bool didFinish() const { return didFinish_; }
    bool hasFailure() const;
    bool hasWarning() const;

    // Cancels any earlier run, clears the rows and starts a new run on the next turn of the event loop; returns
    // at once. A run whose stores are gone by then ends without doing anything.
    // With the connection-log pass's store, its last failure is reported with the cloud's connection logs.
    void run(HostStore* hostStore, SyncSettingsStore* settings, CloudAccountStore* accountStore,
             AutomaticMetadataSyncStore* automaticSyncStore,
             AutomaticConnectionAuditSyncStore* connectionLogSync = nullptr);
    // Cancels the current run and forgets it; the rows, the stage text and `didFinish` stay as they are.
    void cancel();

    // The text a row shows for an error with this description: the cloud provider's product names replaced by
    // plain words, an empty text by a general one.
    static std::string publicError(std::string_view description);

signals:
    void isRunningChanged();
    void currentStageChanged();
    void resultsChanged();
    void didFinishChanged();

private:
    friend class SyncDiagnosticsRun;

    // The dependencies with the application's own in place of every empty one.
    Dependencies resolvedDependencies() const;
    void start(std::uint64_t number, CancellationToken cancellation, const SyncDiagnosticsStores& stores);

    // What a run publishes: each does nothing unless `number` is the current run.
    bool isCurrentRun(std::uint64_t number) const;
    void publishStage(std::uint64_t number, std::string text);
    void publishResult(std::uint64_t number, SyncDiagnosticResult result);
    // The run ended with its verdict.
    void finishRun(std::uint64_t number);
    // The run ended without one (its stores went away, or it was cancelled from outside): like `cancel`.
    void abandonRun(std::uint64_t number);

    void setRunning(bool value);
    void setCurrentStage(std::string value);
    void setDidFinish(bool value);

    Dependencies dependencies_;
    bool isRunning_ = false;
    std::string currentStage_;
    std::vector<SyncDiagnosticResult> results_;
    bool didFinish_ = false;
    // The current run: its number and its token. None when no run is current.
    std::uint64_t runNumber_ = 0;
    std::optional<CancellationToken> task_;
};

} // namespace Kelvary
