/*
 * Keeps the log of ssh connections in memory, publishes it newest first and saves it as a JSON
 * file. A change goes into index_, publish copies the result into records_, and enqueuePersistence
 * hands a snapshot to a worker, whose outcome returns through the event loop and sets lastError_.
 * The constructor loads and repairs the log before a listener can be connected. Two counters steer
 * the rest: persistenceRevision_ numbers the saves, so a late outcome can be told from the latest
 * one, and synchronizationRevision_ rises when a finished record is made or altered here, but not
 * for merges or expiry.
 */
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTextBoundaryFinder>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <unistd.h>

namespace Kelvary {

namespace {

// A log of the application's capacity is a few megabytes; anything far beyond that is not ours.
constexpr std::size_t maximumFileSize = 256u * 1024u * 1024u;

// "/a/log.json" gives "/a", "/log.json" gives "/", and a bare "log.json" gives ".", so the result
// is never empty and can be joined with "/" and a file name.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The first `count` characters as a person counts them (grapheme clusters).
std::string prefixCharacters(const std::string& text, std::size_t count)
{
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        // Boundaries are offsets in UTF-16 units, so an "e" followed by a combining accent is one
        // step of two units and is never cut in half. A negative result means the text ran out
        // before `count`, and it is returned whole.
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
        ++seen;
    }
    return string.left(end).toStdString();
}

std::string machineHostName()
{
    char buffer[256] = {0};
    // One byte less than the buffer is offered, so the last zero stays in place and even a name
    // cut short is terminated. On failure the name is empty.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

// An open record never expires, however old it is. A finished one goes when its retention date is
// strictly earlier than the reference minus the retention period; one exactly on the limit stays.
bool isExpired(const ConnectionAuditRecord& record, Date reference)
{
    if (record.isOpen()) return false;
    return record.retentionDate() < reference.addingSeconds(-ConnectionAuditStore::retentionPeriod);
}

} // namespace

std::string ConnectionAuditStoreError::description() const
{
    if (const auto* schema = as<UnsupportedSchema>()) {
        return "不支援的連線紀錄格式版本：" + std::to_string(schema->version);
    }
    if (const auto* undecodable = as<Undecodable>()) return undecodable->reason;
    // FileError is the alternative left after the two checks above; a new kind of error needs its
    // own check before this line, or std::get throws.
    return std::get<FileError>(value_).description();
}

// What the saves must respect of the file on disk. A newer format is never written over; a damaged file that
// could not be set aside at start is set aside before anything is written in its place.
struct ConnectionAuditStore::FileState {
    // Set in load, before the first save is posted, and not changed afterwards, so the worker and
    // newerSchemaVersion() can both read it without a lock.
    std::optional<std::int64_t> newerSchemaVersion;
    // Set in load before the first save is posted; from then on only save, on the worker, reads
    // and clears it.
    bool damagedFileAwaitsSetAside = false;

    Result<void, ConnectionAuditStoreError> save(const ConnectionAuditDocument& document, const std::string& path)
    {
        // Comes before the set-aside and the write, so a file of a newer format is neither moved
        // nor replaced, and each save of this run fails with the same error.
        if (newerSchemaVersion) return fail(ConnectionAuditStoreError::unsupportedSchema(*newerSchemaVersion));
        if (damagedFileAwaitsSetAside) {
            // When the move fails again the flag stays set and nothing is written, so the damaged
            // file is kept and the next save tries once more.
            if (auto moved = setAside(path); !moved) return fail(ConnectionAuditStoreError(moved.error()));
            damagedFileAwaitsSetAside = false;
        }
        return ConnectionAuditStore::saveDocument(document, path);
    }

