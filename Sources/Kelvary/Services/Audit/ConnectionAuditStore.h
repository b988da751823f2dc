#pragma once

// The one owner of the connection audit log, connection-audit-log.json: loads it once, closes what the last
// run left open, applies retention, takes the events of every ssh session, publishes the records newest
// first and writes the whole log on its own worker thread, in the order the saves were asked for. GUI thread
// only; a save works on a copy taken on that thread, and its outcome comes back queued (and touches nothing
// once the store is gone). When the application quits, the saves already queued finish before it exits.
//
// A file it cannot read is set aside under a new name; a file of a newer format is left alone and never
// written over, so the version that wrote it still finds its records.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QObject>

#include "Kelvary/Models/Audit/ConnectionAuditIndex.h"
#include "Kelvary/Services/Audit/ConnectionAuditPlatformRecording.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Audit/ConnectionAuditRecording.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Kelvary {

// Why the log could not be read or saved: a format version this build does not know, an undecodable
// document, or a file-system failure.
struct ConnectionAuditUnsupportedSchema {
    std::int64_t version = 0;
};
struct ConnectionAuditUndecodable {
    std::string reason;
};

class ConnectionAuditStoreError {
public:
    using UnsupportedSchema = ConnectionAuditUnsupportedSchema;
    using Undecodable = ConnectionAuditUndecodable;
    using Value = std::variant<UnsupportedSchema, Undecodable, FileError>;

    ConnectionAuditStoreError() = default;
    ConnectionAuditStoreError(Value value) : value_(std::move(value)) {}
    static ConnectionAuditStoreError unsupportedSchema(std::int64_t version) { return {UnsupportedSchema{version}}; }

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&value_);
    }
    // "不支援的連線紀錄格式版本：N" for a newer or older format.
    std::string description() const;

private:
    Value value_;
};

class ConnectionAuditStore : public QObject, public ConnectionAuditRecording, public ConnectionAuditPlatformRecording {
    Q_OBJECT

public:
    using Clock = std::function<Date()>;

    static constexpr double retentionPeriod = 2'592'000;    // 30 days
    static constexpr double retentionInterval = 86'400;     // between unforced passes
    static constexpr std::size_t maximumDeviceNameLength = 128;
    static constexpr std::size_t applicationCapacity = 5000;
    static constexpr const char* loadFailureMessage = "無法讀取既有連線紀錄；已保留損壞備份並以空白記錄啟動。";
    static constexpr const char* saveFailurePrefix = "連線紀錄暫時無法保存：";

    // Loads the log at `fileURL`. Without a device identity the store reads (or makes) this computer's
    // identity file, falling back to a random identity for this run; without a usable name it takes the
    // host name.
    ConnectionAuditStore(std::string fileURL, std::size_t maximumRecordCount, Clock now = Date::now,
                         std::optional<UUID> sourceDeviceID = std::nullopt,
                         std::optional<std::string> sourceDeviceName = std::nullopt, QObject* parent = nullptr);
    // Runs the saves still queued, then ends the worker.
    ~ConnectionAuditStore() override;

    // Newest first.
    const std::vector<ConnectionAuditRecord>& records() const { return records_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The format version of the file on disk when a newer version of the application wrote it: it is kept as it
    // is, and nothing of this run is saved.
    std::optional<std::int64_t> newerSchemaVersion() const;
    // Rises whenever this computer finalizes a record or changes a finalized one; merges leave it alone.
    std::uint64_t synchronizationRevision() const { return synchronizationRevision_; }

    const UUID& sourceDeviceID() const { return sourceDeviceID_; }
    const std::string& sourceDeviceName() const { return sourceDeviceName_; }
    const std::string& fileURL() const { return fileURL_; }

    // ConnectionAuditRecording
    void begin(const UUID& sessionID, const HostProfile& host, const std::string& username) override;
    void markConnected(const UUID& sessionID, std::optional<Date> at) override;
    void finishCompleted(const UUID& sessionID, std::optional<std::int32_t> exitCode) override;
    void finishFailed(const UUID& sessionID, std::optional<std::int32_t> exitCode, const std::string& failureCode,
                      const std::string& failureTitle) override;
    void finishCancelled(const UUID& sessionID) override;

    void recordDetectedPlatform(const UUID& sessionID, HostPlatform platform) override;

    // Removes expired finalized records; unless forced, at most once a day by the reference date.
    void performRetentionMaintenance(std::optional<Date> referenceDate = std::nullopt, bool force = false);
    // Runs a forced retention pass, then gives the finalized records newest first.
    std::vector<ConnectionAuditRecord> finalizedRecordsForSync(Date referenceDate);
    // Adds finalized, unexpired records of unknown identity; never replaces a record.
    void mergeFinalizedFromSync(const std::vector<ConnectionAuditRecord>& records, Date referenceDate);
    // Finishes when a save of the state as it is now has finished, with its outcome.
    QCoro::Task<Result<void, ConnectionAuditStoreError>> persistForSync();
    // Whether a change of the records has not reached the file yet (a save queued or failed).
    bool hasUnsavedChanges() const { return savedPersistenceRevision_ != persistenceRevision_; }
    // How many saves were queued so far: the same count before and after a step means it changed nothing.
    std::uint64_t queuedSaves() const { return persistenceRevision_; }

    // Blocks until every save queued so far has finished; what the application's quit runs.
    void waitForQueuedSaves();

    // The two file operations, on whatever thread calls them.
    static Result<ConnectionAuditDocument, ConnectionAuditStoreError> loadDocument(const std::string& path);
    static Result<void, ConnectionAuditStoreError> saveDocument(const ConnectionAuditDocument& document,
                                                                const std::string& path);

signals:
    void recordsChanged();
    void lastErrorChanged();
    void synchronizationRevisionChanged();

private:
    using SaveCompletion = std::function<void(const Result<void, ConnectionAuditStoreError>&)>;
    struct FileState;

    void load(std::size_t capacity);
    void publish();
    void publishAndPersist(bool finalizedChange);
    void enqueuePersistence(SaveCompletion completion = {});
    void setLastError(std::optional<std::string> error);
    void raiseRevision();
    // Removes every expired finalized record; whether any went.
    bool removeExpired(Date reference);
    template <typename Apply>
    void finish(const UUID& sessionID, Apply apply);

    ConnectionAuditIndex index_;
    std::vector<ConnectionAuditRecord> records_;
    std::optional<std::string> lastError_;
    std::uint64_t synchronizationRevision_ = 0;
    std::string fileURL_;
    Clock now_;
    UUID sourceDeviceID_;
    std::string sourceDeviceName_;
    std::optional<Date> lastRetentionMaintenanceAt_;
    std::uint64_t persistenceRevision_ = 0;
    std::uint64_t savedPersistenceRevision_ = 0;
    // What the saves must know of the file on disk; touched only on the worker once the store is built.
    std::shared_ptr<FileState> fileState_;
    std::unique_ptr<SerialWorker> persistenceQueue_;
};

} // namespace Kelvary
