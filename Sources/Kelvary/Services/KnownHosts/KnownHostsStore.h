#pragma once

// The one owner of the known hosts the user imported from their own ~/.ssh/known_hosts. The user's file is
// read only inside `syncFromSystem()`, which the list's load button calls; it is never watched and never
// written. An import keeps two files under the application-support root: known_hosts-imported, the accepted
// lines that every ssh command line names as a user known-hosts file, and known-hosts-import.json, the
// snapshot the list comes back from at the next start. Both change together or not at all, and memory only
// after both did. Lives on the GUI thread; all its file work is synchronous.

#include "Kelvary/Models/KnownHosts/KnownHostRecord.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStoreError.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelvary {

class KnownHostsStore : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<Date()>;

    // 0xA00000: a file of exactly this size is imported.
    static constexpr std::size_t maximumSourceBytes = 10'485'760;

    // ~/.ssh/known_hosts under the home folder of the user's passwd entry, which is what ssh reads ($HOME
    // does not move it).
    static std::string defaultSourcePath();
    static std::string importedKnownHostsPath();
    static std::string snapshotPath();

    // Prepares the application-support root and restores the last import's snapshot; never fails: a problem
    // ends up in `lastError()` and the store starts empty.
    explicit KnownHostsStore(std::string sourcePath = defaultSourcePath(), Clock clock = &Date::now,
                             QObject* parent = nullptr);
    ~KnownHostsStore() override;

    // In list order.
    const std::vector<KnownHostRecord>& records() const { return records_; }
    // Set once anything was imported, also when the file had no valid line.
    const std::optional<Date>& lastSyncedAt() const { return lastSyncedAt_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The list's load action reports a failed import here; the main window's error alert clears it.
    void setLastError(std::optional<std::string> error);

    const std::string& sourcePath() const { return sourcePath_; }
    // Whether the user's file is there (links followed); for the list to ask when it shows or changes.
    bool sourceExists() const;

    // Reads the user's file, writes both files, then publishes the records and the sync time. A failure
    // changes neither file nor memory. Does not touch `lastError()`.
    Result<void, KnownHostsStoreError> syncFromSystem();

signals:
    void recordsChanged();
    void lastSyncedAtChanged();
    void lastErrorChanged();

private:
    Result<void, KnownHostsStoreError> loadSnapshot();
    Result<std::vector<KnownHostRecord>, KnownHostsStoreError> readSource() const;
    Result<void, KnownHostsStoreError> writeFiles(const std::vector<KnownHostRecord>& records, Date syncedAt);
    void publish(std::vector<KnownHostRecord> records, Date syncedAt);

    std::string sourcePath_;
    Clock clock_;
    std::vector<KnownHostRecord> records_;
    std::optional<Date> lastSyncedAt_;
    std::optional<std::string> lastError_;
};

} // namespace Kelvary