    static Result<void, FileError> setAside(const std::string& path)
    {
        // The random part keeps rename from replacing a file set aside earlier, and the same
        // folder keeps the move within one directory, as rename cannot cross file systems.
        const std::string target =
            folderOf(path) + "/connection-audit-log-corrupt-" + UUID::random().uuidString() + ".json";
        // Another process may have removed it meanwhile: then there is nothing left to keep.
        if (!PrivateFile::exists(path)) return {};
        if (::rename(path.c_str(), target.c_str()) != 0) return fail(FileError::fromErrno("移動", path, errno));
        return {};
    }
};

ConnectionAuditStore::ConnectionAuditStore(std::string fileURL, std::size_t maximumRecordCount, Clock now,
                                           std::optional<UUID> sourceDeviceID,
                                           std::optional<std::string> sourceDeviceName, QObject* parent)
    : QObject(parent),
      fileURL_(std::move(fileURL)),
      now_(std::move(now)),
      fileState_(std::make_shared<FileState>()),
      persistenceQueue_(std::make_unique<SerialWorker>("tw.local.Corvane.connection-audit-persistence"))
{
    if (sourceDeviceID) {
        sourceDeviceID_ = *sourceDeviceID;
    } else {
        // If the identity can be neither loaded nor created, a random one serves for this run, so
        // new records still carry a device.
        auto identity = SyncDeviceIdentityStore{AppPaths::syncDeviceIdentityFile()}.loadOrCreate();
        sourceDeviceID_ = identity ? identity.value() : UUID::random();
    }
    const std::string givenName = sourceDeviceName ? trimmed(*sourceDeviceName) : std::string();
    // A given name that is blank after trimming counts as none and gives way to the host name. The
    // limit applies to both.
    sourceDeviceName_ = prefixCharacters(givenName.empty() ? machineHostName() : givenName, maximumDeviceNameLength);

    // Needs now_, the source device, fileState_ and the worker, as it may already queue a save. A
    // capacity of 0 is raised to 1.
    load(std::max<std::size_t>(maximumRecordCount, 1));

    // Quitting blocks until the saves queued so far have run, so the last changes reach the disk
    // before the process ends.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &ConnectionAuditStore::waitForQueuedSaves);
    }
}

std::optional<std::int64_t> ConnectionAuditStore::newerSchemaVersion() const
{
    return fileState_->newerSchemaVersion;
}

ConnectionAuditStore::~ConnectionAuditStore()
{
    // The worker's destructor runs what is still queued before the thread ends.
    persistenceQueue_.reset();
}

// Runs once, from the constructor, and therefore sets records_, lastError_ and the revision
// directly instead of through the methods that emit signals. Whatever goes wrong, the store ends
// up usable with an empty index and a message in lastError_.
void ConnectionAuditStore::load(std::size_t capacity)
{
    auto loaded = loadDocument(fileURL_);
    if (!loaded) {
        index_ = ConnectionAuditIndex(capacity);
        if (const auto* schema = loaded.error().as<ConnectionAuditStoreError::UnsupportedSchema>();
            schema && schema->version > ConnectionAuditDocument::currentSchemaVersion) {
            // Written by a newer version: its records are not ours to discard. Nothing is written this run.
            fileState_->newerSchemaVersion = schema->version;
            lastError_ = saveFailurePrefix + loaded.error().description();
        } else {
            // Also taken for a file that cannot be read and for a format older than the current
            // one. The move is tried at once; if it fails, the first save has to do it before
            // writing.
            if (!FileState::setAside(fileURL_)) fileState_->damagedFileAwaitsSetAside = true;
            lastError_ = loadFailureMessage;
        }
        return;
    }

    index_ = ConnectionAuditIndex(capacity, std::move(loaded.value().records));
    index_.pruneIfNeeded();
    // Recovery comes before the expiry pass because isExpired keeps open records whatever their
    // age.
    const bool recovered = index_.recoverInterruptedSessions();
    const bool backfilled = index_.backfillSourceDevice(sourceDeviceID_, sourceDeviceName_);
    const Date t = now_();
    const bool expired = removeExpired(t);
    records_ = index_.newestFirst();
    lastRetentionMaintenanceAt_ = t;
    // Recovery counts as a change to finished records and raises the revision; expired or
    // backfilled records alone are saved without raising it. When nothing changed, the file is
    // left untouched.
    if (recovered) {
        ++synchronizationRevision_;
        enqueuePersistence();
    } else if (expired || backfilled) {
        enqueuePersistence();
    }
}

Result<ConnectionAuditDocument, ConnectionAuditStoreError> ConnectionAuditStore::loadDocument(const std::string& path)
{
    // A missing file is an empty log and not an error, so a first start shows no message and sets
    // nothing aside.
    if (!PrivateFile::exists(path)) return ConnectionAuditDocument{};
    auto bytes = PrivateFile::read(path, maximumFileSize);
    if (!bytes) return fail(ConnectionAuditStoreError(bytes.error()));
    const auto json = Json::parse(ByteView(*bytes));
    if (!json) return fail(ConnectionAuditStoreError(ConnectionAuditStoreError::Undecodable{"連線紀錄不是有效的 JSON。"}));
    auto document = decodeConnectionAuditDocument(*json);
    if (!document) {
        return fail(ConnectionAuditStoreError(ConnectionAuditStoreError::Undecodable{document.error().localizedDescription()}));
    }
    // An older version is refused just like a newer one; load tells them apart by the number
    // carried in the error.
    if (document->schemaVersion != ConnectionAuditDocument::currentSchemaVersion) {
        return fail(ConnectionAuditStoreError::unsupportedSchema(document->schemaVersion));
    }
    return std::move(document.value());
}

Result<void, ConnectionAuditStoreError> ConnectionAuditStore::saveDocument(const ConnectionAuditDocument& document,
                                                                           const std::string& path)
{
    if (auto folder = PrivateFile::createDirectory(folderOf(path)); !folder) {
        return fail(ConnectionAuditStoreError(folder.error()));
    }
    // Encoded in full before the file is touched, so a failure to encode leaves the previous log
    // on disk.
    const auto bytes = encodedConnectionAuditDocument(document);
    if (!bytes) return fail(ConnectionAuditStoreError(ConnectionAuditStoreError::Undecodable{"連線紀錄無法編碼。"}));
    if (auto written = PrivateFile::write(path, byteView(*bytes)); !written) {
        return fail(ConnectionAuditStoreError(written.error()));
    }
    if (auto mode = PrivateFile::setMode(path, PrivateFile::fileMode); !mode) {
        return fail(ConnectionAuditStoreError(mode.error()));
    }
    return {};
}

void ConnectionAuditStore::publish()
{
    // records_ is a copy, so a change to index_ stays invisible to readers until this runs.
    records_ = index_.newestFirst();
    emit recordsChanged();
}

void ConnectionAuditStore::raiseRevision()
{
    ++synchronizationRevision_;
    emit synchronizationRevisionChanged();
}

void ConnectionAuditStore::setLastError(std::optional<std::string> error)
{
    // Saves that succeed or fail alike one after another announce the message only once.
    if (lastError_ == error) return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

void ConnectionAuditStore::publishAndPersist(bool finalizedChange)
{
    // records_ is renewed before the revision is announced, so a listener that reads the records
    // on that signal finds the new ones.
    publish();
    if (finalizedChange) raiseRevision();
    enqueuePersistence();
}

// Numbers the save, copies the records and returns without waiting. The worker touches just the
// copy and the shared file state, so index_ may change while it writes.
void ConnectionAuditStore::enqueuePersistence(SaveCompletion completion)
{
    const std::uint64_t revision = ++persistenceRevision_;
    ConnectionAuditDocument snapshot{ConnectionAuditDocument::currentSchemaVersion, index_.records};
    QPointer<ConnectionAuditStore> guard(this);
    persistenceQueue_->post([state = fileState_, snapshot = std::move(snapshot), path = fileURL_, guard, revision,
                             completion = std::move(completion)]() mutable {
        auto outcome = std::make_shared<Result<void, ConnectionAuditStoreError>>(state->save(snapshot, path));
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        // The application receives the call, not the store, so `completion` still runs when the
        // store is gone; `guard` covers the store's own part.
        QMetaObject::invokeMethod(
            application,
            [guard, revision, outcome, completion = std::move(completion)] {
                if (ConnectionAuditStore* store = guard.data()) {
                    // If save 5 fails while save 6 is already queued, 5 is no longer the latest
                    // and its error is not shown; the outcome of 6 decides.
                    const bool latest = revision == store->persistenceRevision_;
                    if (!*outcome) {
                        // A newer save decides over an older failure.
                        if (latest) store->setLastError(saveFailurePrefix + outcome->error().description());
                    } else {
                        // Stays behind persistenceRevision_ while a save is pending or after the
                        // latest one failed, which is what mergeFinalizedFromSync looks for.
                        store->savedPersistenceRevision_ = revision;
                        if (latest) store->setLastError(std::nullopt);
                    }
                }
                if (completion) completion(*outcome);
            },
            Qt::QueuedConnection);
    });
}

void ConnectionAuditStore::waitForQueuedSaves()
{
    // Waiting on the worker's own thread would never end, because the marker posted below could
    // not run.
    if (!persistenceQueue_ || persistenceQueue_->isCurrentThread()) return;
    std::promise<void> drained;
    auto done = drained.get_future();
    // The worker runs its jobs in order, so once this marker runs, each save posted before it is
    // done. Capturing `drained` by reference holds because this function does not return until the
    // marker has set it. The outcomes may still be waiting in the event loop.
    persistenceQueue_->post([&drained] { drained.set_value(); });
    done.wait();
}

bool ConnectionAuditStore::removeExpired(Date reference)
{
    const auto before = index_.records.size();
    std::erase_if(index_.records, [&](const ConnectionAuditRecord& record) { return isExpired(record, reference); });
    return index_.records.size() != before;
}

// Calling this again while the session's record is open adds no second record, but still publishes
// and saves. The synchronization revision stays, since an open record is not handed to sync.
void ConnectionAuditStore::begin(const UUID& sessionID, const HostProfile& host, const std::string& username)
{
    const Date startedAt = now_();
    const bool hasOpen = std::any_of(index_.records.rbegin(), index_.records.rend(), [&](const ConnectionAuditRecord& r) {
        return r.sessionID == sessionID && r.isOpen();
    });
    if (!hasOpen) {
        ConnectionAuditRecord record;
        record.id = UUID::random();
        record.sessionID = sessionID;
        record.hostID = host.id;
        const std::string name = trimmed(host.name);
        // A host whose name is blank, such as "  ", is listed under its address.
        record.hostName = name.empty() ? host.hostname : name;
        record.hostname = host.hostname;
        record.port = host.port;
        record.username = username;
        record.connectionProtocol = "ssh";
        record.sourceDeviceID = sourceDeviceID_;
        record.sourceDeviceName = sourceDeviceName_;
        record.platform = host.detectedPlatform;
        record.startedAt = startedAt;
        record.status = ConnectionAuditStatus::connecting;
        index_.records.push_back(std::move(record));
        // Pruned after the new record is in, so the capacity holds with it counted.
        index_.pruneIfNeeded();
    }
    publish();
    enqueuePersistence();
}

void ConnectionAuditStore::markConnected(const UUID& sessionID, std::optional<Date> at)
{
    const Date date = at ? *at : now_();
    // Without a matching change in the index there is no signal and no save. The record is still
    // open afterwards, so the revision is not raised.
    if (!index_.markConnected(sessionID, date)) return;
    publish();
    enqueuePersistence();
}

void ConnectionAuditStore::recordDetectedPlatform(const UUID& sessionID, HostPlatform platform)
{
    const auto last = std::find_if(index_.records.rbegin(), index_.records.rend(),
                                   [&](const ConnectionAuditRecord& r) { return r.sessionID == sessionID; });
    // The platform may be detected after the session has ended. The newest record is then already
    // finished and may have been synced, so the change has to raise the revision; for an open
    // record, finish will raise it later.
    const bool finalized = last != index_.records.rend() && !last->isOpen();
    if (!index_.recordDetectedPlatform(sessionID, platform)) return;
    publishAndPersist(finalized);
}

template <typename Apply>
void ConnectionAuditStore::finish(const UUID& sessionID, Apply apply)
{
    // Shared ending of the three finish methods: closes the session's newest open record, lets
    // `apply` set the status and details, then publishes, raises the revision and saves. Without
    // an open record nothing happens.
    const Date endedAt = now_();
    const auto open = std::find_if(index_.records.rbegin(), index_.records.rend(), [&](const ConnectionAuditRecord& r) {
        return r.sessionID == sessionID && r.isOpen();
    });
    if (open == index_.records.rend()) return;
    open->endedAt = endedAt;
    // Cleared before `apply`, so a completed or cancelled record carries no failure, while
    // finishFailed fills both in again.
    open->failureCode.reset();
    open->failureTitle.reset();
    apply(*open);
    // Pruning may remove records and invalidate `open`, so it comes after the last use of that
    // iterator.
    index_.pruneIfNeeded();
    publishAndPersist(true);
}

void ConnectionAuditStore::finishCompleted(const UUID& sessionID, std::optional<std::int32_t> exitCode)
{
    finish(sessionID, [&](ConnectionAuditRecord& record) {
        record.status = ConnectionAuditStatus::completed;
        record.exitCode = exitCode;
    });
}

void ConnectionAuditStore::finishFailed(const UUID& sessionID, std::optional<std::int32_t> exitCode,
                                        const std::string& failureCode, const std::string& failureTitle)
{
    finish(sessionID, [&](ConnectionAuditRecord& record) {
        record.status = ConnectionAuditStatus::failed;
        record.exitCode = exitCode;
        record.failureCode = failureCode;
        record.failureTitle = failureTitle;
    });
}

void ConnectionAuditStore::finishCancelled(const UUID& sessionID)
{
    finish(sessionID, [&](ConnectionAuditRecord& record) {
        record.status = ConnectionAuditStatus::cancelled;
        record.exitCode.reset();
    });
}

void ConnectionAuditStore::performRetentionMaintenance(std::optional<Date> referenceDate, bool force)
{
    const Date reference = referenceDate ? *referenceDate : now_();
    // A reference earlier than the last run gives a negative difference, which also counts as too
    // soon; `force` skips the check.
    if (!force && lastRetentionMaintenanceAt_
        && reference.timeIntervalSince1970 - lastRetentionMaintenanceAt_->timeIntervalSince1970 < retentionInterval) {
        return;
    }
    // Noted even when nothing turns out to be expired, so the next unforced pass waits the full
    // interval either way.
    lastRetentionMaintenanceAt_ = reference;
    if (!removeExpired(reference)) return;
    publish();
    enqueuePersistence();
}

std::vector<ConnectionAuditRecord> ConnectionAuditStore::finalizedRecordsForSync(Date referenceDate)
{
    // Forced, so that an expired record is not handed to sync merely because the last pass was
    // recent.
    performRetentionMaintenance(referenceDate, true);
    std::vector<ConnectionAuditRecord> finalized;
    for (const ConnectionAuditRecord& record : index_.newestFirst()) {
        if (!record.isOpen()) finalized.push_back(record);
    }
    return finalized;
}

// Takes in finished records from other devices. The synchronization revision is not raised here,
// so a merge does not pass for a local change.
void ConnectionAuditStore::mergeFinalizedFromSync(const std::vector<ConnectionAuditRecord>& records, Date referenceDate)
{
    std::vector<ConnectionAuditRecord> admitted;
    for (const ConnectionAuditRecord& record : records) {
        // Expired records are turned away, or a device that still holds them would bring back what
        // removeExpired dropped here.
        if (!record.isOpen() && !isExpired(record, referenceDate)) admitted.push_back(record);
    }
    if (index_.mergeFinalized(admitted)) {
        publish();
        // The merge brought nothing new, but the latest save has not been confirmed: with 7
        // requested and 6 saved, the log is queued again as save 8.
        enqueuePersistence();
    } else if (savedPersistenceRevision_ != persistenceRevision_) {
        enqueuePersistence();
    }
}

// Queues a save even when nothing changed and finishes with the outcome of that very save, not of
// an earlier or later one.
QCoro::Task<Result<void, ConnectionAuditStoreError>> ConnectionAuditStore::persistForSync()
{
    struct Waiter {
        QPromise<void> promise;
        Result<void, ConnectionAuditStoreError> outcome;
    };
    // Shared by the coroutine and the completion, so it lives until both are done with it.
    auto waiter = std::make_shared<Waiter>();
    waiter->promise.start();
    QFuture<void> finished = waiter->promise.future();
    enqueuePersistence([waiter](const Result<void, ConnectionAuditStoreError>& outcome) {
        // Stored before finish(), since finishing the promise is what lets the coroutine go on and
        // read it.
        waiter->outcome = outcome;
        waiter->promise.finish();
    });
    co_await finished;
    // Uses only the waiter, not the store, which may have been destroyed during the wait.
    co_return waiter->outcome;
}

} // namespace Kelvary
